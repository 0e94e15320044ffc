// Raw console input and output through the current platform console (see
// platform/console.h): no echo, no break-key check, no line editing.
// Results: console_key_ready's int16_t is a predicate (1 or 0), console_read_key's a key code.
#pragma once

#include <cstdint>

#include "zeph/platform/export.h"

namespace zeph {

// 1 if a character is waiting on standard input, else 0; never waits.
ZEPH_API std::int16_t console_key_ready();
// Waits for one key and returns its code 0-255, without echo. Keys come as
// the bytes the console delivers; at the end of redirected input the code is
// Ctrl-Z (26).
ZEPH_API std::int16_t console_read_key();
// Writes the low 8 bits of `c` to the console; 255 is never written.
ZEPH_API void console_put_char(int c);
// Writes the text byte by byte with console_put_char, a carriage return (13)
// in front of every line feed (10). A null text writes nothing.
ZEPH_API void console_put_text(const char* text);

}  // namespace zeph
