#include "zeph/util/text_scan.h"

#include <cstddef>

#include "zeph/util/sjis.h"

namespace zeph {
namespace {

// True when `pattern` matches the bytes at `at`; stops at the first
// difference, so the text's zero byte is never passed.
bool matches_at(const char* at, const char* pattern) {
  for (std::size_t j = 0; pattern[j] != '\0'; ++j) {
    if (at[j] != pattern[j]) return false;
  }
  return true;
}

}  // namespace

std::int16_t char_index(const char* text, int c) {
  if (text == nullptr) return -1;
  const char wanted = static_cast<char>(static_cast<unsigned char>(c & 0xFF));
  for (std::int16_t i = 0;; ++i) {
    if (text[i] == wanted) return i;
    if (text[i] == '\0' || i == INT16_MAX) return -1;
  }
}

std::int16_t comment_marker_length(const char* text) {
  if (text == nullptr) return 0;
  if (text[0] == ';') return 1;
  if (text[0] == '\x81' && text[1] == '\x47') return 2;
  return 0;
}

std::int16_t contains_text(const char* text, const char* pattern) {
  if (pattern == nullptr || *pattern == '\0') return 1;
  if (text == nullptr) return 0;
  for (std::size_t i = 0;;) {
    if (matches_at(text + i, pattern)) return 1;
    if (text[i] == '\0') return 0;
    const bool pair = is_lead_byte(static_cast<unsigned char>(text[i])) && text[i + 1] != '\0';
    i += pair ? 2 : 1;
  }
}

}  // namespace zeph
