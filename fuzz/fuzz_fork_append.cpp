// Two processes appending to one ID.DAT through a stream opened before the
// fork: a Member attaches, the process forks, the child and the parent each
// append a record of their own, and the parent waits for the child. Both
// appends succeed; the file then holds what it held (its whole records; a
// partial trailing record is overwritten) and exactly two more records, each
// whole, each claiming its own position, one the child's and one the
// parent's. The forked child must take a stream of its own: sharing the
// parent's file position or lock would let one record overwrite or tear the
// other.
//
// Input: the number of whole records already there (0-3), the length of a
// partial trailing record, the handle texts of the child's and the parent's
// records (each ended by a zero byte; marked apart so they always differ).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "testing/record_image.h"
#include "zeph/member/member_file.h"
#include "zeph/member/member_record.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kRecord = sizeof(MemberRecord);

struct Fixture {
  ScratchDir dir;
  std::string db_path = dir.file("ID.DAT");
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A plain record numbered `n`, as a file written before would hold it.
std::string old_record(std::int32_t n) {
  MemberRecord r{};
  r.record_no.set(n);
  std::strcpy(r.handle, "old");
  return std::string(reinterpret_cast<const char*>(&r), kRecord);
}

// The handle as the width-18 field keeps it.
std::string field_text(const std::string& text) {
  return std::string(text.c_str()).substr(0, sizeof(MemberRecord::handle) - 1);
}

std::int16_t append_with_handle(Member& member, const std::string& handle) {
  reset(member, nullptr);
  std::memset(member.record.handle, 0, sizeof member.record.handle);
  std::memcpy(member.record.handle, handle.data(), handle.size());
  return append_record(member, nullptr);
}

// The stored record at `at`, unmasked.
MemberRecord stored_record(const std::string& file, std::size_t at) {
  MemberRecord r;
  std::memcpy(&r, file.data() + at, kRecord);
  if (r.encoded != 0) zeph::testing::toggle_record_mask(&r);
  return r;
}

}  // namespace
}  // namespace zeph::fuzz

// Every input forks, and a fork copies the mappings of all the memory the
// process holds: a small quarantine of freed blocks (the other targets keep
// the sanitizer's usual 256 MB) makes the process a third of the size and
// the forks half as many again. ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=8";
}

// Started as the superuser, the scratch work runs as an ordinary user.
ZEPH_FUZZ_INITIALIZE_UNPRIVILEGED()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  Fixture& f = fixture();
  InputReader in(data, size);
  const std::int32_t whole = in.byte() % 4;
  const std::size_t partial = in.u16() % kRecord;
  const std::string child_handle = field_text("c" + in.text_until(0));
  const std::string parent_handle = field_text("p" + in.text_until(0));

  std::string file;
  for (std::int32_t n = 0; n < whole; ++n) file += old_record(n);
  file.append(partial, 'x');
  static Member member;  // built while unconfigured: attached below
  detach(member);        // the last input's stream closes
  configure(f.db_path.c_str(), "ZP", "", "SYSOP");
  write_file(f.db_path, file);
  attach(member);
  FUZZ_CHECK(member.attached == 1);

  const pid_t child = ::fork();
  FUZZ_CHECK(child != -1);
  if (child == 0) {
    // No checks of the fuzzer here: the parent judges by the status.
    ::_exit(append_with_handle(member, child_handle) == 0 ? 0 : 1);
  }
  const std::int16_t parent_result = append_with_handle(member, parent_handle);
  int status = 0;
  // The fuzzer's own timers may interrupt the wait: it is taken up again.
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited == -1 && errno == EINTR);
  FUZZ_CHECK(waited == child);
  FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  FUZZ_CHECK(parent_result == 0);
  FUZZ_CHECK(count_records(member) == whole + 2);

  const std::string after = read_file(f.db_path);
  const std::size_t kept = static_cast<std::size_t>(whole) * kRecord;
  FUZZ_CHECK(after.size() == kept + 2 * kRecord);
  FUZZ_CHECK(after.compare(0, kept, file, 0, kept) == 0);
  const MemberRecord first = stored_record(after, kept);
  const MemberRecord second = stored_record(after, kept + kRecord);
  FUZZ_CHECK(first.record_no.get() == whole);
  FUZZ_CHECK(second.record_no.get() == whole + 1);
  const std::string a = first.handle, b = second.handle;
  FUZZ_CHECK((a == child_handle && b == parent_handle) ||
             (a == parent_handle && b == child_handle));
  return 0;
}
