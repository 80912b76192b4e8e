// Terminal conversations and displays on behalf of the lower layers.
#include "ui/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/exit.h"
#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "ui/tty.h"

int ask_passphrase(uint8_t out_key[PASSPHRASE_KEYSIZE], int mode) {
  if (settings.showpass) {
    mode = 0;
  }
  const bool echo = mode == 0;
  char first[256];
  char second[256];
  wipe_guard<char[256]> wipe_first(first);
  wipe_guard<char[256]> wipe_second(second);

  say("\nEnter pass phrase: ");
  say_flush();
  int len = read_typed_line(first, MAXPASSPHRASE, echo);
  if (mode >= 2) {
    for (;;) {
      say("\nEnter same pass phrase again: ");
      say_flush();
      int len2 = read_typed_line(second, MAXPASSPHRASE, echo);
      if (len2 == len && const_time_eq(first, second, size_t(len))) {
        break;
      }
      // Without a terminal that still delivers input the two entries could
      // differ forever; give up as for an empty pass phrase.
      if (tty_input_ended()) {
        return 0;
      }
      say("\n\aError: Pass phrases were different.  Try again.");
      secure_wipe(second, sizeof second);
      say("\nEnter pass phrase: ");
      say_flush();
      len = read_typed_line(first, MAXPASSPHRASE, echo);
    }
  }
  if (mode != 0 && (settings.quiet || run_state.filter_mode)) {
    say_plain("\n");
  }
  if (len <= 0) {
    return 0;
  }
  hash_passphrase(first, size_t(len), out_key);
  return 1;
}

int collect_keystrokes(unsigned target) {
  // A run with no terminal at all (script, cron job) cannot be typed at: the
  // operating system's source supplies the bits instead.
  if (!tty_available() && trueRandCreditFromOs(target) == 0) {
    return 0;
  }
  std::fprintf(stderr,
               translate_msg("\nWe need to generate %u random bits.  This is done by measuring the"
                             "\ntime intervals between your keystrokes.  Please enter some random "
                             "text\non your keyboard until you hear the beep:\n"),
               target - trueRandBits);
  tty_raw_on();
  while (trueRandBits < target) {
    std::fprintf(stderr, "\r%4d ", static_cast<int>(target - trueRandBits));
    std::fflush(stderr);
    int c = tty_getc();
    if (c == 0 && tty_input_ended()) {
      // The terminal went away: nobody can type the rest.
      tty_raw_off();
      exitZAX(1);
    }
    int credit = keystrokeCredit(static_cast<uint32_t>(c));
    std::fputc(credit ? '.' : '?', stderr);
  }
  std::fputs("\r   0 *", stderr);
  std::fputs(translate_msg("\a -Enough, thank you.\n"), stderr);
  std::fflush(stderr);
  sleep(1);
  tty_raw_off();
  return 0;
}

void show_progress(char c) {
  std::fputc(c, stdout);
  std::fflush(stdout);
}

void report_clock(uint32_t t) {
  trace("t = %u, clock frequency is %u Hz\n", t, (t + 2000000) / (2 * t));
}

void mpi_show_hex(const char *label, const unit *r) {
  static const char digits[] = "0123456789ABCDEF";
  std::fputs(label, stdout);
  const size_t indent = std::strlen(label);
  int top = mpi_units(r);
  if (top == 0) {
    std::fputs(" 0", stdout);
  }
  int in_line = 0;
  for (int i = top - 1; i >= 0; i--) {
    unit v = r[i];
    char buf[6] = {digits[(v >> 12) & 15],
                   digits[(v >> 8) & 15],
                   digits[(v >> 4) & 15],
                   digits[v & 15],
                   ' ',
                   0};
    std::fputs(buf, stdout);
    if (++in_line == 8 && i > 0) {
      std::fputc('\n', stdout);
      for (size_t s = 0; s < indent; s++) {
        std::fputc(' ', stdout);
      }
      in_line = 0;
    }
  }
  std::fputc('\n', stdout);
}
