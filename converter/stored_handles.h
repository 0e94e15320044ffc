// The records already in the home's ID.DAT, as a dry run meets them: what a
// run would append behind, and the handles that the list's members would
// store a second time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "converter/run_state.h"
#include "zeph/member/handle_index.h"
#include "zeph/member/member_record.h"
#include "zeph/platform/file.h"

namespace zeph::rosterin {

// Reads ID.DAT only through a read-only open of a regular file that never
// blocks, and only under a shared lock taken without waiting: it never
// writes, creates or deletes one, and never holds a host's writer up while
// the list is read (the lock is held for a pass over the records, and
// given up in between).
class StoredHandles {
 public:
  // Looks at the ID.DAT at `database` (absent: nothing to say) and indexes
  // the handles of its records, 16 bytes a record. Writes on run.out a
  // warning for a file that ends in part of a record or whose first or last
  // record does not carry its own number (its handles are then not
  // compared), or a note saying why the records are not compared (the lock
  // held by another program, memory, a failed read, whose cause follows on
  // run.err). Returns the warnings written.
  std::int32_t look_at(platform::MappedPath database, RunState& run);

  // The handle of the list's member at `line` (its handle's line), as a run
  // would store it; kept for the end when a record may hold it.
  void take(std::string_view handle, std::int32_t line);

  // Once the list is read: reads the records that may hold a kept handle
  // again and compares byte for byte, and warns on run.out for each member
  // whose handle one of them holds, naming the first. Returns the warnings.
  std::int32_t warn_of_members_there(RunState& run);

  // Behind the summary: how many of the list's members are there already,
  // or why the end's comparison could not be made. Nothing when ID.DAT held
  // no record to compare with.
  void write_outcome(RunState& run) const;

 private:
  struct Member {
    std::int32_t line;
    std::uint8_t length;
    char handle[sizeof MemberRecord::handle];
  };

  enum class Got { whole, none, error };
  // Reads record n, unmasked. none: no whole record lies there; error: the
  // positioning or the read failed (the file's failure() says why).
  Got read(std::int32_t n, MemberRecord& record);
  // Indexes the handles of the file's `records` records, under the shared
  // lock taken; returns the warnings written.
  std::int32_t index_records(std::int32_t records, RunState& run);
  // Stops the comparison; `note` says why, on run.out (at once when
  // `now`, else behind the summary).
  void give_up(const char* note, bool now, RunState& run);

  platform::File file_;
  HandleIndex index_;
  std::vector<Member> members_;  // the list's members whose handle may be there
  bool comparing_ = false;
  bool compared_ = false;  // the end's comparison was made
  const char* late_note_ = nullptr;
  std::int32_t there_ = 0;  // the list's members whose handle is there
};

}  // namespace zeph::rosterin
