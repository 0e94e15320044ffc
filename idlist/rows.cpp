/*
 * Turns one member record into the texts of a listing row. row_of converts the text fields to the
 * output's encoding and sends both time stamps through time_text, whose form depends on the mode.
 * zone_label gives the offsets as a text of their own, for output whose times do not carry them.
 */
#include "idlist/rows.h"

#include <cstdio>

#include "zeph/member/member_file.h"
#include "zeph/util/time_format.h"
#include "zeph/util/time_text.h"

namespace zeph::idlist {
namespace {

// A moment in local time: "2001/02/03 04:05:06" for the table, ISO 8601
// with the offset in force then for CSV; "-" for none.
std::string time_text(TimeStamp stamp, const RowContext& context) {
  if (stamp == 0) return "-";
  if (context.mode != Mode::csv) {
    TimeText t(stamp);
    return format_long_date_time(t);
  }
  const platform::LocalTime local = platform::to_local_time(stamp, context.zone);
  // The zone counts seconds west, so the sign is turned: -32400 gives 32400, shown as +09:00.
  // Daylight saving adds an hour: 18000 west becomes -14400, shown as -04:00.
  const std::int32_t east = -context.zone.west_seconds + (local.dst != 0 ? 3600 : 0);
  // The sign is dropped before the division and printed apart, so neither hours nor minutes can
  // come out negative.
  const std::int32_t minutes = (east < 0 ? -east : east) / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.year + 1900,
                local.month + 1, local.day, local.hour, local.minute, local.second,
                east < 0 ? '-' : '+', static_cast<long>(minutes / 60),
                static_cast<long>(minutes % 60));
  return text;
}

}  // namespace

std::string zone_label(const platform::TimeZone& zone) {
  const auto offset = [](std::int32_t east_seconds) {
    const std::int32_t minutes = (east_seconds < 0 ? -east_seconds : east_seconds) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", east_seconds < 0 ? '-' : '+',
                  static_cast<long>(minutes / 60), static_cast<long>(minutes % 60));
    return std::string(text);
  };
  std::string label = "UTC" + offset(-zone.west_seconds);
  // Both offsets are named, as one label has to serve times from either part of the year.
  if (zone.has_dst) label += "/" + offset(-zone.west_seconds + 3600);
  return label;
}

Row row_of(const MemberRecord& r, std::int32_t n, const RowContext& context) {
  // The "-" stays when there are no ID texts to build an ID from.
  char id[9] = "-";
  if (context.have_ids) make_member_id(id, n);
  const auto shown = [&](std::string_view text) {
    return platform::shown_text(text, context.encoding);
  };
  // The order must be that of ColumnId, since cells are found by column number. All are filled,
  // even those a basic listing leaves out.
  return {std::to_string(n),
          shown(field_text(id)),
          shown(field_text(r.handle)),
          shown(field_text(r.name_kanji)),
          shown(field_text(r.name_kana)),
          std::to_string(r.level.get()),
          time_text(r.registered_at.get(), context),
          time_text(r.last_access_at.get(), context),
          shown(field_text(r.phone)),
          shown(field_text(r.birthday)),
          shown(field_text(r.address))};
}

}  // namespace zeph::idlist
