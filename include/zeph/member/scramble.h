// Password scrambling: a reversible, keyed shuffle of the 18 bytes of a
// password field. The key mixes the low 16 bits of the record's registered_at
// with ScrambleWord, so a stored password is bound to the record that holds it.
#pragma once

#include <cstdint>
#include <span>

#include "zeph/member/member_record.h"
#include "zeph/platform/export.h"

namespace zeph {

// The process-wide scramble word. It starts as the build's value; nothing in
// this library assigns it, and every program sharing ID.DAT must use the same.
// A program that assigns it does so before other threads use the library.
ZEPH_API extern std::uint16_t ScrambleWord;

// Bytes of a password field: 18 scrambled bytes and a zero byte.
inline constexpr std::size_t kPasswordFieldBytes = 19;
using PasswordField = std::span<std::uint8_t, kPasswordFieldBytes>;

// Writes the width-18 plain form of `text` (null counts as "") into `field`
// and scrambles its first 18 bytes with the key of `record` and `word`. The
// field may lie outside the record (a scratch area); byte 18 is left zero.
ZEPH_API void scramble_field(const MemberRecord& record, PasswordField field, const char* text,
                             std::uint16_t word);
// Turns a field scrambled with the same record key and `word` back into its
// plain form, in place. Byte 18 is not touched.
ZEPH_API void unscramble_field(const MemberRecord& record, PasswordField field, std::uint16_t word);

// `password` is keyed with ScrambleWord, `second_password` with its complement.
ZEPH_API void set_password(MemberRecord& record, const char* text);
ZEPH_API void set_second_password(MemberRecord& record, const char* text);
ZEPH_API void unscramble_password(MemberRecord& record);
ZEPH_API void unscramble_second_password(MemberRecord& record);

// A strcmp-like compare of a candidate text with the stored, still scrambled
// field, never to be dropped (that would let any password in): 0 when the
// first 18 bytes of both plain forms agree; otherwise the first differing
// stored byte minus the candidate's scrambled byte (both 0-255). The record is
// not changed.
ZEPH_API [[nodiscard]] std::int16_t check_password(const MemberRecord& record,
                                                   const char* candidate);
ZEPH_API [[nodiscard]] std::int16_t check_second_password(const MemberRecord& record,
                                                          const char* candidate);

}  // namespace zeph
