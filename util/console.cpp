/*
 * Sends key polls, key reads and output to the console current at each call; text passes through
 * console_put_char, so its byte filter applies there too.
 */
#include "zeph/util/console.h"

#include "platform/console.h"

namespace zeph {
namespace {

constexpr unsigned char kNotWritten = 0xFF;  // DOS direct output reads instead
constexpr char kLineFeed = '\n';
constexpr int kCarriageReturn = '\r';

}  // namespace

std::int16_t console_key_ready() {
  return platform::current_console().key_ready() ? 1 : 0;
}

std::int16_t console_read_key() {
  return static_cast<std::int16_t>(platform::current_console().read_key() & 0xFF);
}

void console_put_char(int c) {
  // Only the low 8 bits count: 0x141 writes 0x41, while -1 becomes 0xFF and is dropped.
  const auto byte = static_cast<unsigned char>(c & 0xFF);
  if (byte != kNotWritten) platform::current_console().put_byte(byte);
}

void console_put_text(const char* text) {
  if (text == nullptr) return;
  for (const char* p = text; *p != '\0'; ++p) {
    // Added even after an existing CR, so "x\r\n" goes out as "x\r\r\n".
    if (*p == kLineFeed) console_put_char(kCarriageReturn);
    console_put_char(static_cast<unsigned char>(*p));
  }
}

}  // namespace zeph
