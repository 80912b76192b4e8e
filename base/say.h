// The message printer: every user message and trace line of every layer goes
// through these three routines (the only printf wrappers of the program).
#pragma once

#include <cstdarg>

// say prints a message, translated through translate_msg, on the message
// stream (msg_stream()).
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// say_plain prints an untranslated message (diagnostics) on the message
// stream.
void say_plain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// trace prints an untranslated trace line on the message stream in verbose
// mode (VERBOSE 2 or -l) only.
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// say_flush flushes the message stream (after a prompt that waits for input).
void say_flush();
