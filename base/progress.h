// Progress of long streaming work (encrypting, decrypting, signing, checking,
// compressing and copying large inputs), usable from every layer.
//
// The routines that stream data open a progress_scope over the bytes they
// will read and report every block; the display itself belongs to the user
// interface, which the program entry installs once with set_progress_display
// (show_transfer_progress and friends of ui/console.h). Without a display, or
// for inputs of at most PROGRESS_MIN_BYTES, nothing is reported. Scopes nest:
// only the outermost one reports, so a stream copied inside another streamed
// stage does not start a second progress line.
#pragma once

#include <cstdint>

// PROGRESS_MIN_BYTES is the largest input that shows no progress (16 MiB).
constexpr int64_t PROGRESS_MIN_BYTES = int64_t(16) << 20;

// progress_display is what shows progress: begin(total bytes) once, then
// update(bytes done so far) after every block, then end() once.
struct progress_display {
  void (*begin)(int64_t total) = nullptr;
  void (*update)(int64_t done) = nullptr;
  void (*end)() = nullptr;
};

// set_progress_display installs how progress is shown (all three functions,
// or a default record for none).
void set_progress_display(const progress_display &display);

// progress_scope reports the progress of one stream of total bytes (a
// negative total: unknown, nothing is reported) from construction to
// destruction.
class progress_scope {
 public:
  explicit progress_scope(int64_t total);
  ~progress_scope();
  progress_scope(const progress_scope &) = delete;
  progress_scope &operator=(const progress_scope &) = delete;
  // add counts n more bytes of the stream as done.
  void add(uint64_t n);

 private:
  bool active_ = false;
  int64_t done_ = 0;
};
