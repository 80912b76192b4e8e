/*
 * Defines the two process-wide records and restores their starting values.
 */
#include "base/settings.h"

zax_settings settings;
zax_run_state run_state;

void settings_reset() {
  settings = zax_settings{};
}

void run_state_reset() {
  run_state = zax_run_state{};
  run_state.message_stream = stderr;
}
