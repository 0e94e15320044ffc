// MemberRecord, the 2048-byte unit of ID.DAT, byte for byte; StatsBlock; and
// Member, the in-memory object around one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zeph/config/system_config.h"
#include "zeph/platform/export.h"
#include "zeph/util/coding.h"

namespace zeph {

// Nine 32-bit counters; this library only clears and moves whole blocks.
struct StatsBlock {
  Le32 counters[9];
};
static_assert(sizeof(StatsBlock) == 36);

inline constexpr std::size_t kAccessSetBytes = 33;

struct MemberRecord {
  LeS32 record_no;                               // 0: -2 after reset
  char handle[19];                               // 4
  std::uint8_t password[19];                     // 23: scrambled
  char extra_text_a[35];                         // 42
  char name_kana[19];                            // 77
  char name_kanji[19];                           // 96
  char address[65];                              // 115
  char phone[19];                                // 180
  char extra_text_b[65];                         // 199
  char birthday[11];                             // 264
  LeS32 registered_at;                           // 275: its low 16 bits key the scrambling
  LeS32 last_access_at;                          // 279
  LeS32 aux_stamp;                               // 283
  Le16 level;                                    // 287
  Le16 word_table[256];                          // 289
  std::uint8_t access_sets[4][kAccessSetBytes];  // 801
  StatsBlock stats_general;                      // 933
  StatsBlock stats_this_month;                   // 969
  std::uint8_t reserved_1005[2];
  MemberSettings member_settings;  // 1007
  std::uint8_t reserved_1015[2];
  StatsBlock stats_last_month;       // 1017
  std::uint8_t second_password[19];  // 1053: scrambled
  std::uint8_t reserved_1072[2];
  LeS32 extra_stamp;        // 1074
  std::uint8_t encoded;     // 1078: 1 when bytes 0-1023 are stored masked
  Le16 scramble_word_copy;  // 1079: record 0 only
  std::uint8_t reserved_1081[967];
};
static_assert(sizeof(MemberRecord) == 2048);
static_assert(offsetof(MemberRecord, handle) == 4);
static_assert(offsetof(MemberRecord, password) == 23);
static_assert(offsetof(MemberRecord, extra_text_a) == 42);
static_assert(offsetof(MemberRecord, name_kana) == 77);
static_assert(offsetof(MemberRecord, name_kanji) == 96);
static_assert(offsetof(MemberRecord, address) == 115);
static_assert(offsetof(MemberRecord, phone) == 180);
static_assert(offsetof(MemberRecord, extra_text_b) == 199);
static_assert(offsetof(MemberRecord, birthday) == 264);
static_assert(offsetof(MemberRecord, registered_at) == 275);
static_assert(offsetof(MemberRecord, last_access_at) == 279);
static_assert(offsetof(MemberRecord, aux_stamp) == 283);
static_assert(offsetof(MemberRecord, level) == 287);
static_assert(offsetof(MemberRecord, word_table) == 289);
static_assert(offsetof(MemberRecord, access_sets) == 801);
static_assert(offsetof(MemberRecord, stats_general) == 933);
static_assert(offsetof(MemberRecord, stats_this_month) == 969);
static_assert(offsetof(MemberRecord, reserved_1005) == 1005);
static_assert(offsetof(MemberRecord, member_settings) == 1007);
static_assert(offsetof(MemberRecord, reserved_1015) == 1015);
static_assert(offsetof(MemberRecord, stats_last_month) == 1017);
static_assert(offsetof(MemberRecord, second_password) == 1053);
static_assert(offsetof(MemberRecord, reserved_1072) == 1072);
static_assert(offsetof(MemberRecord, extra_stamp) == 1074);
static_assert(offsetof(MemberRecord, encoded) == 1078);
static_assert(offsetof(MemberRecord, scramble_word_copy) == 1079);
static_assert(offsetof(MemberRecord, reserved_1081) == 1081);

// Sets all nine counters to 0.
ZEPH_API void clear_stats(StatsBlock& block);

class ZEPH_API Member {
 public:
  // Attaches to the member file when it is configured, then resets without a
  // configuration.
  Member();
  // Detaches from the member file; the last attached Member closes it.
  ~Member();
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  // Heap construction: null when memory runs out.
  [[nodiscard]] static std::unique_ptr<Member> create();

  MemberRecord record{};
  std::uint8_t attached = 0;
  char member_id[9] = {};
};

// Puts the record and member_id into their default state; `config` (may be
// null) supplies the default access sets and member settings. Never changes
// `attached`.
ZEPH_API void reset(Member& member, const SystemConfig* config);

}  // namespace zeph
