// Linked into every test program as an object of its own: installs the hooks
// the program entry installs at start-up, so the lower layers ask, collect
// keystrokes, show progress and clean up at exit exactly as in a real run.
#include "driver/hooks.h"

namespace {

const bool installed = (install_run_hooks(), true);

}  // namespace
