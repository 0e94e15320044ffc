#include "zeph/platform/file_name.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "zeph/platform/fault.h"
#include "zeph/platform/host_open.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

bool lock_exclusive(int fd) {
  return lock_descriptor(fd, LOCK_EX) == 0;
}

// The entry a new file is put in place of. A regular file is held open
// with its exclusive lock from before it is looked at for the last time
// until it is gone, so no writer is between finding its length and its
// commit when it goes.
struct OldEntry {
  OldEntry() = default;
  ~OldEntry() {
    if (fd >= 0) ::close(fd);
  }
  OldEntry(const OldEntry&) = delete;
  OldEntry& operator=(const OldEntry&) = delete;

  bool exists = false;
  struct stat st {};
  int fd = -1;
};

// Opens the regular file `old` looked at and takes its lock, waiting for
// any holder; true when the name still leads to it afterwards.
bool lock_regular_entry(const std::string& host, OldEntry& old) {
  old.fd = open_host_file(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (old.fd < 0) return false;
  struct stat opened {};
  struct stat now {};
  // EAGAIN: another file took the name meanwhile; any other errno is the
  // failing call's own.
  int error = EAGAIN;
  if (::fstat(old.fd, &opened) != 0) {
    error = errno;
  } else if (!same_file(opened, old.st)) {
    // looked at again
  } else if (!lock_exclusive(old.fd)) {
    error = errno;
  } else if (::lstat(host.c_str(), &now) == 0 && same_file(now, old.st)) {
    return true;
  }
  ::close(old.fd);
  old.fd = -1;
  errno = error;
  return false;
}

// Looks at the entry `host` and holds it as `old`. False for a directory, a
// look that fails otherwise than for a missing entry, and a regular file
// that cannot be opened for its lock (EACCES, EMFILE, ...): that one stays.
bool hold_old_entry(const std::string& host, OldEntry& old) {
  // A file swapped in between the look and the lock is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::lstat(host.c_str(), &old.st) != 0) {
      old.exists = false;
      return errno == ENOENT;
    }
    old.exists = true;
    if (S_ISDIR(old.st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISREG(old.st.st_mode)) return true;
    if (lock_regular_entry(host, old)) return true;
    if (errno != EAGAIN) return false;
  }
  return false;
}

// A name beside `host` for the new file until it takes `host`'s place. It
// is created exclusively; the counter and the process id keep the names of
// one process and of concurrent ones apart.
std::string temporary_beside(const std::string& host) {
  static std::atomic<unsigned> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".new-%ld-%u", static_cast<long>(::getpid()),
                counter.fetch_add(1));
  return host + suffix;
}

// The mode, owner and group of the file that `old` was, where the process
// may give them: the group where it belongs to it (root always), the owner
// for root. Permission bits only, never set-user-ID, set-group-ID or
// sticky. A group that cannot be kept takes its bits along: they would
// otherwise open the file to the process's own group.
void take_rights_of(int fd, const OldEntry& old) {
  if (!old.exists || !S_ISREG(old.st.st_mode)) return;
  mode_t mode = old.st.st_mode & 0777;
  const bool superuser = ::geteuid() == 0;
  const bool kept = superuser ? ::fchown(fd, old.st.st_uid, old.st.st_gid) == 0 ||
                                    ::fchown(fd, static_cast<uid_t>(-1), old.st.st_gid) == 0
                              : ::fchown(fd, static_cast<uid_t>(-1), old.st.st_gid) == 0;
  if (!kept) mode &= 0700;
  // Should this fail, the file keeps the 0600 it was created with: the
  // private side, never more open than the old one.
  ::fchmod(fd, mode);
}

// Creates the new file under a temporary name, private and exclusively
// locked before anything can know its name matters; -1 on failure.
int create_locked(const std::string& temp, const OldEntry& old) {
  const int fd = open_host_file(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (!lock_exclusive(fd)) {
    ::unlink(temp.c_str());
    ::close(fd);
    return -1;
  }
  take_rights_of(fd, old);
  return fd;
}

// Moves the new file from `temp` to `host`: over the old entry in one
// rename, or, where there was none, by a link that never replaces an entry
// made since. False, `temp` removed, on failure.
bool move_into_place(const std::string& temp, const std::string& host, const OldEntry& old) {
  const bool moved = old.exists ? ::rename(temp.c_str(), host.c_str()) == 0
                                : ::link(temp.c_str(), host.c_str()) == 0;
  if (!moved || !old.exists) ::unlink(temp.c_str());
  return moved;
}

std::string_view last_component(std::string_view host) {
  const std::size_t slash = host.find_last_of('/');
  return slash == std::string_view::npos ? host : host.substr(slash + 1);
}

// A directory that cannot be synced at all (EINVAL) is no failure.
bool directory_synced(const std::string& host) {
  return sync_host_directory(host_directory_of(host)) || errno == EINVAL;
}

}  // namespace

bool FileName::bind(const char* dos_path, const File& file) {
  if (dos_path == nullptr) {
    clear();
    return false;
  }
  const std::string host = host_path(dos_path);
  return bind(MappedPath{host.c_str()}, file);
}

bool FileName::bind(MappedPath path, const File& file) {
  clear();
  struct stat st {};
  if (path.host == nullptr || !file || ::fstat(file.descriptor(), &st) != 0) return false;
  host_ = path.host;
  if (host_.empty()) return false;
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  bound_ = true;
  return true;
}

void FileName::clear() {
  host_.clear();
  bound_ = false;
}

bool FileName::status(FileStatus& out) const {
  const FailureScope scope;
  if (!bound_) return noted(Step::look, Cause::system, EBADF, host_);
  if (fault_now(FileOp::seek)) return noted(Step::look, Cause::system, errno, host_);
  struct stat st {};
  if (::stat(host_.c_str(), &st) != 0) {
    // A name that leads nowhere any more: the file was deleted or renamed.
    return errno == ENOENT || errno == ENOTDIR ? noted(Step::look, Cause::deleted, 0, host_)
                                               : noted(Step::look, Cause::system, errno, host_);
  }
  if (static_cast<std::uint64_t>(st.st_dev) != device_ ||
      static_cast<std::uint64_t>(st.st_ino) != inode_) {
    return noted(Step::look, Cause::deleted, 0, host_);
  }
  out.size = static_cast<std::int64_t>(st.st_size);
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  out.regular = S_ISREG(st.st_mode);
  return true;
}

bool FileName::reopen(File& file) const {
  const FailureScope scope;
  if (!bound_ || !file) return noted(Step::open, Cause::system, EBADF, host_);
  if (fault_now(FileOp::open)) return noted(Step::open, Cause::system, errno, host_);
  const int fd = open_host_file(host_.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    return errno == ENOENT ? noted(Step::open, Cause::deleted, 0, host_)
                           : noted(Step::open, Cause::system, errno, host_);
  }
  struct stat st {};
  bool moved = false;
  if (::fstat(fd, &st) != 0) {
    noted(Step::open, Cause::system, errno, host_);
  } else if (static_cast<std::uint64_t>(st.st_dev) != device_ ||
             static_cast<std::uint64_t>(st.st_ino) != inode_) {
    noted(Step::open, Cause::deleted, 0, host_);
  } else if (::fcntl(fd, F_SETFL, 0) != 0 ||
             // dup3 closes the inherited description for this process alone
             // and puts the new one on its descriptor number in the same step.
             ::dup3(fd, file.descriptor(), O_CLOEXEC) != file.descriptor()) {
    noted(Step::open, Cause::system, errno, host_);
  } else {
    moved = true;
  }
  ::close(fd);
  return moved;
}

bool FileName::remove() const {
  const FailureScope scope;
  FileStatus ignored;
  if (!status(ignored)) return false;
  return ::unlink(host_.c_str()) == 0 || noted(Step::remove, Cause::system, errno, host_);
}

File File::create_in_place_of(const char* dos_path) {
  const FailureScope scope;
  if (dos_path == nullptr) return failed_open("", ENOENT);
  const std::string host = host_path(dos_path);
  return create_in_place_of(MappedPath{host.c_str()});
}

File File::create_in_place_of(MappedPath path) {
  const FailureScope scope;
  const std::string host = path.host != nullptr ? path.host : "";
  if (host.empty()) return failed_open(host, ENOENT);
  if (fault_now(FileOp::open)) return failed_open(host, errno);
  if (is_null_device(path)) return failed_open(host, 0, Cause::not_regular);
  OldEntry old;
  if (!hold_old_entry(host, old)) return failed_open(host, errno);
  // A name left by a process of the same id that was killed is passed over.
  std::string temp = temporary_beside(host);
  int fd = create_locked(temp, old);
  for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < 8; ++attempt) {
    temp = temporary_beside(host);
    fd = create_locked(temp, old);
  }
  if (fd < 0) return failed_open(host, errno);
  if (!move_into_place(temp, host, old)) {
    const int error = errno;
    ::close(fd);
    return failed_open(host, error);
  }
  if (!directory_synced(host)) {
    const int error = errno;
    // Not durable: taken out again, under its lock, while it is still ours.
    struct stat now {};
    struct stat mine {};
    if (::lstat(host.c_str(), &now) == 0 && ::fstat(fd, &mine) == 0 && same_file(now, mine)) {
      ::unlink(host.c_str());
    }
    ::close(fd);
    return failed_open(host, error);
  }
  return adopt(fd, "r+b", host);
}

bool entry_is(const char* dos_path, const File& file) {
  const std::string host = host_path(dos_path);
  struct stat entry {};
  struct stat open {};
  return !host.empty() && file && ::lstat(host.c_str(), &entry) == 0 &&
         ::fstat(file.descriptor(), &open) == 0 && same_file(entry, open);
}

bool same_entry(const char* dos_a, const char* dos_b) {
  const std::string b = host_path(dos_b);
  return same_entry(dos_a, MappedPath{b.c_str()});
}

bool same_entry(const char* dos_a, MappedPath path_b) {
  const std::string a = host_path(dos_a);
  const std::string b = path_b.host != nullptr ? path_b.host : "";
  if (a.empty() || b.empty()) return false;
  struct stat entry_a {};
  struct stat entry_b {};
  struct stat dir_a {};
  struct stat dir_b {};
  const std::string in_a = host_directory_of(a);
  const std::string in_b = host_directory_of(b);
  if (last_component(a) != last_component(b)) return false;
  return ::lstat(a.c_str(), &entry_a) == 0 && ::lstat(b.c_str(), &entry_b) == 0 &&
         same_file(entry_a, entry_b) && ::stat(in_a.empty() ? "." : in_a.c_str(), &dir_a) == 0 &&
         ::stat(in_b.empty() ? "." : in_b.c_str(), &dir_b) == 0 && same_file(dir_a, dir_b);
}

}  // namespace zeph::platform
