#include "platform/walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/host_open.h"

namespace zeph::platform {
namespace {

constexpr int kMaxLinks = 40;
// A name opened so is looked at, never followed nor opened for real: a link
// gives the link itself, a FIFO never blocks, a file needs no access right.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW;

std::string joined(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path = dir;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Puts the names of `path` on the stack `pending` (the next one last), empty
// ones left out; a path that ends in '/' ends in ".", the directory itself.
void push_names(std::vector<std::string>& pending, std::string_view path) {
  if (!path.empty() && path.back() == '/') pending.emplace_back(".");
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > begin) pending.emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

// The path `shown` reached so far, with the names still `pending` after it.
std::string with_pending(std::string shown, const std::vector<std::string>& pending) {
  for (auto name = pending.rbegin(); name != pending.rend(); ++name) {
    shown = joined(shown, *name);
  }
  return shown;
}

// The text of the link that the O_PATH descriptor `fd` holds.
bool read_link(int fd, std::string& out) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      out.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

bool trusted_in(const struct stat& dir, uid_t owner) {
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !shared || owner == ::geteuid() || owner == dir.st_uid;
}

WrittenPath::~WrittenPath() {
  close_directory();
}

WrittenPath::WrittenPath(WrittenPath&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)),
      shown_dir_(std::move(other.shown_dir_)),
      refusal_(std::move(other.refusal_)) {}

WrittenPath& WrittenPath::operator=(WrittenPath&& other) noexcept {
  if (this != &other) {
    close_directory();
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    name_ = std::move(other.name_);
    shown_ = std::move(other.shown_);
    shown_dir_ = std::move(other.shown_dir_);
    refusal_ = std::move(other.refusal_);
  }
  return *this;
}

void WrittenPath::close_directory() {
  if (dir_fd_ >= 0) {
    const int saved = errno;
    ::close(dir_fd_);
    errno = saved;
  }
  dir_fd_ = -1;
}

bool WrittenPath::refuse(Cause cause, int error, std::string path) {
  close_directory();
  name_.clear();
  shown_.clear();
  refusal_ = Failure{cause, cause == Cause::system ? error : 0, std::move(path), Step::none};
  errno = error;
  return false;
}

bool WrittenPath::start(bool absolute) {
  shown_dir_ = absolute ? "/" : "";
  const int fd = open_host_file(absolute ? "/" : ".", O_PATH | O_DIRECTORY);
  if (fd < 0) return false;  // noted by the caller, under the whole path
  close_directory();
  dir_fd_ = fd;
  return true;
}

// Makes the directory `fd`, reached by `name`, the one walked from.
void WrittenPath::enter(int fd, const std::string& name) {
  close_directory();
  dir_fd_ = fd;
  shown_dir_ = joined(shown_dir_, name);
}

bool WrittenPath::walk(const std::string& host, bool follow_last) {
  close_directory();
  refusal_ = Failure{};
  if (host.empty()) return refuse(Cause::system, ENOENT, host);
  if (!start(host.front() == '/')) return refuse(Cause::system, errno, host);
  std::vector<std::string> pending;
  push_names(pending, host);
  if (pending.empty()) pending.emplace_back(".");  // "/" itself
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    const bool last = pending.empty();
    if (name == "." && !last) {
      shown_dir_ = joined(shown_dir_, name);
      continue;
    }
    const std::string shown = joined(shown_dir_, name);
    if (last && name != "." && name != ".." && !follow_last) {
      name_ = std::move(name);
      shown_ = shown;
      return true;
    }
    const int fd = name == "." ? -1 : open_host_file_at(dir_fd_, name.c_str(), kStepFlags);
    if (fd < 0 && name != ".") {
      // A last name that has no entry yet is where a new file goes.
      if (last && errno == ENOENT) {
        name_ = std::move(name);
        shown_ = shown;
        return true;
      }
      return refuse(Cause::system, errno, with_pending(shown, pending));
    }
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return refuse(Cause::system, error, with_pending(shown, pending));
    }
    if (fd >= 0 && S_ISLNK(st.st_mode)) {
      std::string target;
      int error = 0;
      Cause cause = Cause::system;
      if (++links > kMaxLinks) {
        error = ELOOP;
      } else if (!trusts(st.st_uid)) {
        cause = Cause::planted_link;
        error = EACCES;
      } else if (!read_link(fd, target)) {
        error = errno;
      } else if (target.empty()) {
        error = ENOENT;
      }
      ::close(fd);
      // A refused link is named itself; any other failure by the whole path.
      if (error != 0) {
        return refuse(cause, error, cause == Cause::system ? with_pending(shown, pending) : shown);
      }
      if (target.front() == '/' && !start(true)) {
        return refuse(Cause::system, errno, with_pending(target, pending));
      }
      push_names(pending, target);
      if (pending.empty()) pending.emplace_back(".");
      continue;
    }
    if (last && name != "." && name != "..") {
      ::close(fd);  // the entry itself, no link: written by its name
      name_ = std::move(name);
      shown_ = shown;
      return true;
    }
    if (fd >= 0 && !S_ISDIR(st.st_mode)) {
      ::close(fd);
      return refuse(Cause::system, ENOTDIR, with_pending(shown, pending));
    }
    if (fd >= 0) enter(fd, name);
    if (last) {
      name_ = ".";
      shown_ = shown_dir_.empty() ? "." : shown_dir_;
      return true;
    }
  }
  return refuse(Cause::system, ENOENT, host);  // not reached: the last name ends the walk
}

bool WrittenPath::look(struct stat& entry) const {
  if (dir_fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::fstatat(dir_fd_, name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
}

bool WrittenPath::look_at_directory(struct stat& dir) const {
  if (dir_fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::fstat(dir_fd_, &dir) == 0;
}

bool WrittenPath::trusts(uid_t owner) const {
  struct stat dir {};
  return look_at_directory(dir) && trusted_in(dir, owner);
}

std::string WrittenPath::shown_beside(const std::string& name) const {
  return joined(shown_dir_, name);
}

namespace {

// Syncs the file system that holds the open file `entry_fd`, and with it
// the directory entries made there; false with errno.
bool sync_file_system(int entry_fd) {
  if (fault_now(FileOp::directory_sync)) return false;
#if defined(__linux__)
  return ::syncfs(entry_fd) == 0;
#else
  (void)entry_fd;
  errno = EACCES;
  return false;
#endif
}

}  // namespace

bool WrittenPath::sync_directory(int entry_fd) const {
  const int fd = open_listing();
  if (fd < 0) return errno == EACCES && entry_fd >= 0 && sync_file_system(entry_fd);
  // An armed fault stands in for the sync's own result. EINVAL: this file
  // system cannot sync a directory, and needs no sync for its entries to
  // last.
  const bool synced = (!fault_now(FileOp::directory_sync) && ::fsync(fd) == 0) || errno == EINVAL;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

int WrittenPath::open_listing() const {
  if (dir_fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return open_host_file_at(dir_fd_, ".", O_RDONLY | O_DIRECTORY);
}

}  // namespace zeph::platform
