// The double-byte character set of the system: which bytes begin and which
// may end a double-byte (Shift-JIS) character. DOS keeps this table itself
// (its DBCS lead-byte vector) and its path splitting follows it; the text
// routines of util/sjis.h use the same one.
//
// A lead byte is 0x81-0x9F or 0xE0-0xFC, a trail byte 0x40-0x7E or 0x80-0xFC;
// a lead byte followed by a trail byte is one double-byte character.
#pragma once

namespace zeph::platform {

constexpr bool is_lead_byte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
constexpr bool is_trail_byte(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

}  // namespace zeph::platform
