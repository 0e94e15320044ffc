// Replacing the whole content of a file so that, whatever fails and wherever
// the process is killed, the file holds its old content or the new one,
// whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/walk.h"
#include "zeph/platform/export.h"
#include "zeph/platform/file.h"

namespace zeph::platform {

class ZEPH_PLATFORM_INTERNAL FileReplacement {
 public:
  // Starts replacing `dos_path` (the file is created when it is missing,
  // with `new_permissions` less the umask). Symbolic links are followed, in
  // the last name as on the way to it: a link's target is replaced and the
  // link stays. In a sticky directory that users other than its owner may
  // write, a link, and an existing file, that belongs neither to the
  // process's user nor to the directory's owner is refused (out() closed),
  // as the kernel's protected links and files would have it (walk.h). Every
  // step after that is made in the directory the walk reached, by name,
  // never by walking the path again. Every replacement first removes the
  // stale temporary files of
  // its directory: `~Z??????.TMP` regular files of this user, opened without
  // following links or blocking, whose lock can be taken at once.
  //
  // The new content goes to a temporary file of a random 8.3 name in the
  // target's directory, created exclusively with mode 0600, locked while the
  // replacement lives, and given at once the old file's owner, group, user
  // attributes, mode and access ACL. The target itself is written in place
  // where that cannot be done: no temporary file can be made there (a
  // directory the process may not write, a path too long for one), the
  // target is the NUL device, has several hard
  // links, or is a file the process may not write (which the in-place open
  // then refuses, as a plain write would), or its owner, group or an
  // attribute cannot be kept (the writer is neither the owner nor the
  // superuser; EPERM, EACCES, ENOTSUP). In place the target is opened
  // without truncation and, a regular file, held under its exclusive lock
  // (File::lock_exclusive) until the replacement ends; the first
  // `restorable_size` bytes of the old file are read under that lock before
  // anything is written, so that a replacement that fails or is not
  // finished puts them back. out() is closed when any of that fails, or when
  // the temporary file fails for another reason (a full disk), and when the
  // target is neither a regular file nor the NUL device (a FIFO, another
  // device, a directory), which is refused without blocking: the target is
  // then untouched.
  FileReplacement(const char* dos_path, unsigned new_permissions, std::size_t restorable_size = 0);
  // An unfinished replacement removes its temporary file, or in place puts
  // back the old bytes it kept; the target stays.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The stream the new content is written to from its start (binary; in
  // place unbuffered, so every write reaches the file or fails at once).
  File& out() { return out_; }
  // True when the content goes through a temporary file.
  bool atomic() const { return !temp_.empty(); }

  // Ends the new content: flushes it and, in place, cuts a regular file to
  // its length, which never happens before the whole new content is
  // written. Call it before setting the file's date, which the cut would
  // change; finish() calls it when it was not. False on failure; in place the
  // kept old bytes are then put back.
  [[nodiscard]] bool end_content();
  // Puts the new content in place. Through a temporary file: it is synced
  // and renamed over the target, closed only then (its lock keeps another
  // replacement from taking it for stale until it is renamed or removed),
  // and the directory is synced. In place: ended, synced (a regular file;
  // and its directory when the file was created here) and closed. False
  // when any step failed; the temporary file is then removed and the target
  // keeps its old content, except when only the close or the directory sync
  // after the rename failed: the new content, synced, is then in place, but
  // its entry may not be on the disk yet. In place, a failed write or cut leaves every byte the new
  // content did not cover as it was (and the kept bytes are put back); a failed sync leaves the new
  // content.
  [[nodiscard]] bool finish();

 private:
  enum class Start { temporary, in_place, failed };
  Start start_temporary();
  // Notes why the replacement cannot start; Start::failed.
  Start failed_start(Cause cause, int error);
  bool start_in_place(const char* dos_path, std::size_t restorable_size);
  bool open_in_place(int flags);
  bool keep_old_bytes(std::size_t size);
  bool finish_temporary();
  bool finish_in_place();
  void put_back_old_bytes();
  void discard_temporary();
  bool directory_synced() const;

  File out_;
  mode_t new_permissions_ = 0;  // of a file that does not exist yet, less the umask
  WrittenPath place_;           // the file replaced: its directory and name
  std::string target_;          // host path of the file replaced
  std::string temp_;            // the temporary file's name beside it; empty in place
  bool target_existed_ = false;
  mode_t mode_ = 0;  // the replacement's mode: the old file's, or a new file's
  uid_t owner_ = 0;
  gid_t group_ = 0;
  // In place.
  bool regular_ = false;        // a regular file: locked, cut to length and synced
  bool created_ = false;        // made by this replacement: its directory is synced too
  bool content_ended_ = false;  // end_content succeeded
  bool finished_ = false;
  bool keeping_ = false;                  // old bytes are kept to be put back
  std::vector<unsigned char> old_bytes_;  // the first bytes of the old file
  std::int64_t old_size_ = 0;             // the old file's length
};

#if defined(ZEPH_TEST_HOOKS) && ZEPH_TEST_HOOKS
namespace replace_detail {
// For tests only (ZEPH_TEST_HOOKS): when set, called in finish() between the
// temporary file's commit and its rename, so that a test can run another
// replacement of the same directory in that moment. Trivially destructible.
struct Hook {
  void (*call)(void*) = nullptr;
  void* context = nullptr;
};
inline Hook before_rename{};
}  // namespace replace_detail
#endif

// The permission bits a new copy of `source` gets: its own read, write and
// execute bits, never set-user-ID, set-group-ID or sticky (the umask then
// takes its part); 0600 when they cannot be found.
ZEPH_PLATFORM_INTERNAL unsigned copy_permissions(const File& source);

}  // namespace zeph::platform
