// The integrity check: the problems of each record, and the index of the
// handles that finds the ones two records share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "idlist/options.h"
#include "zeph/member/handle_index.h"
#include "zeph/member/member_reader.h"
#include "zeph/member/member_record.h"
#include "zeph/platform/failure.h"

namespace zeph::idlist {

struct Problem {
  std::int32_t record;
  std::string text;
};

struct Problems {
  std::vector<Problem> list;

  void add(std::int32_t n, const char* format, auto... values) {
    char text[200];
    const int head = std::snprintf(text, sizeof text, "record %ld: ", static_cast<long>(n));
    const std::size_t room = sizeof text - static_cast<std::size_t>(head);
    // A text without values is copied, not read as a format.
    if constexpr (sizeof...(values) == 0) {
      std::snprintf(text + head, room, "%s", format);
    } else {
      std::snprintf(text + head, room, format, values...);
    }
    list.push_back({n, text});
  }
};

// The problems of a whole slot n, already unmasked.
void check_record(Problems& problems, const MemberRecord& r, std::int32_t n);

// Handles seen, through the suite's handle index (16 bytes a record);
// records whose hashes agree are read again and compared byte for byte.
class DuplicateHandles {
 public:
  // False, and no more handles taken, once memory has run out.
  bool add(std::int32_t n, std::string_view handle);
  [[nodiscard]] bool complete() const { return complete_; }

  // Adds a problem for each selected record whose handle another record has
  // too, naming the first such other record. False on a read error, whose
  // cause `error` then holds (EIO for a slot that is no longer whole).
  bool report(MemberFileReader& reader, const Options& options, Problems& problems,
              platform::Failure& error);

 private:
  bool report_group(MemberFileReader& reader, const Options& options,
                    std::span<const HandleIndex::Entry> group, Problems& problems,
                    platform::Failure& error);

  HandleIndex index_;
  bool complete_ = true;
};

}  // namespace zeph::idlist
