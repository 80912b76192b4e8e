// Stubs being replaced by the real file services.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fileio/fileio.h"

// Holds the one shared state object and two conversion settings, and gives most file services a
// fixed answer that ignores the arguments: -1 for a number, null for a pointer, false for a test.
// Only resetting a descriptor owner, opening a stream and resetting the state do real work.
// Callers of the rest therefore take their failure or "no" path, and no file is touched.
fileio_state fileio;
int conversion_mode = 0;
bool strip_trailing_blanks = false;

// The destructor and move assignment both end here. Move assignment passes o.release(), so the
// source already holds -1 and the descriptor gets closed once. fd must not be the one already
// held, which would be closed and then kept.
void fd_owner::reset(int fd) {
  // 0 is a valid descriptor, so only negative values mean empty.
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}
// When fopen fails, the null pointer makes an empty file_ptr, and unique_ptr then never runs the
// closer.
file_ptr file_open(const char *name, const char *mode) {
  return file_ptr(std::fopen(name, mode));
}
void fileio_reset() {
  // Zero flags mark a slot free, so this empties the whole table along with the directories and
  // buffers.
  std::memset(&fileio, 0, sizeof fileio);
  // Must follow the memset, which clears the stem too. The 7 characters and NUL take 8 of its 11
  // bytes.
  std::strcpy(fileio.stem, "zaxtemp");
  // These two live outside fileio, so the memset does not reach them.
  conversion_mode = 0;
  strip_trailing_blanks = false;
}
bool file_exists([[maybe_unused]] const char *name) {
  return false;
}
const char *file_tail([[maybe_unused]] const char *name) {
  return nullptr;
}
bool has_suffix([[maybe_unused]] const char *name, [[maybe_unused]] const char *suffix) {
  return false;
}
bool is_scratch_name([[maybe_unused]] const char *name) {
  return false;
}
bool no_zax_extension([[maybe_unused]] const char *name) {
  return false;
}
void drop_extension([[maybe_unused]] char *name) {}
int default_extension([[maybe_unused]] char *name, [[maybe_unused]] size_t name_size,
                      [[maybe_unused]] const char *extension) {
  return -1;
}
int force_extension([[maybe_unused]] char *name, [[maybe_unused]] size_t name_size,
                    [[maybe_unused]] const char *extension) {
  return -1;
}
int set_tmp_dir([[maybe_unused]] const char *dir) {
  return -1;
}
int set_scratch_base([[maybe_unused]] const char *name) {
  return -1;
}
// No slot is filled, so there is no entry for rmtemp to free.
const char *tempfile([[maybe_unused]] int flags) {
  return nullptr;
}
void rmtemp([[maybe_unused]] const char *name) {}
const char *savetemp([[maybe_unused]] const char *scratch, [[maybe_unused]] const char *wanted) {
  return nullptr;
}
int replace_with_backup([[maybe_unused]] const char *scratch, [[maybe_unused]] const char *target) {
  return -1;
}
void remove_all_scratch() {}
const char *confirm_overwrite([[maybe_unused]] const char *name, [[maybe_unused]] bool ask_once,
                              [[maybe_unused]] bool remove_old) {
  return nullptr;
}
int copy_bytes([[maybe_unused]] FILE *in, [[maybe_unused]] FILE *out,
               [[maybe_unused]] int64_t count) {
  return -1;
}
int copy_bytes_at([[maybe_unused]] FILE *in, [[maybe_unused]] FILE *out,
                  [[maybe_unused]] int64_t count, [[maybe_unused]] int64_t offset) {
  return -1;
}
int copy_to_canonical([[maybe_unused]] FILE *in, [[maybe_unused]] FILE *out,
                      [[maybe_unused]] int64_t count) {
  return -1;
}
int copy_from_canonical([[maybe_unused]] FILE *in, [[maybe_unused]] FILE *out,
                        [[maybe_unused]] int64_t count) {
  return -1;
}
int copy_file([[maybe_unused]] const char *src, [[maybe_unused]] const char *dst) {
  return -1;
}
int copy_file_to_canonical([[maybe_unused]] const char *src, [[maybe_unused]] const char *dst) {
  return -1;
}
int move_file([[maybe_unused]] const char *src, [[maybe_unused]] const char *dst) {
  return -1;
}
int stdin_to_file([[maybe_unused]] const char *name) {
  return -1;
}
int file_to_stdout([[maybe_unused]] const char *name) {
  return -1;
}
int check_write_error([[maybe_unused]] FILE *f) {
  return -1;
}
// The same answer as for a stream that cannot seek.
int64_t stream_remaining([[maybe_unused]] FILE *f) {
  return -1;
}
int read_head([[maybe_unused]] const char *name, [[maybe_unused]] uint8_t *buf,
              [[maybe_unused]] size_t n) {
  return -1;
}
int wipe_stream([[maybe_unused]] FILE *f) {
  return -1;
}
int wipe_file([[maybe_unused]] const char *name) {
  return -1;
}
bool is_text_file([[maybe_unused]] const char *name) {
  return false;
}
// -1 means no row matched, not an error.
int compressed_format([[maybe_unused]] const uint8_t *head, [[maybe_unused]] size_t n) {
  return -1;
}
const char *compressed_format_name([[maybe_unused]] int index) {
  return nullptr;
}
const char *compressed_format_extension([[maybe_unused]] int index) {
  return nullptr;
}
void *checked_alloc([[maybe_unused]] size_t size) {
  return nullptr;
}
