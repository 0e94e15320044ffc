// Searching texts: a byte's position, comment markers, and a pattern search
// that respects Shift-JIS character boundaries.
// Results: char_index gives a position, comment_marker_length a length, and
// contains_text a predicate (1 or 0).
#pragma once

#include <cstdint>

#include "zeph/platform/export.h"

namespace zeph {

// Position of the first byte equal to the low 8 bits of `c` (the zero byte:
// the text's length), or -1. Compares bytes, not Shift-JIS characters.
// Positions past 32767 do not fit the result and give -1, as does a null
// text.
ZEPH_API std::int16_t char_index(const char* text, int c);

// 1 if the text begins with ';', 2 if with the full-width semicolon (81 47),
// else 0.
ZEPH_API std::int16_t comment_marker_length(const char* text);

// 1 if `pattern` occurs in `text` at a position where a character begins, else
// 0. The empty pattern always occurs. A null text or pattern counts as the
// empty text.
ZEPH_API std::int16_t contains_text(const char* text, const char* pattern);

}  // namespace zeph
