/*
 * Checks member records one at a time for broken fields, and a whole member file for handles that
 * more than one record holds. The record check needs nothing but the record and its expected
 * number. The duplicate search runs in two passes: handles are first added to an index, then the
 * report sorts it and rereads from the file the records whose hashes agree. Findings go to the
 * problem list, while a failed read comes back through the error argument.
 */
#include "idlist/check.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "idlist/rows.h"
#include "zeph/member/member_file.h"
#include "zeph/member/scramble.h"
#include "zeph/text/bounded_length.h"

namespace zeph::idlist {
namespace {

// N is deduced from the array itself, so the limit follows the field's declared size; a length
// equal to N means no zero byte was found.
template <std::size_t N>
void check_terminated(Problems& problems, std::int32_t n, const char* name,
                      const char (&field)[N]) {
  if (bounded_length(field, N) == N) {
    problems.add(n, "%s has no zero byte within its %zu bytes", name, N);
  }
}

// A password field ends in a zero byte behind its 18 scrambled bytes; the
// scrambled bytes themselves may be anything.
void check_password_end(Problems& problems, std::int32_t n, const char* name,
                        const std::uint8_t (&field)[kPasswordFieldBytes]) {
  if (field[kPasswordFieldBytes - 1] != 0) problems.add(n, "%s has no terminating zero byte", name);
}

}  // namespace

void check_record(Problems& problems, const MemberRecord& r, std::int32_t n) {
  if (r.record_no.get() != n)
    problems.add(n, "record_no is %ld", static_cast<long>(r.record_no.get()));
  if (r.encoded > 1) problems.add(n, "encoded byte is %u", static_cast<unsigned>(r.encoded));
  check_terminated(problems, n, "handle", r.handle);
  check_password_end(problems, n, "password", r.password);
  check_terminated(problems, n, "extra_text_a", r.extra_text_a);
  check_terminated(problems, n, "name_kana", r.name_kana);
  check_terminated(problems, n, "name_kanji", r.name_kanji);
  check_terminated(problems, n, "address", r.address);
  check_terminated(problems, n, "phone", r.phone);
  check_terminated(problems, n, "extra_text_b", r.extra_text_b);
  check_terminated(problems, n, "birthday", r.birthday);
  check_password_end(problems, n, "second_password", r.second_password);
}

// Once the index refuses an entry it is emptied and later calls add nothing, so the result stays
// false.
bool DuplicateHandles::add(std::int32_t n, std::string_view handle) {
  if (complete_ && !index_.add(n, handle)) {
    complete_ = false;
    index_.clear();
  }
  return complete_;
}

bool DuplicateHandles::report(MemberFileReader& reader, const Options& options, Problems& problems,
                              platform::Failure& error) {
  // A partial index could miss duplicates, so none are reported and this still counts as success.
  if (!complete_) return true;
  index_.sort();
  return index_.for_each_shared_hash([&](std::span<const HandleIndex::Entry> group) {
    return report_group(reader, options, group, problems, error);
  });
}

bool DuplicateHandles::report_group(MemberFileReader& reader, const Options& options,
                                    std::span<const HandleIndex::Entry> group, Problems& problems,
                                    platform::Failure& error) {
  std::vector<std::pair<std::string, std::int32_t>> handles;  // by handle, then record
  for (const HandleIndex::Entry& entry : group) {
    MemberRecord r;
    // Equal hashes do not prove equal handles, so the text itself is read back.
    if (reader.read_slot(entry.record, r) != SlotRead::whole) {
      error = platform::last_failure();
      // Gives the caller a failure to show even when the system recorded none.
      if (!error) error = platform::Failure{platform::Cause::system, EIO, "", platform::Step::read};
      return false;
    }
    if (r.encoded != 0) mask_record(r);
    handles.emplace_back(std::string(field_text(r.handle)), entry.record);
  }
  std::sort(handles.begin(), handles.end());
  // This index hides the span parameter of the same name.
  for (std::size_t group = 0; group < handles.size();) {
    std::size_t end = group + 1;
    while (end < handles.size() && handles[end].first == handles[group].first) ++end;
    for (std::size_t i = group; end - group > 1 && i < end; ++i) {
      const std::int32_t n = handles[i].second;
      // With records 3, 7 and 9 sharing a handle, 3 cites 7, while 7 and 9 cite 3.
      const std::int32_t other = handles[i == group ? group + 1 : group].second;
      // Only the record reported on must lie in the range; the one cited may lie outside.
      if (n >= options.first && n <= options.last) {
        problems.add(n, "handle is also the handle of record %ld", static_cast<long>(other));
      }
    }
    group = end;
  }
  return true;
}

}  // namespace zeph::idlist
