// What names an open file: the path it was opened under and the file that
// path led to then, so that the holder of a lock can ask in one stat whether
// the path still leads to its file, and a forked process can open that file
// again for locks of its own. Also the comparisons of directory entries with
// open files.
#pragma once

#include <cstdint>
#include <string>

#include "zeph/platform/export.h"
#include "zeph/platform/file.h"

namespace zeph::platform {

class ZEPH_API FileName {
 public:
  // Binds `dos_path` (mapped once, here) to the file that `file` has open,
  // by one fstat; false, with nothing bound, when `file` is closed, the path
  // maps to nothing or the fstat fails.
  [[nodiscard]] bool bind(const char* dos_path, const File& file);
  [[nodiscard]] bool bind(MappedPath path, const File& file);
  void clear();

  // One stat of the name: true when it still leads to the bound file, whose
  // length, link count and kind are then in `out`, so a lock holder learns
  // both from one call. False when it leads to another file or to none, or
  // the stat fails. Counts as a positioning for fault injection.
  [[nodiscard]] bool status(FileStatus& out) const;

  // Opens the bound file again through its name, as an open file description
  // of its own, in place of the one `file` holds: the stream, its position
  // and its descriptor number stay, close-on-exec too. A forked process does
  // this before it locks, as the description it inherited shares its locks
  // with its parent. False, `file` untouched, when the name no longer leads
  // to the bound file or the open fails. Counts as an open for fault
  // injection.
  [[nodiscard]] bool reopen(File& file) const;

  // Removes the name, as long as it still leads to the bound file; the
  // caller holds that file's exclusive lock. False otherwise.
  [[nodiscard]] bool remove() const;

 private:
  std::string host_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  bool bound_ = false;
};

// True when the directory entry `dos_path` itself (a symbolic link is not
// followed) is the file that `file` has open.
ZEPH_API [[nodiscard]] bool entry_is(const char* dos_path, const File& file);

// True when both paths name one directory entry: the same name of the same
// file (a link not followed) in the same directory. False when either entry
// is missing.
ZEPH_API [[nodiscard]] bool same_entry(const char* dos_a, const char* dos_b);
ZEPH_API [[nodiscard]] bool same_entry(const char* dos_a, MappedPath path_b);

}  // namespace zeph::platform
