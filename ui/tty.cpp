// Terminal input (stub, being filled in).
#include "ui/tty.h"

void tty_raw_on() {}
void tty_raw_off() {}
int tty_getc() {
  return 0;
}
bool tty_input_ended() {
  return true;
}
bool tty_available() {
  return false;
}
int read_typed_line(char *buf, int, bool) {
  buf[0] = 0;
  return 0;
}
bool ask_yes_no(char def) {
  return def == 'y';
}
void ask_yes_no_reset() {}
char *lowercase_string(char *s) {
  return s;
}
void tty_signal_restore(int) {}
void tty_continue(int) {}
