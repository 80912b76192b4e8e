/*
 * Replaces English messages by translations from language.txt. The first translate_msg call sets
 * this up: it loads an index of CRCs and file offsets from language.idx if that still fits the
 * text file, or else parses the text and tries to store a new index. After that, lookup finds a
 * message by CRC, rereads its English text to confirm the match and reads the translation from the
 * file. All steps share the record tr with its single result buffer, so a returned translation
 * lasts only until a later lookup overwrites it. A message that cannot be translated comes back as
 * the pointer passed in.
 */
#include "base/translate.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/paths.h"
#include "base/settings.h"

namespace {

constexpr uint32_t CRC_POLY = 0x864CFB;
constexpr size_t HEADER_SIZE = 32;
constexpr size_t ENTRY_SIZE = 16;
constexpr size_t FIRST_CAPACITY = 400;
constexpr size_t LANGUAGE_FIELD = 16;
constexpr size_t IDENTIFIER_MAX = 14;

uint32_t crc_table[256];
bool crc_table_ready = false;

// One index entry: the CRC of the English text, the offsets in
// "language.txt" of the English text and of its translation (-1: none).
struct index_entry {
  uint32_t crc;
  uint32_t english;
  int64_t offset;
};

enum setup_state { NOT_SET_UP, ACTIVE, OFF };

// Owns the open file and both heap blocks; release frees them, and index entries refer to the text
// only by file offset.
struct translation_state {
  setup_state state = NOT_SET_UP;
  FILE *text = nullptr;  // "language.txt", open while active
  index_entry *entries = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  char *result = nullptr;  // TRANSLATION_MAX bytes
  translate_converter_fn convert = nullptr;
  std::string language;  // LANGUAGE when set up
};

translation_state tr;

// Leaves the state at NOT_SET_UP, so the next translate_msg sets up again. The converter is
// carried over because it is installed from outside and set_up does not restore it.
void release() {
  if (tr.text) {
    std::fclose(tr.text);
  }
  std::free(tr.entries);
  std::free(tr.result);
  translate_converter_fn keep = tr.convert;
  tr = translation_state{};
  tr.convert = keep;
}

void turn_off() {
  release();
  tr.state = OFF;
}

// Capacity runs 400, 800, 1600 and so on. If realloc fails, the old block stays valid and still
// belongs to tr.entries.
bool grow_entries() {
  size_t cap = tr.capacity ? tr.capacity * 2 : FIRST_CAPACITY;
  void *p = std::realloc(tr.entries, cap * sizeof(index_entry));
  if (!p) {
    return false;
  }
  tr.entries = static_cast<index_entry *>(p);
  tr.capacity = cap;
  return true;
}

// Modification time in nanoseconds, or -1 when path cannot be read.
int64_t mtime_ns(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    return -1;
  }
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Layout: text file size in bytes 0 to 7, language in 8 to 23, entry count in 24 to 31, with
// numbers in host byte order. Clearing first makes the padding after the language comparable with
// memcmp.
void put_header(uint8_t *h, uint64_t size, uint64_t n) {
  std::memset(h, 0, HEADER_SIZE);
  std::memcpy(h, &size, 8);
  std::strncpy(reinterpret_cast<char *>(h + 8), settings.language.c_str(), LANGUAGE_FIELD - 1);
  std::memcpy(h + 24, &n, 8);
}

// Loads the index at path when it belongs to the text file (size, not older
// than the text file) and to LANGUAGE. Returns true when loaded.
bool load_index(const std::string &path, uint64_t text_size, int64_t text_time) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    return false;
  }
  uint8_t h[HEADER_SIZE];
  uint8_t want[HEADER_SIZE];
  uint64_t n = 0;
  bool ok = std::fread(h, 1, HEADER_SIZE, f) == HEADER_SIZE;
  if (ok) {
    std::memcpy(&n, h + 24, 8);
    put_header(want, text_size, n);
    // Only the first 24 bytes are compared, because the count comes from the index itself. An
    // index older than the text is rejected even if the sizes agree.
    ok = std::memcmp(h, want, 24) == 0 && mtime_ns(path.c_str()) >= text_time;
  }
  while (ok && tr.capacity < n) {
    ok = grow_entries();
  }
  for (uint64_t i = 0; ok && i < n; i++) {
    uint8_t e[ENTRY_SIZE];
    ok = std::fread(e, 1, ENTRY_SIZE, f) == ENTRY_SIZE;
    index_entry &x = tr.entries[i];
    std::memcpy(&x.crc, e, 4);
    std::memcpy(&x.english, e + 4, 4);
    std::memcpy(&x.offset, e + 8, 8);
  }
  std::fclose(f);
  // A failed load leaves no entries in use but keeps the allocated block, which build_index can
  // fill.
  tr.count = ok ? size_t(n) : 0;
  return ok;
}

// Writes the in-memory index to path. Returns 0, -1 when it cannot be
// created, -2 on a write error.
int write_index(const std::string &path, uint64_t text_size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    return -1;
  }
  uint8_t h[HEADER_SIZE];
  put_header(h, text_size, tr.count);
  bool ok = std::fwrite(h, 1, HEADER_SIZE, f) == HEADER_SIZE;
  for (size_t i = 0; ok && i < tr.count; i++) {
    uint8_t e[ENTRY_SIZE];
    // Fields are copied one at a time to offsets 0, 4 and 8, the layout load_index reads back.
    std::memcpy(e, &tr.entries[i].crc, 4);
    std::memcpy(e + 4, &tr.entries[i].english, 4);
    std::memcpy(e + 8, &tr.entries[i].offset, 8);
    ok = std::fwrite(e, 1, ENTRY_SIZE, f) == ENTRY_SIZE;
  }
  // Buffered data may reach the disk only at the close, so a failure here counts as a write error.
  if (std::fclose(f) != 0) {
    ok = false;
  }
  return ok ? 0 : -2;
}

// Reads "language.txt" from the start and builds the index of LANGUAGE's
// translations. Returns the number of messages, or -1 when memory ran out.
long build_index() {
  std::rewind(tr.text);
  language_reader r;
  r.f = tr.text;
  tr.count = 0;
  long messages = 0;
  static char english[TRANSLATION_MAX];
  for (;;) {
    // Taken before the item is read, so that read_at can seek here and parse the same item again.
    long at = std::ftell(tr.text);
    if (!read_language_item(&r, english, sizeof english, false)) {
      break;
    }
    if (tr.count == tr.capacity && !grow_entries()) {
      return -1;
    }
    // The slot is claimed only when count goes up below; a message without a translation is
    // overwritten by the next one.
    index_entry &e = tr.entries[tr.count];
    e.crc = message_crc(english, std::strlen(english), 0);
    e.english = uint32_t(at);
    e.offset = -1;
    // A repeated CRC is reported but both entries stay usable, since lookup also compares the
    // English text.
    for (size_t i = 0; i < tr.count; i++) {
      if (tr.entries[i].crc == e.crc) {
        std::fprintf(stderr, "language.txt:%d: Message CRC not unique: \"%s\"\n", r.line - 1,
                     english);
        break;
      }
    }
    messages++;
    // After the first match the remaining translations are read only to reach the blank line that
    // ends the entry.
    bool skipping = false;
    for (;;) {
      long line_at = std::ftell(tr.text);
      if (!read_language_item(&r, tr.result, TRANSLATION_MAX, true)) {
        return messages;
      }
      if (tr.result[0] == '\0') {
        break;
      }
      if (!skipping && settings.language == r.identifier) {
        e.offset = line_at;
        tr.count++;
        skipping = true;
      }
    }
  }
  return messages;
}

void set_up() {
  // Starting from OFF lets the early returns below leave messages untranslated. The language is
  // recorded so that translate_msg can notice a change.
  tr.state = OFF;
  tr.language = settings.language;
  if (settings.language == "en") {
    return;
  }
  std::string dir = user_directory();
  std::string text_path = dir + "language.txt";
  tr.text = std::fopen(text_path.c_str(), "rb");
  bool in_library = false;
  if (!tr.text) {
    text_path = std::string(ZAX_LIB_DIR) + "language.txt";
    tr.text = std::fopen(text_path.c_str(), "rb");
    in_library = true;
  }
  if (!tr.text) {
    return;
  }
  // The index lives beside the text file; for the library's text file, whose
  // directory users usually cannot write, the user directory is the second
  // place.
  std::string index_paths[2] = {text_path.substr(0, text_path.size() - 12) + "language.idx",
                                dir + "language.idx"};
  int places = in_library ? 2 : 1;
  init_message_crc_table();
  tr.result = static_cast<char *>(std::malloc(TRANSLATION_MAX));
  if (!tr.result) {
    std::fputs("Not enough memory for foreign subtitles\n", stderr);
    turn_off();
    return;
  }
  struct stat st;
  // Size and time are taken from the open file, so they describe the very text that will be
  // indexed.
  if (fstat(fileno(tr.text), &st) != 0) {
    turn_off();
    return;
  }
  uint64_t size = uint64_t(st.st_size);
  int64_t text_time = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  for (int i = 0; i < places; i++) {
    if (load_index(index_paths[i], size, text_time)) {
      tr.state = ACTIVE;
      return;
    }
  }
  if (settings.verbose) {
    std::fprintf(stderr, "Creating language index file '%s' for language \"%s\"\n",
                 index_paths[0].c_str(), settings.language.c_str());
  }
  long messages = build_index();
  if (messages < 0) {
    std::fputs("Not enough memory for foreign subtitles\n", stderr);
    turn_off();
    return;
  }
  if (tr.count == 0) {
    std::fprintf(stderr, "No translations available for language \"%s\"\n\n",
                 settings.language.c_str());
    turn_off();
    return;
  }
  // Incomplete translations are reported even without verbose mode: 120 messages with 100
  // translations print the line.
  if (settings.verbose || size_t(messages) != tr.count) {
    std::fprintf(stderr, "%ld messages, %zu translations\n\n", messages, tr.count);
  }
  int rc = -1;
  // Only -1, a file that could not be created, moves on to the next place; success or a write
  // error ends the loop.
  for (int i = 0; i < places && rc == -1; i++) {
    rc = write_index(index_paths[i], size);
    if (rc == -2) {
      std::fprintf(stderr, "error writing %s\n", index_paths[i].c_str());
    }
  }
  if (rc == -1) {
    std::fprintf(stderr, "Cannot create %s\n", index_paths[0].c_str());
  }
  // A failure to store the index does not matter to this run, because the entries in memory are
  // complete.
  tr.state = ACTIVE;
}

// Reads the item at offset into buf; false when it cannot be read or is empty.
bool read_at(int64_t offset, char *buf, bool translation) {
  if (offset < 0 || std::fseek(tr.text, long(offset), SEEK_SET) != 0) {
    return false;
  }
  language_reader r;
  r.f = tr.text;
  return read_language_item(&r, buf, TRANSLATION_MAX, translation) && buf[0] != '\0';
}

const char *lookup(const char *msg) {
  uint32_t crc = message_crc(msg, std::strlen(msg), 0);
  char english[TRANSLATION_MAX];
  for (size_t i = 0; i < tr.count; i++) {
    const index_entry &e = tr.entries[i];
    // The CRC is a cheap filter; the text comparison decides, and a mismatch continues the search
    // because another entry may have the same CRC.
    if (e.crc != crc || !read_at(e.english, english, false) || std::strcmp(english, msg) != 0) {
      continue;
    }
    // The result can serve as a printf format, so a translation whose conversions differ from the
    // message's would make printf read the wrong arguments.
    if (!read_at(e.offset, tr.result, true) || !same_printf_conversions(msg, tr.result)) {
      return msg;
    }
    if (tr.convert) {
      for (char *p = tr.result; *p; p++) {
        *p = char(tr.convert(uint8_t(*p)));
      }
    }
    return tr.result;
  }
  return msg;
}

// Appends the argument-consuming parts of the conversion starting after the
// '%' at *p to out and advances *p past it.
void conversion_signature(const char **p, std::string *out) {
  const char *s = *p;
  // strchr also finds the terminating zero, so *s is tested first here and in the length modifier
  // loop.
  while (*s && std::strchr("-+ #0'", *s)) {
    s++;
  }
  // A '*' takes an argument and is recorded; fixed digits take none and are dropped. "%-5ld" gives
  // "ld," and "%.*s" gives "*s,".
  auto digits_or_star = [&] {
    if (*s == '*') {
      out->push_back('*');
      s++;
    }
    while (std::isdigit(static_cast<unsigned char>(*s))) {
      s++;
    }
  };
  digits_or_star();
  if (*s == '.') {
    s++;
    digits_or_star();
  }
  while (*s && std::strchr("hlLqjzt", *s)) {
    out->push_back(*s++);
  }
  if (*s) {
    out->push_back(*s++);
  }
  out->push_back(',');
  *p = s;
}

// Joins the signatures in order: "%d of %5.1f%%" gives "d,f,", as "%%" consumes no argument.
std::string conversions(const char *s) {
  std::string out;
  while (*s) {
    if (*s++ != '%') {
      continue;
    }
    if (*s == '%') {
      s++;
      continue;
    }
    conversion_signature(&s, &out);
  }
  return out;
}

}  // namespace

void init_message_crc_table() {
  if (crc_table_ready) {
    return;
  }
  crc_table[0] = 0;
  crc_table[1] = CRC_POLY;
  // Entries 2i and 2i + 1 follow from entry i by one shift. For i = 1, 0x864CFB shifted and
  // reduced gives 0x8AD50D for entry 2, and XOR with the polynomial gives 0x0C99F6 for entry 3.
  for (int i = 1; i < 128; i++) {
    uint32_t t = crc_table[i] << 1;
    if (crc_table[i] & 0x800000) {
      t ^= CRC_POLY;
    }
    crc_table[2 * i] = t & 0xFFFFFF;
    crc_table[2 * i + 1] = (t ^ CRC_POLY) & 0xFFFFFF;
  }
  crc_table_ready = true;
}

uint32_t message_crc(const char *text, size_t len, uint32_t crc) {
  init_message_crc_table();
  for (size_t i = 0; i < len; i++) {
    // Bits above 23 may build up here, but the index uses only bits 16 to 23 and the return masks
    // the rest.
    crc = (crc << 8) ^ crc_table[((crc >> 16) ^ uint8_t(text[i])) & 0xFF];
  }
  return crc & 0xFFFFFF;
}

// Reads one quoted string, with an optional identifier before it, as a character-driven state
// machine. With translation set, a blank line returns "" to mark the end of the entry; without it,
// blank lines are skipped. An item is returned only once the newline after its closing quote is
// read, and end of file gives null.
char *read_language_item(language_reader *r, char *buf, size_t size, bool translation) {
  enum { BETWEEN, COMMENT, IDENTIFIER, TEXT, ESCAPE, AFTER, SKIP, SKIP_LF } st = BETWEEN;
  size_t len = 0;
  size_t idlen = 0;
  r->identifier[0] = '\0';
  auto store = [&](int c) {
    // Text beyond size - 1 characters is dropped, leaving room for the terminator.
    if (len + 1 < size) {
      buf[len++] = char(c);
    }
  };
  auto skip = [&] { st = SKIP; };
  int c;
  while ((c = std::fgetc(r->f)) != EOF) {
    // Dropping carriage returns lets files with CRLF line ends parse like those with LF.
    if (c == '\r') {
      continue;
    }
    switch (st) {
      case BETWEEN:
        if (c == '#') {
          st = COMMENT;
        } else if (c == '"') {
          st = TEXT;
        } else if (c == '\n' && translation) {
          r->line++;
          buf[0] = '\0';
          return buf;
        } else if (c == ' ' || c == '\t' || c == '\n') {
        } else if (std::isalnum(c) && idlen == 0) {
          r->identifier[idlen++] = char(c);
          r->identifier[idlen] = '\0';
          st = IDENTIFIER;
        } else {
          std::fprintf(stderr, "language.txt:%d: syntax error\n", r->line);
          skip();
        }
        break;
      case COMMENT:
        if (c == '\n') {
          st = BETWEEN;
        }
        break;
      case IDENTIFIER:
        if (c == ':') {
          // A line reading "No translation" is discarded. Its space is why spaces are accepted
          // below, and its 14 characters just fit IDENTIFIER_MAX.
          st = BETWEEN;
        } else if (c == '\n' && std::strcmp(r->identifier, "No translation") == 0) {
          idlen = 0;
          r->identifier[0] = '\0';
          st = BETWEEN;
        } else if ((std::isalnum(c) || std::isspace(c)) && idlen < IDENTIFIER_MAX) {
          r->identifier[idlen++] = char(c);
          r->identifier[idlen] = '\0';
        } else {
          std::fprintf(stderr, "language.txt:%d: bad language identifier: '%s'\n", r->line,
                       r->identifier);
          skip();
        }
        break;
      case TEXT:
        if (c == '\\') {
          st = ESCAPE;
        } else if (c == '"') {
          st = AFTER;
        } else {
          store(c);
        }
        break;
      case ESCAPE:
        st = TEXT;
        switch (c) {
          case '"':
          case '#':
          case '\\':
            store(c);
            break;
          case 'a':
            store(7);
            break;
          case 'e':
            store(27);
            break;
          case 'n':
            store('\n');
            break;
          case 'r':
            store('\r');
            break;
          case 't':
            store('\t');
            break;
          // A backslash at the end of a line joins the string to the next line.
          case '\n':
            break;
          default:
            if (c >= '0' && c <= '7') {
              unsigned v = unsigned(c - '0');
              int d;
              // Takes all octal digits that follow and keeps the low eight bits: "\033" gives 0,
              // then 3, then 3 * 8 + 3 = 27. The character that ends the run is pushed back for
              // the TEXT state.
              while ((d = std::fgetc(r->f)) >= '0' && d <= '7') {
                v = (v * 8 + unsigned(d - '0')) & 0xFF;
              }
              std::ungetc(d, r->f);
              store(int(v));
            } else {
              std::fprintf(stderr, "language.txt:%d: illegal escape sequence: '\\%c'\n", r->line,
                           c);
            }
        }
        break;
      case AFTER:
        if (c == '\n') {
          r->line++;
          buf[len] = '\0';
          return buf;
        }
        if (c != ' ' && c != '\t') {
          std::fprintf(stderr, "language.txt:%d: extra characters after '\"'\n", r->line);
          skip();
        }
        break;
      // After a syntax error everything up to a blank line is skipped, which shows as two newlines
      // in a row.
      case SKIP:
        if (c == '\n') {
          st = SKIP_LF;
        }
        break;
      case SKIP_LF:
        if (c == '\n') {
          r->line++;
          // The blank line ends the faulty entry: a translation read stops
          // there rather than run into the next entry.
          if (translation) {
            r->identifier[0] = '\0';
            buf[0] = '\0';
            return buf;
          }
          st = BETWEEN;
          len = 0;
          idlen = 0;
          r->identifier[0] = '\0';
          // The newline was counted above, so this bypasses the count after the switch.
          continue;
        }
        st = SKIP;
        break;
    }
    if (c == '\n') {
      r->line++;
    }
  }
  if (st != BETWEEN) {
    std::fputs("language.txt: unexpected EOF\n", stderr);
  }
  return nullptr;
}

// The comparison depends on order, so a translation must use its arguments in the same sequence as
// the English text.
bool same_printf_conversions(const char *a, const char *b) {
  return conversions(a) == conversions(b);
}

// The result is either msg itself or the shared buffer, so the caller must not free it and must
// copy it to keep it past later calls.
const char *translate_msg(const char *msg) {
  // A LANGUAGE setting given after the first message (+language=de on the
  // command line) sets up again.
  if (tr.state != NOT_SET_UP && tr.language != settings.language) {
    release();
  }
  if (tr.state == NOT_SET_UP) {
    set_up();
  }
  if (tr.state != ACTIVE) {
    return msg;
  }
  return lookup(msg);
}

// Applied to each byte of a translation during lookup, so it also affects messages looked up after
// an index is already loaded.
void translate_set_converter(translate_converter_fn fn) {
  tr.convert = fn;
}

// Closes the text file and frees the index; the converter stays installed.
void translate_reset() {
  release();
}
