#include "platform/file_swap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/fault.h"
#include "platform/host_open.h"
#include "platform/walk.h"
#include "zeph/platform/access_check.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

constexpr int kNameAttempts = 8;
constexpr int kLookAttempts = 3;

// A name beside `name`, in its directory, for the file on its way in or
// out. It is created exclusively; the counter and the process id keep the
// names of one process and of concurrent ones apart.
std::string name_beside(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".swap-%ld-%u", static_cast<long>(::getpid()),
                counter.fetch_add(1));
  return name + suffix;
}

// Whether the entry `name` of the directory `dir_fd` (a link not followed)
// is the file `st` describes.
bool entry_is_file(int dir_fd, const std::string& name, const struct stat& st) {
  struct stat now {};
  return ::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st);
}

// The mode, owner and group of the regular file `old`, where the process
// may give them: the group where it belongs to it (root always), the owner
// for root. Permission bits only, never set-user-ID, set-group-ID or
// sticky. A group that cannot be kept takes its bits along: they would
// otherwise open the file to the process's own group.
void take_rights_of(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 0777;
  const bool superuser = ::geteuid() == 0;
  const bool kept = superuser ? ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                                    ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0
                              : ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  if (!kept) mode &= 0700;
  // Should this fail, the file keeps the 0600 it was created with: the
  // private side, never more open than the old one.
  ::fchmod(fd, mode);
}

// Creates the new file under the name `temp` of the directory `dir_fd`,
// private and exclusively locked before anything can know its name matters;
// -1 with errno.
int create_locked(int dir_fd, const std::string& temp) {
  const int fd =
      open_host_file_at(dir_fd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (const int error = lock_descriptor(fd, LOCK_EX); error != 0) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The exchange of two entries of the directory `dir_fd`, counted as a
// rename for fault injection.
bool exchange_entries(int dir_fd, const std::string& a, const std::string& b) {
  if (fault_now(FileOp::rename)) return false;
  return ::renameat2(dir_fd, a.c_str(), dir_fd, b.c_str(), RENAME_EXCHANGE) == 0;
}

// The errors of a file system that cannot exchange two entries.
bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// A directory that cannot be synced at all (EINVAL) is no failure; one that
// cannot be opened to be synced is synced through `entry_fd`, a file in it.
bool directory_synced(const WrittenPath& place, int entry_fd) {
  return place.sync_directory(entry_fd) || errno == EINVAL;
}

}  // namespace

FileSwap::~FileSwap() {
  forget();
}

void FileSwap::forget() {
  if (old_fd_ >= 0) ::close(old_fd_);  // gives up the old file's lock, if held
  old_fd_ = -1;
  new_fd_ = -1;
  place_ = WrittenPath{};
  target_.clear();
  aside_.clear();
  aside_name_.clear();
  checked_ = existed_ = exchanged_ = swapped_ = false;
}

bool FileSwap::same_as_old(const std::string& name) const {
  return entry_is_file(place_.dir(), name, old_);
}

bool FileSwap::check(const char* dos_path) {
  const FailureScope scope;
  if (dos_path == nullptr) return noted(Step::look, ENOENT, "");
  const std::string host = host_path(dos_path);
  return check(MappedPath{host.c_str()});
}

namespace {

bool noted_walk(const WrittenPath& place) {
  const Failure& why = place.refusal();
  return noted(Step::look, why.cause, why.error, why.path);
}

}  // namespace

bool FileSwap::check(MappedPath path) {
  const FailureScope scope;
  forget();
  const std::string host = path.host != nullptr ? path.host : "";
  if (host.empty()) return noted(Step::look, ENOENT, host);
  if (is_null_device(path)) return noted(Step::look, Cause::not_regular, 0, host);
  // A link to a regular file is kept, and the file it names replaced;
  // any other link is itself replaced.
  WrittenPath followed;
  if (!followed.walk(host, true)) return noted_walk(followed);
  struct stat st {};
  if (followed.look(st) && S_ISREG(st.st_mode)) {
    place_ = std::move(followed);
  } else if (!place_.walk(host, false)) {
    return noted_walk(place_);
  }
  target_ = place_.shown();
  const std::string& name = place_.name();
  for (int attempt = 0; attempt < kLookAttempts; ++attempt) {
    if (!place_.look(old_)) {
      if (errno != ENOENT) return noted(Step::look, errno, target_);
      existed_ = false;
      checked_ = true;
      return true;
    }
    existed_ = true;
    // A directory is never exchanged, with the open's cause for it.
    if (S_ISDIR(old_.st_mode)) {
      const Failure why = entry_refusal(old_);
      return noted(Step::open, why.cause, why.error, target_);
    }
    if (!may_remove_entry_at(place_)) return false;
    if (!S_ISREG(old_.st_mode)) {
      checked_ = true;
      return true;
    }
    // The lock is taken to know that it can be, and given up at once.
    old_fd_ = open_host_file_at(place_.dir(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (old_fd_ < 0) return noted(Step::open, errno, target_);
    struct stat opened {};
    if (::fstat(old_fd_, &opened) != 0) return noted(Step::look, errno, target_);
    if (same_file(opened, old_)) {
      if (const int error = lock_descriptor(old_fd_, LOCK_EX); error != 0) {
        return noted(Step::lock, error, target_);
      }
      if (const int error = lock_descriptor(old_fd_, LOCK_UN); error != 0) {
        return noted(Step::unlock, error, target_);
      }
      if (same_as_old(name)) {
        checked_ = true;
        return true;
      }
    }
    // Another file took the name between the looks: looked at again.
    ::close(old_fd_);
    old_fd_ = -1;
  }
  return noted(Step::look, Cause::exists, 0, target_);
}

File FileSwap::swap() {
  const FailureScope scope;
  if (!checked_ || swapped_) return File::failed_open(target_, EINVAL);
  if (fault_now(FileOp::open)) return File::failed_open(target_, errno);
  if (old_fd_ >= 0) {
    if (const int error = lock_descriptor(old_fd_, LOCK_EX); error != 0) {
      noted(Step::lock, error, target_);
      return File::failed_open(target_, error);
    }
  }
  // What check() found must still be there: anything put in place since
  // is kept whole.
  struct stat now {};
  const bool found = place_.look(now);
  if (found != existed_ || (found && !same_file(now, old_))) {
    if (old_fd_ >= 0) (void)lock_descriptor(old_fd_, LOCK_UN);
    return File::failed_open(target_, 0, Cause::exists);
  }
  std::string temp = name_beside(place_.name());
  int fd = create_locked(place_.dir(), temp);
  for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < kNameAttempts; ++attempt) {
    temp = name_beside(place_.name());
    fd = create_locked(place_.dir(), temp);
  }
  if (fd < 0) return File::failed_open(target_, errno);
  if (existed_ && S_ISREG(old_.st_mode)) take_rights_of(fd, old_);
  if (!swap_with(temp)) {
    const Failure why = last_failure();
    ::close(fd);
    if (old_fd_ >= 0) (void)lock_descriptor(old_fd_, LOCK_UN);
    return File::failed_open(target_, why.error, why ? why.cause : Cause::exists);
  }
  new_fd_ = fd;
  swapped_ = true;
  if (!directory_synced(place_, fd)) {
    const int error = errno;
    // Not durable: the old file goes back, while the new one is still ours.
    (void)put_back();
    ::close(fd);
    new_fd_ = -1;
    return File::failed_open(target_, error);
  }
  File file = File::adopt(fd, "r+b", target_);
  if (!file) {
    (void)put_back();
    new_fd_ = -1;
  }
  return file;
}

void FileSwap::keep_aside(const std::string& name, bool exchanged) {
  aside_name_ = name;
  aside_ = name.empty() ? std::string() : place_.shown_beside(name);
  exchanged_ = exchanged;
}

// Moves the new file from `temp` (a name beside the entry) into the entry's
// place; false, noted, with `temp` gone and the entry as it was.
bool FileSwap::swap_with(const std::string& temp) {
  const int dir = place_.dir();
  const char* name = place_.name().c_str();
  if (!existed_) {
    // Nothing to keep: a link never replaces an entry made meanwhile.
    const bool linked = ::linkat(dir, temp.c_str(), dir, name, 0) == 0;
    const int error = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    if (!linked)
      return error == EEXIST ? noted(Step::rename, Cause::exists, 0, target_)
                             : noted(Step::rename, error, target_);
    return true;
  }
  if (exchange_entries(dir, temp, place_.name())) {
    keep_aside(temp, true);
    if (same_as_old(aside_name_)) return true;
    // Another file had taken the old one's place: it goes back, whole.
    if (!exchange_entries(dir, aside_name_, place_.name())) {
      // The other file stays under the name beside the new one: not lost.
      return noted(Step::rename, errno, target_);
    }
    ::unlinkat(dir, temp.c_str(), 0);
    keep_aside("", false);
    return noted(Step::rename, Cause::exists, 0, target_);
  }
  const int error = errno;
  if (exchange_unsupported(error) && link_then_rename(temp)) return true;
  ::unlinkat(dir, temp.c_str(), 0);
  return exchange_unsupported(error) ? false : noted(Step::rename, error, target_);
}

// Where entries cannot be exchanged: the old file is linked to a name beside
// it first, so that put_back() can rename it back, then the new file is
// renamed over the entry.
bool FileSwap::link_then_rename(const std::string& temp) {
  const int dir = place_.dir();
  const char* name = place_.name().c_str();
  std::string aside = name_beside(place_.name());
  bool linked = false;
  for (int attempt = 0; attempt < kNameAttempts && !linked; ++attempt) {
    linked = ::linkat(dir, name, dir, aside.c_str(), 0) == 0;
    if (!linked && errno != EEXIST) return noted(Step::rename, errno, target_);
    if (!linked) aside = name_beside(place_.name());
  }
  if (!linked) return noted(Step::rename, EEXIST, target_);
  if (!same_as_old(aside)) {
    ::unlinkat(dir, aside.c_str(), 0);
    return noted(Step::rename, Cause::exists, 0, target_);
  }
  if (fault_now(FileOp::rename) || ::renameat(dir, temp.c_str(), dir, name) != 0) {
    const int error = errno;
    ::unlinkat(dir, aside.c_str(), 0);
    return noted(Step::rename, error, target_);
  }
  keep_aside(aside, false);
  return true;
}

void FileSwap::settle() {
  if (swapped_ && !aside_name_.empty() && same_as_old(aside_name_)) {
    ::unlinkat(place_.dir(), aside_name_.c_str(), 0);
  }
  forget();
}

bool FileSwap::put_back() {
  const FailureScope scope;
  if (!swapped_) return true;
  const int dir = place_.dir();
  const std::string& name = place_.name();
  struct stat mine {};
  const bool known = new_fd_ >= 0 && ::fstat(new_fd_, &mine) == 0;
  bool back = true;
  if (!existed_) {
    // Only the new file itself goes, never an entry made since.
    if (known && entry_is_file(dir, name, mine)) back = ::unlinkat(dir, name.c_str(), 0) == 0;
  } else if (exchanged_) {
    back = exchange_entries(dir, aside_name_, name);
    if (back && known && entry_is_file(dir, aside_name_, mine)) {
      ::unlinkat(dir, aside_name_.c_str(), 0);
    }
  } else {
    back = ::renameat(dir, aside_name_.c_str(), dir, name.c_str()) == 0;
  }
  // The operator looks for the old file under the name it stays under.
  if (!back) return noted(Step::rename, errno, existed_ ? aside_ : target_);
  (void)directory_synced(place_, old_fd_ >= 0 ? old_fd_ : new_fd_);
  forget();
  return true;
}

}  // namespace zeph::platform
