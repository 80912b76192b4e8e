// Terminal conversations and displays on behalf of the lower layers.
#include "ui/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/exit.h"
#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "ui/tty.h"

int ask_passphrase(uint8_t out_key[PASSPHRASE_KEYSIZE], int mode) {
  // Mode 0 also skips the second entry below, since a visible text needs no check.
  if (settings.showpass) {
    mode = 0;
  }
  const bool echo = mode == 0;
  char first[256];
  char second[256];
  // The guards wipe both buffers on each way out, the early returns included.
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
      // The lengths are compared first, so the contents are compared over a length that both
      // share. Two empty entries match and leave the loop, to be turned down by the length test
      // below.
      if (len2 == len && const_time_eq(first, second, size_t(len))) {
        break;
      }
      // Without a terminal that still delivers input the two entries could
      // differ forever; give up as for an empty pass phrase.
      if (tty_input_ended()) {
        return 0;
      }
      say("\n\aError: Pass phrases were different.  Try again.");
      // The first buffer is overwritten by the next entry, but the second would keep the rejected
      // text until then.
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
    // Reached when the system source returned 0; any other result falls through to the keystroke
    // prompt.
    return 0;
  }
  std::fflush(nullptr);  // messages before the prompt appear before it
  std::fprintf(stderr,
               translate_msg("\nWe need to generate %u random bits.  This is done by measuring the"
                             "\ntime intervals between your keystrokes.  Please enter some random "
                             "text\non your keyboard until you hear the beep:\n"),
               target - trueRandBits);
  tty_raw_on();
  while (trueRandBits < target) {
    // The carriage return rewrites the count in place: with 37 of 100 bits it shows "  63 ".
    std::fprintf(stderr, "\r%4d ", static_cast<int>(target - trueRandBits));
    std::fflush(stderr);
    int c = tty_getc();
    // A zero byte alone may be a typed key, so the end of input is asked for as well.
    if (c == 0 && tty_input_ended()) {
      // The terminal went away: nobody can type the rest.
      tty_raw_off();
      exitZAX(1);
    }
    int credit = keystrokeCredit(static_cast<uint32_t>(c));
    // A question mark tells the user that the key earned no bits, so the count stays where it was.
    std::fputc(credit ? '.' : '?', stderr);
  }
  std::fputs("\r   0 *", stderr);
  std::fputs(translate_msg("\a -Enough, thank you.\n"), stderr);
  std::fflush(stderr);
  // Raw mode lasts through this second, so keys still being typed after the beep are not echoed.
  sleep(1);
  tty_raw_off();
  return 0;
}

void show_progress(char c) {
  std::fputc(c, stdout);
  // A lone character without a newline would otherwise wait in the buffer.
  std::fflush(stdout);
}

void report_clock(uint32_t t) {
  // Adding t before dividing by 2t rounds 1000000 / t to the nearest number: t = 6 gives 166667,
  // where plain division gives 166666. t is the divisor and must not be 0.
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
  // Units are stored lowest first, so the walk starts at the highest one in use.
  for (int i = top - 1; i >= 0; i--) {
    unit v = r[i];
    char buf[6] = {digits[(v >> 12) & 15],
                   digits[(v >> 8) & 15],
                   digits[(v >> 4) & 15],
                   digits[v & 15],
                   ' ',
                   0};
    std::fputs(buf, stdout);
    // The test of i avoids an empty last line: 8 units fill one line, and a ninth starts an
    // indented second one.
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

namespace {

constexpr double PROGRESS_INTERVAL = 0.2;  // seconds between two updates
// Has to cover the longest line. All but the rate takes 13 characters, which leaves 11 for the
// rate.
constexpr int PROGRESS_WIDTH = 24;         // blanks that clear the line

struct transfer_progress {
  bool shown = false;  // a line is on the screen
  int64_t total = 0;   // bytes of the stream
  double started = 0;  // seconds, monotonic clock
  double last_drawn = 0;
};
// The one display of the process, shared by the three functions below; they have to be called in
// the order show, update, end.
transfer_progress transfer;

double seconds_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

void show_transfer_progress(int64_t total) {
  // Resetting first leaves shown false on the early return, and that flag alone keeps the later
  // calls silent.
  transfer = transfer_progress{};
  FILE *ms = msg_stream();
  if (settings.quiet || run_state.filter_mode || !isatty(fileno(ms))) {
    return;
  }
  transfer.shown = true;
  transfer.total = total;
  // Starting last_drawn here holds the first update back for 0.2 s, so the elapsed time that
  // divides the rate is never zero.
  transfer.started = transfer.last_drawn = seconds_now();
  std::fputs("\r  0%", ms);
  std::fflush(ms);
}

void update_transfer_progress(int64_t done) {
  if (!transfer.shown) {
    return;
  }
  const double now = seconds_now();
  // The last update may be dropped here too, so 100% need not appear before the line is cleared.
  if (now - transfer.last_drawn < PROGRESS_INTERVAL) {
    return;
  }
  transfer.last_drawn = now;
  // 48 of 64 MiB gives 75. A total of 0 shows 100 instead of dividing by it, and a count beyond
  // the total is capped when printed.
  const int percent = transfer.total > 0 ? int(done * 100 / transfer.total) : 100;
  const double rate = double(done) / (1024.0 * 1024.0) / (now - transfer.started);
  FILE *ms = msg_stream();
  std::fprintf(ms, "\r%3d%%  %.1f MiB/s ", percent > 100 ? 100 : percent, rate);
  std::fflush(ms);
}

void end_transfer_progress() {
  if (!transfer.shown) {
    return;
  }
  transfer.shown = false;
  FILE *ms = msg_stream();
  // Padding the empty string to the width prints the blanks, and the second carriage return lets
  // the next message start in the first column.
  std::fprintf(ms, "\r%*s\r", PROGRESS_WIDTH, "");
  std::fflush(ms);
}
