// Read-only access to an ID.DAT for tools that inspect it while programs of
// the suite may be appending to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeph/member/member_record.h"
#include "zeph/platform/export.h"
#include "zeph/platform/file.h"

namespace zeph {

enum class SlotRead { whole, partial, end, error };

// Opens a regular file read-only ("rb"): it never writes, truncates or
// creates a file, a FIFO or device of that name is refused without blocking,
// and it never touches the process-wide MemberDatabase or its shared stream.
class ZEPH_API MemberFileReader {
 public:
  explicit MemberFileReader(const char* path);
  // Reads the file `file` was opened on, as the file itself would.
  explicit MemberFileReader(platform::File file);

  [[nodiscard]] bool is_open() const { return file_.is_open(); }

  // Reads slot n (the 2048 bytes at n * 2048) as it is stored, still masked
  // when its `encoded` byte is set, holding a shared lock for the read alone,
  // so an append under the writers' exclusive lock is seen whole or not at all.
  // whole: `image` holds the slot. partial: fewer bytes lie there; `*bytes`
  // tells how many. end: no byte lies there. error: the lock, the positioning
  // or the read failed.
  [[nodiscard]] SlotRead read_slot(std::int32_t n, MemberRecord& image,
                                   std::size_t* bytes = nullptr);

 private:
  platform::File file_;
};

}  // namespace zeph
