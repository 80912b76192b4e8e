// Placeholder until this operation lands: refuses clearly, never pretends.
#include <cstdio>

#include "driver/dispatch.h"
#include "driver/exit.h"
#include "driver/settings.h"

void outgoing_run(const char *, int, char **) {
  std::fprintf(msg_stream(), "\nThis operation is not available yet.\n");
  run_state.exit_code = 3;
  usage_exit();
}
