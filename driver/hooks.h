// The hooks through which lower layers ask the user or end the run.
#pragma once

// install_run_hooks installs, once at start-up (before anything else runs),
// every hook a lower layer calls instead of reaching up:
//   base/exit.h       set_exit_cleanup        run_cleanup (driver/exit.h)
//   fileio/fileio.h   fileio_set_questions    ask_yes_no, read_typed_line (ui/tty.h)
//   crypto/random.h   random_set_collector    collect_keystrokes (ui/console.h)
//   crypto/random.h   random_set_clock_report report_clock (ui/console.h)
//   crypto/genprime.h genprime_set_progress   show_progress (ui/console.h)
//   ui/tty.h          tty_set_interrupt_handler stop_on_signal (driver/exit.h)
void install_run_hooks();
