// Message translation. Every user message passes through translate_msg before
// it is printed; untranslated messages (traces, configuration diagnostics) do not.
#pragma once

// translate_msg returns the text to print for msg in the chosen language, or
// msg itself when there is no translation. The result stays valid for the run.
const char *translate_msg(const char *msg) __attribute__((format_arg(1)));
