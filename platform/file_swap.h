// Starting a file afresh without losing the old one before the new one holds
// anything: a new, empty file takes the old one's place in one step, the old
// file stays under a name beside it until the caller settles, and a caller
// whose first write fails puts the old file back.
//
// The steps, each on the directory entry a DOS path names:
// - check(): looks at what is there and makes sure it can be replaced (its
//   kind, its lock, the rights on its directory), changing nothing;
// - swap(): puts the new file in place; it comes back open and exclusively
//   locked, so that nobody gets at it before the caller lets it go;
// - settle() once the new file holds what it must, or put_back() when it
//   does not: the old file goes, or takes its place again.
// A symbolic link to a regular file is kept: the file it names is the one
// replaced, in that file's directory, and the new file takes its mode, group
// and (for the superuser) owner. A link to nothing, or to anything but a
// regular file, is itself replaced. Every link on the way is judged as
// walk.h judges it, and every step after check() is made in the directory
// that check() reached.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/walk.h"
#include "zeph/platform/export.h"
#include "zeph/platform/file.h"
#include "zeph/platform/path.h"

namespace zeph::platform {

class ZEPH_PLATFORM_INTERNAL FileSwap {
 public:
  FileSwap() = default;
  // An old file left unsettled stays under its name beside the new one.
  ~FileSwap();
  FileSwap(const FileSwap&) = delete;
  FileSwap& operator=(const FileSwap&) = delete;

  // Looks at the entry `dos_path` (through a link to a regular file, at that
  // file). A regular file is opened and its exclusive lock taken, waiting
  // for a holder, and given up at once, so nobody is kept waiting while the
  // caller prepares the new content; it stays open, unlocked, until the
  // swap. True when the entry can be replaced, also when there is none;
  // false, nothing changed, with the cause noted: a directory, a file that
  // cannot be opened for its lock (EACCES, EMFILE, ...), a link planted by
  // another user, or a directory that does not let this process replace the
  // entry (EACCES, EPERM in a sticky directory).
  [[nodiscard]] bool check(const char* dos_path);
  // The same for a path mapped before.
  [[nodiscard]] bool check(MappedPath path);

  // Puts a new, empty regular file in place of what check() found and
  // returns it open for update in binary mode and exclusively locked. The old
  // file's lock is taken (waiting for a holder) and held until settle() or
  // put_back(). The entry is exchanged with the new file in one step
  // (renameat2 with RENAME_EXCHANGE); where the file system cannot exchange,
  // the old file is first linked to the name beside it and the new one
  // renamed over it. Closed on failure, the entry as it was: no check(), a
  // failed create, Cause::exists when another entry took the old one's place
  // since check() (that one is kept whole), a directory that cannot be
  // synced (EINVAL, a file system without directory sync, excepted).
  [[nodiscard]] File swap();

  // After the new file holds what it must: removes the old file's name
  // beside it and lets go of the old file and its lock.
  void settle();
  // Instead of settle(): the old file takes its place again and the new one
  // goes. False when that failed (the cause noted, naming old_name() when
  // there was an old file); the old file then stays under that name beside
  // the entry, never lost.
  [[nodiscard]] bool put_back();

  // Whether swap() has put a new file in place that is not yet settled or
  // put back.
  [[nodiscard]] bool swapped() const { return swapped_; }

  // The name beside the entry that holds the old file until settle(); ""
  // when there is none.
  [[nodiscard]] const std::string& old_name() const { return aside_; }

 private:
  bool swap_with(const std::string& temp);
  bool link_then_rename(const std::string& temp);
  bool same_as_old(const std::string& name) const;
  void keep_aside(const std::string& name, bool exchanged);
  void forget();

  WrittenPath place_;   // the entry replaced: its directory and name
  std::string target_;  // the host path of the entry replaced
  bool checked_ = false;
  bool existed_ = false;
  struct stat old_ {};
  int old_fd_ = -1;         // the old regular file, from check() to settle()
  int new_fd_ = -1;         // the new file, a descriptor of the File swap() returned
  std::string aside_;       // the host path of the name beside, for old_name()
  std::string aside_name_;  // that name in the entry's directory
  bool exchanged_ = false;  // aside_ holds the old file by exchange, not a link
  bool swapped_ = false;
};

}  // namespace zeph::platform
