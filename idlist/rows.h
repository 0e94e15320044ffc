// What a listing shows of a record: its fields decoded, the columns they go
// in, and the texts of one row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "idlist/options.h"
#include "zeph/member/member_record.h"
#include "zeph/platform/clock.h"
#include "zeph/platform/text_encoding.h"
#include "zeph/text/bounded_length.h"

namespace zeph::idlist {

// A record field's text: up to its first zero byte, never past its width.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return field_view(field, field_width(field));
}

// A configuration's ID text: up to its first zero byte, within its bytes.
template <std::size_t N>
std::string config_text(const char (&field)[N]) {
  return std::string(field_view(field, N));
}

// The columns of a listing, in their order; the last three only with
// --fields all.
enum ColumnId : std::size_t {
  kRecordColumn,
  kIdColumn,
  kHandleColumn,
  kNameColumn,
  kKanaColumn,
  kLevelColumn,
  kRegisteredColumn,
  kLastAccessColumn,
  kPhoneColumn,
  kBirthdayColumn,
  kAddressColumn,
  kAllColumns
};
inline constexpr std::size_t kBasicColumns = kPhoneColumn;
using Row = std::array<std::string, kAllColumns>;

struct Column {
  const char* title;
  const char* csv_name;
  bool right_aligned;
};
inline constexpr Column kColumnsOf[kAllColumns] = {
    {"No.", "record", true},
    {"ID", "member_id", false},
    {"Handle", "handle", false},
    {"Name", "name_kanji", false},
    {"Kana", "name_kana", false},
    {"Level", "level", true},
    {"Registered", "registered_at", false},
    {"Last access", "last_access_at", false},
    {"Telephone", "phone", false},
    {"Birthday", "birthday", false},
    {"Address", "address", false},
};

// "UTC+09:00", or with daylight saving "UTC-05:00/-04:00".
std::string zone_label(const platform::TimeZone& zone);

// What every row of one run shares.
struct RowContext {
  Mode mode;
  platform::ShownEncoding encoding;
  bool have_ids;
  platform::TimeZone zone;
};

// The shown texts of one record, slot n.
Row row_of(const MemberRecord& r, std::int32_t n, const RowContext& context);

}  // namespace zeph::idlist
