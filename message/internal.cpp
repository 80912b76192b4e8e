// Helpers shared by the message stages.
#include "message/internal.h"

#include <cstdio>

#include "base/settings.h"
#include "base/translate.h"

// Ends a stage's output: the stream is closed even after a write error, and a close failure is
// reported only if nothing failed before.
int msg_close_output(file_ptr &out) {
  int r = check_write_error(out.get());
  if (close_file(out.release()) != 0 && r == 0) {
    say("\nFile write error.\n");
    r = -1;
  }
  return r;
}

void report_packet_too_large(const char *name) {
  say("\n\aFile '%s' is too large: a packet holds at most 4294967295 bytes.\n", name);
}
