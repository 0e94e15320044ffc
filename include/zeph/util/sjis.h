// Shift-JIS text routines: byte classes, the full-width to half-width
// conversion, and case conversion by the ASCII rule.
//
// A lead byte is 0x81-0x9F or 0xE0-0xFC, a trail byte 0x40-0x7E or 0x80-0xFC;
// a lead byte followed by a trail byte is one double-byte character of code
// lead * 256 + trail. Every other byte is a character of its own.
//
// The copying routines come in two forms. The plain one writes as many bytes
// as the source text holds, its zero byte included (the output is never
// longer), so the destination must hold that many; it may be the source
// itself. The span form never writes past the span: it ends the text early
// where the next character would not fit, never splitting a double-byte
// character of the output.
#pragma once

#include <cstdint>
#include <span>

#include "zeph/platform/dbcs.h"
#include "zeph/platform/export.h"

namespace zeph {

// The byte classes are the system's (see platform/dbcs.h).
using platform::is_lead_byte;
using platform::is_trail_byte;

// The half-width form (a single byte, 0x20-0x7E or 0xA1-0xDF) of the
// full-width character `code`, or `code` unchanged when it has none: digits,
// letters, the space and symbols, the Japanese marks, katakana (voiced and
// semi-voiced marks dropped) and hiragana (as the katakana of the same sound).
ZEPH_API std::uint16_t half_width_code(std::uint16_t code);

// At the character `p` points to: the half-width form of a double-byte
// character (its low byte); a lead byte not followed by a trail byte as it
// is; any other byte in lower case. Returned as a signed 8-bit value widened,
// so 0xB1 gives -79. A null pointer gives 0.
ZEPH_API std::int16_t fold_char(const char* p);

// Copies `source` with every double-byte character that has a half-width form
// replaced by it; everything else, a lead byte before the zero byte included,
// is copied unchanged. A lead byte not followed by a trail byte is a
// character of its own, so the span form, which ends early at a whole
// character, keeps it when the byte behind it no longer fits. Returns `dest`.
// A null source counts as the empty text.
ZEPH_API char* to_half_width(char* dest, const char* source);
ZEPH_API char* to_half_width(std::span<char> dest, const char* source);

// Copies `source` with 'a'-'z' raised (copy_upper) or 'A'-'Z' lowered
// (copy_lower), byte by byte: a trail byte in that range changes too. Returns
// `dest`. A null source counts as the empty text.
ZEPH_API char* copy_upper(char* dest, const char* source);
ZEPH_API char* copy_upper(std::span<char> dest, const char* source);
ZEPH_API char* copy_lower(char* dest, const char* source);
ZEPH_API char* copy_lower(std::span<char> dest, const char* source);

}  // namespace zeph
