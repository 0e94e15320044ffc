/*
 * Finds the members of a list whose handles already lie in ID.DAT, in two passes over the file.
 * look_at indexes the records under a shared lock and releases it; take then keeps the list
 * members for which the index offers a candidate. warn_of_members_there locks again, rereads just
 * those candidates and compares the handles, and write_outcome closes with the count or the reason
 * there is none. comparing_ links the steps: it is set once the index is complete, and while it is
 * false take and warn_of_members_there do nothing.
 */
#include "converter/stored_handles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "converter/block_lines.h"
#include "converter/messages.h"
#include "converter/rosterin.h"
#include "zeph/member/member_file.h"
#include "zeph/platform/failure.h"
#include "zeph/text/bounded_length.h"

namespace zeph::rosterin {
namespace {

// A lock held elsewhere gets its own note and no cause line; other lock failures count as
// unreadable records.
bool is_held(const platform::Failure& failure) {
  return failure.cause == platform::Cause::system && failure.error == EWOULDBLOCK;
}

bool is_missing(const platform::Failure& failure) {
  return failure.cause == platform::Cause::system && failure.error == ENOENT;
}

std::string_view handle_of(const MemberRecord& record) {
  return field_view(record.handle, field_width(record.handle));
}

}  // namespace

std::int32_t StoredHandles::look_at(platform::MappedPath database, RunState& run) {
  file_ = platform::File::open_host_regular(database.host);
  if (!file_) {
    if (!is_missing(platform::last_failure())) give_up(msg::kDryRunRecordsUnread, true, run);
    return 0;
  }
  // With no buffer, the second pass reads the file as it then is, not bytes kept from the first.
  if (!file_.set_unbuffered()) {
    give_up(msg::kDryRunRecordsUnread, true, run);
    return 0;
  }
  if (!file_.try_lock_shared()) {
    give_up(
        is_held(platform::last_failure()) ? msg::kDryRunRecordsLocked : msg::kDryRunRecordsUnread,
        true, run);
    return 0;
  }
  std::int32_t warnings = 0;
  platform::FileStatus status;
  if (file_.status(status)) {
    // Two records followed by 10 stray bytes give part 10 and records 2: the tail earns a warning,
    // and the two whole records are still indexed.
    const std::int64_t part = status.size % kRecordBytes;
    const std::int64_t records = std::min<std::int64_t>(status.size / kRecordBytes,
                                                        std::numeric_limits<std::int32_t>::max());
    if (part != 0) {
      std::fprintf(run.out, msg::kDryRunPartialRecordFormat, static_cast<long>(part));
      ++warnings;
    }
    if (records > 0) warnings += index_records(static_cast<std::int32_t>(records), run);
  } else {
    give_up(msg::kDryRunRecordsUnread, true, run);
  }
  if (!file_.unlock()) {
    // A lock that may still be held is given up with the file.
    give_up(msg::kDryRunRecordsUnread, true, run);
    (void)file_.close();
  }
  return warnings;
}

std::int32_t StoredHandles::index_records(std::int32_t records, RunState& run) {
  // A file whose first or last record does not carry its own number is not
  // a member database of this format: its "handles" mean nothing.
  MemberRecord record;
  // Needs records > 0, which look_at checks. With one record both numbers are 0, and it is simply
  // read twice.
  for (const std::int32_t n : {0, records - 1}) {
    if (read(n, record) != Got::whole) {
      give_up(msg::kDryRunRecordsUnread, true, run);
      return 0;
    }
    if (record.record_no.get() != n) {
      std::fputs(msg::kDryRunNotAMemberDatabase, run.out);
      return 1;
    }
  }
  if (!index_.reserve(static_cast<std::size_t>(records))) {
    give_up(msg::kDryRunRecordsNoMemory, true, run);
    return 0;
  }
  for (std::int32_t n = 0; n < records; ++n) {
    if (read(n, record) != Got::whole) {
      give_up(msg::kDryRunRecordsUnread, true, run);
      return 0;
    }
    if (!index_.add(n, handle_of(record))) {
      give_up(msg::kDryRunRecordsNoMemory, true, run);
      return 0;
    }
  }
  // Set last, so that every early return above leaves the comparison off.
  index_.sort();
  comparing_ = true;
  return 0;
}

void StoredHandles::take(std::string_view handle, std::int32_t line) {
  // A candidate is only a possible match, so what is kept here still has to be compared with the
  // record itself.
  if (!comparing_ || index_.candidates(handle).empty()) return;
  Member member{line, static_cast<std::uint8_t>(handle.size()), {}};
  std::memcpy(member.handle, handle.data(), handle.size());
  try {
    members_.push_back(member);
  } catch (const std::bad_alloc&) {
    comparing_ = false;
    late_note_ = msg::kDryRunRecordsNoMemory;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<Member>().swap(members_);
    index_.clear();
  }
}

std::int32_t StoredHandles::warn_of_members_there(RunState& run) {
  if (!comparing_) return 0;
  comparing_ = false;
  // No member had a candidate, so the count of 0 is already certain without locking the file.
  if (members_.empty()) {
    compared_ = true;
    return 0;
  }
  // The file was unlocked while the list was read, so its records may have changed; the index only
  // says where to look.
  if (!file_.try_lock_shared()) {
    late_note_ =
        is_held(platform::last_failure()) ? msg::kDryRunRecordsLocked : msg::kDryRunRecordsUnread;
    if (late_note_ == msg::kDryRunRecordsUnread) report_cause(platform::last_failure(), run);
    return 0;
  }
  std::int32_t warnings = 0;
  for (const Member& member : members_) {
    const std::string_view handle(member.handle, member.length);
    for (const HandleIndex::Entry& entry : index_.candidates(handle)) {
      MemberRecord record;
      // A record gone since (the file cut) holds no handle.
      const Got got = read(entry.record, record);
      if (got == Got::none) continue;
      if (got == Got::error) {
        late_note_ = msg::kDryRunRecordsUnread;
        report_cause(platform::last_failure(), run);
        (void)file_.close();  // and the lock with it
        return warnings;
      }
      // If records 3 and 8 are candidates and 3 now holds another handle, 8 is still tried. The
      // break below limits a member to one warning however many records match.
      if (handle_of(record) != handle) continue;
      std::fprintf(run.out, msg::kDryRunHandleThereFormat, run.input_path,
                   static_cast<int>(member.line), msg::kFieldHandle,
                   static_cast<long>(entry.record));
      ++warnings;
      ++there_;
      break;
    }
  }
  compared_ = true;
  if (!file_.unlock()) (void)file_.close();
  return warnings;
}

void StoredHandles::write_outcome(RunState& run) const {
  // A late note replaces the count, which would be incomplete after a failed reread. With neither,
  // the comparison never began and nothing is written.
  if (late_note_ != nullptr) {
    std::fputs(late_note_, run.out);
  } else if (compared_) {
    std::fprintf(run.out, msg::kDryRunMembersThereFormat, static_cast<long>(there_));
  }
}

StoredHandles::Got StoredHandles::read(std::int32_t n, MemberRecord& record) {
  if (!file_.seek(static_cast<std::int64_t>(n) * kRecordBytes, platform::SeekFrom::start)) {
    return Got::error;
  }
  // A short read without a stream error means the file ends before record n is whole.
  if (file_.read(&record, sizeof record) != sizeof record) {
    return file_.read_error() ? Got::error : Got::none;
  }
  if (record.encoded != 0) mask_record(record);
  return Got::whole;
}

void StoredHandles::give_up(const char* note, bool now, RunState& run) {
  comparing_ = false;
  index_.clear();
  if (!now) {
    late_note_ = note;
    return;
  }
  std::fputs(note, run.out);
  // Compares pointers, not text, so callers must pass the msg constant itself for the cause to
  // follow.
  if (note == msg::kDryRunRecordsUnread) report_cause(platform::last_failure(), run);
}

}  // namespace zeph::rosterin
