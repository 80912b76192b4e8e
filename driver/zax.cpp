#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>

#include "driver/exit.h"
#include "driver/settings.h"

int zax_main(int, char **) {
  run_state_reset();
  std::fprintf(stderr, "zax: not available yet\n");
  exitZAX(1);
}

void exitZAX(int code) { std::exit(code); }

void usage_exit() { exitZAX(run_state.exit_code ? run_state.exit_code : 127); }
