// LegacyMemberRecord, the member record of the older layout as far as the
// conversion reads it, and its conversion into a MemberRecord.
//
// The older layout has the current text fields in the same order and widths,
// but no record number in front and nothing between the password and the
// katakana name. Only its first 753 bytes are known; this struct is exactly
// them, so a caller reading older files must know their record size and read
// each record's first 753 bytes into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeph/member/member_record.h"
#include "zeph/platform/export.h"
#include "zeph/util/coding.h"

namespace zeph {

struct LegacyMemberRecord {
  std::uint8_t unread_0;      // 0
  char handle[19];            // 1
  std::uint8_t password[19];  // 20: as the older programs stored it
  char name_kana[19];         // 39
  char name_kanji[19];        // 58
  char address[65];           // 77
  char phone[19];             // 142
  char extra_text[65];        // 161
  char birthday[11];          // 226
  LeS32 registered_at;        // 237
  Le16 word_table[256];       // 241
};
static_assert(sizeof(LegacyMemberRecord) == 753);
static_assert(offsetof(LegacyMemberRecord, handle) == 1);
static_assert(offsetof(LegacyMemberRecord, password) == 20);
static_assert(offsetof(LegacyMemberRecord, name_kana) == 39);
static_assert(offsetof(LegacyMemberRecord, name_kanji) == 58);
static_assert(offsetof(LegacyMemberRecord, address) == 77);
static_assert(offsetof(LegacyMemberRecord, phone) == 142);
static_assert(offsetof(LegacyMemberRecord, extra_text) == 161);
static_assert(offsetof(LegacyMemberRecord, birthday) == 226);
static_assert(offsetof(LegacyMemberRecord, registered_at) == 237);
static_assert(offsetof(LegacyMemberRecord, word_table) == 241);

// Carries the member data of `source` into `dest`: the eight text fields by
// the fixed-width copy (each source field read up to its zero byte and never
// at its last position), `registered_at` and the 256 words bit for bit. The
// password moves as it is, neither scrambled nor unscrambled. Every other
// byte of `dest` keeps its value; reset the Member first for a complete
// record. `dest` and `source` must not overlap.
ZEPH_API void convert_legacy_record(MemberRecord& dest, const LegacyMemberRecord& source);

}  // namespace zeph
