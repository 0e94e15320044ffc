#include "zeph/platform/host_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "zeph/platform/fault.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

constexpr int kFirstFreeDescriptor = 3;
constexpr int kMaxLinks = 40;

// The text of the link `host`; false when it cannot be read.
bool read_link(const std::string& host, std::string& out) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(host.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      out.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

int above_standard_descriptors(int fd) {
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

int open_host_file(const char* host, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(host, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int moved = above_standard_descriptors(fd);
  // A file this call created but cannot hand out is not left behind.
  if (moved < 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    const int saved = errno;
    ::unlink(host);
    errno = saved;
  }
  return moved;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// flock measured cheaper than an open-file-description lock here, and it
// has the same scope: the open file, not the process.
int lock_descriptor(int fd, int operation) {
  if (fd < 0) return EBADF;
  if (fault_now(operation == LOCK_UN ? FileOp::unlock : FileOp::lock)) return errno;
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

bool trusted_entry(const std::string& dir, uid_t owner) {
  struct stat st {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return false;
  const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !shared || owner == ::geteuid() || owner == st.st_uid;
}

bool resolve_written_path(const std::string& host, std::string& out, Cause* refused) {
  std::string path = host;
  for (int link = 0; link < kMaxLinks; ++link) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = path;
      return true;
    }
    const std::string dir = host_directory_of(path);
    std::string target;
    if (!trusted_entry(dir, st.st_uid)) {
      if (refused != nullptr) *refused = Cause::planted_link;
      errno = EACCES;
      return false;
    }
    if (!read_link(path, target)) return false;
    // A relative target is read from the link's own directory.
    const bool relative = !target.empty() && target[0] != '/' && !dir.empty();
    path = relative ? (dir == "/" ? "/" : dir + "/") + target : target;
  }
  errno = ELOOP;
  return false;
}

}  // namespace zeph::platform
