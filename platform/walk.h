// Where a path that is to be written leads: walked one name at a time
// through directory descriptors, every symbolic link met on the way judged
// as the kernel's protected-links rule judges each link it follows, so that
// the open, create, rename or removal that comes after is made in the
// directory reached, by its last name, and no second walk by name can be led
// elsewhere meanwhile. For the platform layer's own use.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "zeph/platform/failure.h"

namespace zeph::platform {

// True when an entry owned by `owner` in the directory that `dir` describes
// may be followed (a link) or written (a file): always, unless the directory
// is sticky and users other than its owner may write it (group or world),
// in which case only an entry of the process's user or of the directory's
// owner may.
[[nodiscard]] bool trusted_in(const struct stat& dir, uid_t owner);

class WrittenPath {
 public:
  WrittenPath() = default;
  ~WrittenPath();
  WrittenPath(WrittenPath&& other) noexcept;
  WrittenPath& operator=(WrittenPath&& other) noexcept;
  WrittenPath(const WrittenPath&) = delete;
  WrittenPath& operator=(const WrittenPath&) = delete;

  // Walks the host path `host` ("" is missing; relative to the current
  // directory unless it starts with '/') to the directory that holds its
  // last name. Each symbolic link on the way is followed only when
  // trusted_in its own directory, then read and its target walked in its
  // place: from "/" when absolute, else from the link's directory; ".." is
  // the parent of the directory reached, never a lexical step back. With
  // `follow_last` a link in the last name is followed too, link after link,
  // up to the first name that is no link or has no entry. A path that ends
  // in "/", "." or ".." ends at that directory itself, named ".". False,
  // nothing held, with refusal() telling why (errno set too): a link that
  // is not trusted (Cause::planted_link, EACCES, the path of that very
  // link), more than 40 links (ELOOP), a directory on the way that is
  // missing, no directory or closed to this process (its errno; these name
  // the whole path as reached, `host` itself when no link was followed).
  [[nodiscard]] bool walk(const std::string& host, bool follow_last);

  // The directory reached (an O_PATH descriptor above 2), -1 before a walk.
  [[nodiscard]] int dir() const { return dir_fd_; }
  // The last name in it.
  [[nodiscard]] const std::string& name() const { return name_; }
  // The host path of that entry as the walk reached it, for causes.
  [[nodiscard]] const std::string& shown() const { return shown_; }
  // The host path of the directory ("" for the current one).
  [[nodiscard]] const std::string& shown_dir() const { return shown_dir_; }
  // Why the last walk failed.
  [[nodiscard]] const Failure& refusal() const { return refusal_; }

  // The entry itself, a link not followed (fstatat); false with errno.
  [[nodiscard]] bool look(struct stat& entry) const;
  // The directory reached (fstat); false with errno.
  [[nodiscard]] bool look_at_directory(struct stat& dir) const;
  // Whether an entry of `owner` in the directory reached is trusted_in it;
  // false also when the directory cannot be looked at.
  [[nodiscard]] bool trusts(uid_t owner) const;
  // The host path of `name` beside the entry, for causes.
  [[nodiscard]] std::string shown_beside(const std::string& name) const;
  // Syncs the directory reached, so that the entries made or renamed in it
  // last reach the disk; false with errno. A file system that cannot sync a
  // directory (EINVAL) is no failure. A directory this process may write and
  // search but not read cannot be opened to be synced; given `entry_fd`, an
  // open file of that directory, the file system holding both is synced
  // instead. Counts as a directory sync for fault injection.
  [[nodiscard]] bool sync_directory(int entry_fd = -1) const;
  // The directory reached, opened for reading its entries (a descriptor
  // above 2); -1 with errno.
  [[nodiscard]] int open_listing() const;

 private:
  bool start(bool absolute);
  void enter(int fd, const std::string& name);
  bool refuse(Cause cause, int error, std::string path);
  void close_directory();

  int dir_fd_ = -1;
  std::string name_;
  std::string shown_;
  std::string shown_dir_;
  Failure refusal_;
};

}  // namespace zeph::platform
