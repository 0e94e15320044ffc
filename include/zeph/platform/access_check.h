// What an open, a create or a remove would meet, found without opening,
// creating or removing anything: the kind of the entry and the access rules
// for the effective user and group (faccessat with AT_EACCESS), so that a
// dry run can say in advance whether the real operation would fail.
// Failures of the moment (a full disk, a file changed between the look and
// the operation) are beyond what a look can know. A refusal notes its cause
// (platform/failure.h) as the operation's own failure would.
#pragma once

#include <cstdint>
#include <string>

#include "zeph/platform/export.h"
#include "zeph/platform/path.h"

namespace zeph::platform {

class WrittenPath;  // walk.h

// How File::open_or_create_private would meet a path.
enum class PrivateOpen {
  create,         // no entry: its directory lets this process create one
  open_existing,  // a regular file this process may read and write
  refused,        // the open, or the first write through it, would fail
};

struct PrivateOpenCheck {
  PrivateOpen outcome = PrivateOpen::refused;
  std::int64_t size = 0;  // the existing file's length
};

// The outcome for `dos_path`, after the links a write follows: refused for
// the null device, a link or file the open does not trust (another user's,
// planted in a shared sticky directory), a directory, a FIFO, a device or any
// other file that is not regular, a file the process may not both read and
// write, an append-only or immutable file (EPERM, as the open gives it; on
// a file system that keeps these attributes), an entry that cannot be looked
// at, and a missing one whose directory the process may not write or search.
ZEPH_API [[nodiscard]] PrivateOpenCheck check_private_open(const char* dos_path);
ZEPH_API [[nodiscard]] PrivateOpenCheck check_private_open(MappedPath path);

// True when remove_file_locked would remove the entry `dos_path`, and
// FileSwap would put a new file in its place: it is
// removable by entry_removable, a regular file may be opened for its lock
// (read access), its directory lets this process write and search it, in a
// sticky directory the process's user owns the entry or the directory, or is
// the superuser, and neither the entry is append-only or immutable nor its
// directory append-only (each of these is EPERM, as unlink gives it).
ZEPH_API [[nodiscard]] bool may_remove_entry(const char* dos_path);
// The same rights for the entry a walk reached (an entry that exists; a
// directory is not refused here).
ZEPH_API [[nodiscard]] bool may_remove_entry_at(const WrittenPath& place);

}  // namespace zeph::platform
