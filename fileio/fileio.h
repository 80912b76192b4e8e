// File services: the scratch-file table, file names and extensions, copies
// (plain, with character-set conversion, to and from canonical text), moving
// files into place with a ".bak" backup, the overwrite question, wiping of
// files that held plaintext, the text-file test, recognition of already
// compressed formats and standard-stream copies.
//
// Files are always streamed in blocks (4096-byte reads, 8192-byte output and
// wipe blocks, 512-byte pieces for standard streams), never read whole. The
// copy routines clear the shared work buffers on every path.
//
// Names returned as `const char *` point into this module's own storage
// (the scratch table or a static name buffer) and stay valid as documented
// per routine; callers never free them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// ---------------------------------------------------------------------------
// Owners for streams and descriptors.

// close_file flushes f, wipes the stream's own buffer (which may hold
// plaintext or secret key bytes that went through it) and closes f. Returns
// 0, or EOF when the flush or the close failed (errno from the failing call).
// f may be null (then 0).
int close_file(FILE *f);

// flush_and_wipe_buffer writes out what f holds for output and clears the
// stream's buffer (the unread input of an input stream is lost). f stays
// open. Returns 0, or EOF when the flush failed (errno from it).
int flush_and_wipe_buffer(FILE *f);

struct file_closer {
  void operator()(FILE *f) const { close_file(f); }
};
// file_ptr owns a FILE* and closes it when it goes out of scope.
using file_ptr = std::unique_ptr<FILE, file_closer>;

// file_open opens name with an fopen mode; the result is empty on failure.
file_ptr file_open(const char *name, const char *mode);

// fd_owner owns a POSIX descriptor and closes it when destroyed.
class fd_owner {
 public:
  fd_owner() = default;
  explicit fd_owner(int fd) : fd_(fd) {}
  ~fd_owner() { reset(); }
  fd_owner(fd_owner &&o) noexcept : fd_(o.release()) {}
  fd_owner &operator=(fd_owner &&o) noexcept {
    if (this != &o) {
      reset(o.release());
    }
    return *this;
  }
  fd_owner(const fd_owner &) = delete;
  fd_owner &operator=(const fd_owner &) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Constants and state.

constexpr int TMP_WIPE = 1;    // wipe the file before it is removed
constexpr int TMP_INUSE = 2;   // the entry is live
constexpr int TMP_TMPDIR = 4;  // the file was created in the scratch directory

constexpr int MAX_SCRATCH = 8;             // entries in the scratch table
constexpr size_t SCRATCH_NAME_SIZE = 256;  // bytes of a scratch name (with NUL)
constexpr size_t TMP_DIR_SIZE = 256;       // bytes of the scratch directory
constexpr size_t BASE_DIR_SIZE = 512;      // bytes of the scratch base directory
constexpr size_t STEM_MAX = 10;            // characters of the scratch name stem

constexpr size_t FILEIO_READ_BUF = 4096;  // shared read buffer
constexpr size_t FILEIO_OUT_BUF = 8192;   // shared output / wipe buffer

// The program's own extensions.
constexpr const char ASC_EXTENSION[] = ".asc";
constexpr const char ZAX_EXTENSION[] = ".zax";
constexpr const char SIG_EXTENSION[] = ".sig";
constexpr const char BAK_EXTENSION[] = ".bak";

struct scratch_slot {
  int flags;                     // 0 free; TMP_INUSE | TMP_WIPE | TMP_TMPDIR
  int number;                    // the two digits of the name, 0 to 99
  char name[SCRATCH_NAME_SIZE];  // full path of the file
};

// fileio_state holds the scratch table, the scratch directory and base, and
// the two shared work buffers. One instance, `fileio`.
struct fileio_state {
  scratch_slot slots[MAX_SCRATCH];
  char tmp_dir[TMP_DIR_SIZE];    // scratch directory ("" by default; "/" ended)
  char base_dir[BASE_DIR_SIZE];  // directory for scratch files of the operation
  char stem[STEM_MAX + 1];       // name stem, "zaxtemp" at start
  uint8_t read_buf[FILEIO_READ_BUF];
  uint32_t out_words[FILEIO_OUT_BUF / 4];  // output buffer; wipe generator state
};
extern fileio_state fileio;

// copy_options is what a copy does to the bytes besides copying them. The
// default copies them unchanged.
struct copy_options {
  // convert is applied to every byte read (a character-set conversion such as
  // to_internal_char or to_external_char of ui/charset.h); null: none.
  uint8_t (*convert)(uint8_t c) = nullptr;
  // strip_blanks makes copy_to_canonical drop blanks at line ends.
  bool strip_blanks = false;
};

// fileio_reset frees the scratch table (without touching any file), empties
// the scratch directory and base, restores the stem "zaxtemp" and clears both
// buffers. For tests.
void fileio_reset();

// fileio_ask_fn asks a yes/no question (the text is already printed) and
// returns the answer; def is 'y' or 'n'. fileio_line_fn reads one typed line
// of at most n characters into buf (n + 1 bytes) with or without echo and
// returns its length. fileio_terminal_fn is true when there is a terminal
// to type at.
using fileio_ask_fn = bool (*)(char def);
using fileio_line_fn = int (*)(char *buf, int n, bool echo);
using fileio_terminal_fn = bool (*)();

// fileio_set_questions installs the ways confirm_overwrite talks to the user
// (the program entry installs ask_yes_no, read_typed_line and tty_available
// of ui/tty.h at start-up). Until then a question takes its default answer
// and no new name can be typed; no new name is asked for either while
// have_terminal says there is no terminal.
void fileio_set_questions(fileio_ask_fn ask, fileio_line_fn read_line,
                          fileio_terminal_fn have_terminal);

// ---------------------------------------------------------------------------
// Names, extensions and existence. `name` arguments are NUL-terminated paths.

// file_exists is true when something of that name exists.
bool file_exists(const char *name);

// file_tail returns the part of name after its last '/', or name itself.
// The result points into name.
const char *file_tail(const char *name);

// has_suffix is true when suffix is shorter than name and name ends with it.
bool has_suffix(const char *name, const char *suffix);

// ---------------------------------------------------------------------------
// Keyring locks.

// How long lock_keyring waits for a lock held by another run.
constexpr int KEYRING_LOCK_WAIT_SECONDS = 30;

// The key directory's lock file, taken before any keyring's own.
constexpr const char KEYDIR_LOCK_NAME[] = "keyrings.lock";

// lock_keyring takes an exclusive lock (flock) on the lock file
// "<ring>.lock" beside ring, created when missing, and holds it until the
// process ends, so that runs changing one keyring at the same time take
// turns over the whole read, change and replacement. The key directory's
// KEYDIR_LOCK_NAME is taken first, so runs of one key directory never wait
// on each other in a circle. Taking a lock this process already holds (under
// any name of the same lock file) does nothing; scratch files are not
// locked, and where no lock file can be made or locks are not supported the
// ring is used without one. While another run holds a lock it waits up to
// KEYRING_LOCK_WAIT_SECONDS, then prints "\n\aKeyring '%s' is being changed
// by another run; try again later.\n" and returns -1; otherwise returns 0.
int lock_keyring(const char *ring);

// is_scratch_name is true when the last '.' of name is followed by '$', two
// decimal digits and the end.
bool is_scratch_name(const char *name);

// no_zax_extension is true when name ends in none of ".asc", ".zax", ".sig"
// and is not a scratch name.
bool no_zax_extension(const char *name);

// drop_extension cuts name (in place) at its last '.' when it ends in one of
// the program's extensions or is a scratch name; otherwise leaves it alone.
void drop_extension(char *name);

// default_extension appends extension to name (in place) when
// no_zax_extension(name); otherwise leaves it. name holds name_size bytes;
// returns 0, or -1 (name unchanged) when the result would not fit.
int default_extension(char *name, size_t name_size, const char *extension);

// force_extension drops one of the program's extensions from name if present,
// shortens the last path component so that it plus extension fit in 255
// characters, and appends extension (in place; name holds name_size bytes).
// Verbose mode traces a shortening. Returns 0, or -1 (name unchanged) when the
// result cannot fit name_size.
int force_extension(char *name, size_t name_size, const char *extension);

// set_user_input_name records the name of the file the user gave as input
// (null or "": standard input), which messages show for scratch files.
void set_user_input_name(const char *name);

// shown_file_name returns the name to show the user for the file called
// name: for a scratch name the user's input file (or "standard input",
// translated), which the scratch file was made from; otherwise name itself.
// The result stays valid until the next set_user_input_name.
const char *shown_file_name(const char *name);

// ---------------------------------------------------------------------------
// Scratch files.

// set_tmp_dir sets the scratch directory: null or "" empties it; otherwise
// the directory is copied and a separator appended unless it ends in '/',
// ':', '\\' or ']'. Returns 0, or -1 (unchanged) when it does not fit.
int set_tmp_dir(const char *dir);

// set_scratch_base sets where scratch files of the operation go: null makes
// the base directory the scratch directory (stem unchanged); otherwise the
// base directory is name up to its last '/' and the stem its last component
// without a program extension, cut to 10 characters. Returns 0, or -1
// (unchanged) when the directory does not fit.
int set_scratch_base(const char *name);

// tempfile creates a new empty scratch file exclusively with mode 0600 and
// registers it. flags: TMP_WIPE (wipe on removal), TMP_TMPDIR (scratch
// directory). Returns its name, owned by the table and valid until rmtemp or
// savetemp frees the entry; null when all 8 entries are in use or no unique
// name is found. When even the scratch directory fails it prints the
// creation error and ends through usage_exit.
const char *tempfile(int flags);

// scratch_removal_observer, when set, is called with the name of every
// scratch file created with TMP_WIPE just after it was overwritten and just
// before it is deleted (not from the signal handler). For tests.
using scratch_removal_observer = void (*)(const char *name);
void fileio_set_removal_observer(scratch_removal_observer fn);

// scratch_origin returns, for a scratch name, the whole name the last
// set_scratch_base took its stem from; for any other name, or when no base
// name is set (null base), name itself. Unlike the stem it is never cut. The
// result stays valid until the next set_scratch_base.
const char *scratch_origin(const char *name);

// rmtemp removes the live scratch file called name, wiping it first when it
// was created with TMP_WIPE. A name not in the table (a user's file) is left
// alone. name may point into the table.
void rmtemp(const char *name);

// savetemp moves scratch file `scratch` to `wanted` (settled by
// confirm_overwrite) and frees its entry. Returns the name used (scratch
// itself when the names are equal or the entry is not scratch-style; the
// settled name otherwise, which may point into a static buffer valid until
// the next confirm_overwrite), or null on failure.
const char *savetemp(const char *scratch, const char *wanted);

// replace_with_backup moves the finished scratch file over target, keeping
// the old target as target with ".bak" forced, and gives the new file the old
// permission bits. Returns 0, or -1 on failure.
int replace_with_backup(const char *scratch, const char *target);

// remove_all_scratch removes every live scratch file in table order (wiping
// those created with TMP_WIPE). Called by exitZAX; a signal handler uses
// signal_remove_scratch instead.
void remove_all_scratch();

// signal_remove_scratch removes every live scratch file from inside a signal
// handler, with async-signal-safe calls only: a file registered with
// TMP_WIPE is first overwritten with zeros over its length (from a constant
// buffer; the shared buffers are not touched). Files that cannot be removed
// are skipped and the table is left as it is; the caller ends the process.
void signal_remove_scratch();

// add_partial_output records name as an output being written under its
// final name, which signal_remove_scratch then removes too (when it is a
// plain file), so that a run stopped by a signal leaves no partial output
// there; clear_partial_outputs forgets them all once the output is whole (or
// removed). At most PARTIAL_OUTPUTS names shorter than PARTIAL_NAME_SIZE are
// recorded; others are not.
constexpr size_t PARTIAL_NAME_SIZE = 1024;
constexpr int PARTIAL_OUTPUTS = 100;
void add_partial_output(const char *name);
void clear_partial_outputs();

// open_partial_output opens name with mode like file_open and records it as
// a partial output, with the signals held from creation to recording, so a
// run stopped in between never leaves the new file behind.
file_ptr open_partial_output(const char *name, const char *mode);

// confirm_overwrite settles the name to write to. Returns name when nothing
// of that name exists. Otherwise asks (unless BATCHMODE or FORCE decide)
// whether to overwrite, deleting the old file when remove_old is set, or
// reads a new name from the user (with no terminal at all the answer is the
// default no and there is no new name: null). ask_once returns a typed name without
// checking it again. Returns the name to use (name itself, or a static buffer
// valid until the next call) or null.
const char *confirm_overwrite(const char *name, bool ask_once, bool remove_old);

// ---------------------------------------------------------------------------
// Copying. All return 0 on success and -1 on failure, and clear the shared
// buffers before returning.

// copy_bytes copies up to count bytes from in to out in blocks of at most
// 4096, converting each byte with opt.convert; a negative count copies to the
// end of in. Stops after the first short block.
int copy_bytes(FILE *in, FILE *out, int64_t count, const copy_options &opt = {});

// copy_bytes_at seeks in to offset first, then copy_bytes.
int copy_bytes_at(FILE *in, FILE *out, int64_t count, int64_t offset, const copy_options &opt = {});

// copy_to_canonical copies like copy_bytes, writing every line end (LF, or
// a CR LF already there) as CR LF; a lone CR stays as it is. With
// opt.strip_blanks, spaces before a line end (and at the end of input) are
// dropped.
int copy_to_canonical(FILE *in, FILE *out, int64_t count, const copy_options &opt = {});

// copy_from_canonical copies like copy_bytes, dropping every CR.
int copy_from_canonical(FILE *in, FILE *out, int64_t count, const copy_options &opt = {});

// copy_file copies file src to dst (created or truncated) through
// copy_bytes with opt. On a write error prints the disk-full or write-error
// message.
int copy_file(const char *src, const char *dst, const copy_options &opt = {});

// copy_file_to_canonical copies src to dst through copy_to_canonical with opt.
int copy_file_to_canonical(const char *src, const char *dst, const copy_options &opt);

// move_file renames src to dst, or copies it unconverted across file systems, wiping and
// deleting the source after a good copy and removing a partial destination
// after a failed one.
int move_file(const char *src, const char *dst);

// stdin_to_file copies standard input to a new file called name.
int stdin_to_file(const char *name);

// file_to_stdout copies the file called name to standard output.
int file_to_stdout(const char *name);

// check_write_error flushes f; when its error indicator is set prints
// "\nDisk full.\n" (ENOSPC) or "\nFile write error.\n" and returns -1, else 0.
int check_write_error(FILE *f);

// stream_remaining returns the number of bytes from the current position of
// f to its end (position restored), or -1 when f cannot seek.
int64_t stream_remaining(FILE *f);

// read_head clears n bytes of buf, then reads up to n bytes from the start of
// file name. Returns the count read, or -1 when the file cannot be opened.
int read_head(const char *name, uint8_t *buf, size_t n);

// ---------------------------------------------------------------------------
// Wiping, tests and allocation.

// wipe_stream overwrites f from its start with pseudo-random data of exactly
// its length and leaves it open (position at the end). Returns 0, or -1 when
// the length cannot be found or a write fails.
int wipe_stream(FILE *f);

// wipe_file opens name for update and wipes it (the file stays). Returns 0,
// or -1 when it is not a regular file, cannot be opened or cannot be written.
int wipe_file(const char *name);

// is_text_file is true when the first 512 bytes of the file read, are not
// empty, are not a known compressed format and contain no byte 0x00-0x06 or
// 0x0E-0x1F other than 0x1A and 0x1B.
bool is_text_file(const char *name);

// compressed_format returns the row 0-11 of the compressed-format table that
// the first bytes of a file match (first match wins), or -1. head holds n
// bytes; bytes beyond n count as zero.
int compressed_format(const uint8_t *head, size_t n);

// compressed_format_name and compressed_format_extension return the format
// name ("PKZIP") and extension (".zip") of a row 0-11, or null.
const char *compressed_format_name(int index);
const char *compressed_format_extension(int index);

// checked_alloc returns size bytes (at least 1) from malloc; when memory is
// exhausted prints "\n\aOut of memory.\n" on stderr and ends with exitZAX(1).
// The caller frees the result with free().
void *checked_alloc(size_t size);
