// Message translation. Every user message passes through translate_msg before
// it is printed; untranslated messages (traces, configuration diagnostics) do
// not.
//
// When LANGUAGE is not "en", translations come from the text file
// "language.txt" (user directory first, then the library directory). Its
// entries are blank-line separated: the English message as a quoted text on
// one line, then one line per language, `identifier: "translation"`. The
// index file "language.idx" beside it maps the CRC of each English message to
// the offsets of its English text and of its translation for one language; it
// is rebuilt when the text file's size, modification time or the language
// differs from what the index recorded. All diagnostics of this module go to
// standard error, untranslated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// translate_msg returns the text to print for msg in the chosen language, or
// msg itself when there is no translation, when the translation's printf
// conversions differ from msg's, or when translation is off. A translation
// lives in a shared buffer that stays valid until the next call, so a caller
// uses one translated text per printing call. The first call sets up
// translation (reading or rebuilding the index); it is set up again when the
// LANGUAGE setting has changed since.
const char *translate_msg(const char *msg) __attribute__((format_arg(1)));

// translate_converter_fn converts one byte of a translation to the external
// character set before it is returned.
using translate_converter_fn = uint8_t (*)(uint8_t c);

// translate_set_converter installs fn as that conversion (null: none). The
// program entry installs the character-set conversion of ui/.
void translate_set_converter(translate_converter_fn fn);

// translate_reset forgets the set-up of this run (closing "language.txt"), so
// that the next translate_msg sets up again from the current settings.
void translate_reset();

// TRANSLATION_MAX is the size of the result buffer: longer translations are
// cut to TRANSLATION_MAX - 1 bytes.
constexpr size_t TRANSLATION_MAX = 2048;

// init_message_crc_table builds the CRC-24 table (polynomial 0x864CFB) that
// message_crc uses. Calling it again does nothing.
void init_message_crc_table();

// message_crc returns the CRC-24 of len bytes of text continued from crc (0
// for a new text), most significant bit first, without final inversion; the
// empty text has CRC 0. Builds the table when needed.
uint32_t message_crc(const char *text, size_t len, uint32_t crc);

// language_reader is the state of reading "language.txt": the stream (not
// owned), the current line number (1 at the start of the file), and the
// language identifier of the translation line last read (empty for none).
struct language_reader {
  FILE *f = nullptr;
  int line = 1;
  char identifier[16] = {};
};

// read_language_item reads the next item from r->f into buf (size bytes, the
// text is cut to size - 1). With translation false it reads the next English
// message; with translation true the next translation line of the current
// entry, returning the empty text at the blank line that ends the entry (or at
// the end of an entry skipped for a syntax error) and leaving the line's
// identifier in r->identifier. Returns buf, or null at the end of the file
// ("language.txt: unexpected EOF" is printed first when the file ends inside
// an item). Syntax errors print "language.txt:<line>: ..." and skip the rest
// of the entry.
char *read_language_item(language_reader *r, char *buf, size_t size, bool translation);

// same_printf_conversions is true when a and b hold the same sequence of
// printf conversions (argument-consuming parts: '*', length and conversion
// letter; "%%" ignored).
bool same_printf_conversions(const char *a, const char *b);
