/*
 * Hands ui and driver functions as callbacks to the base, fileio, crypto, ui and translation code,
 * so that those layers can prompt, gather keystrokes, show progress, convert text and clean up
 * without depending on the code above them.
 */
#include "driver/hooks.h"

#include "base/exit.h"
#include "base/progress.h"
#include "base/translate.h"
#include "crypto/genprime.h"
#include "crypto/random.h"
#include "driver/exit.h"
#include "fileio/fileio.h"
#include "ui/charset.h"
#include "ui/console.h"
#include "ui/tty.h"

void install_run_hooks() {
  set_exit_cleanup(run_cleanup);
  fileio_set_questions(ask_yes_no, read_typed_line, tty_available);
  random_set_collector(collect_keystrokes);
  random_set_clock_report(report_clock);
  genprime_set_progress(show_progress);
  tty_set_interrupt_handler(stop_on_signal);
  set_progress_display({show_transfer_progress, update_transfer_progress, end_transfer_progress});
  translate_set_converter(to_external_char);
}
