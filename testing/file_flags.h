// Test helper: the append-only and immutable flags of files and directories
// (what chattr +a and +i set), put on for a test and taken off again by a
// guard, so that a failing assertion never leaves a file or directory that
// nobody can change or remove. Setting them needs the superuser and a file
// system that keeps them (ext4 does; tmpfs may not): `file_flags_skip_reason`
// says why a test cannot use them.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zeph::testing {

enum class FileFlag : int { append_only = FS_APPEND_FL, immutable = FS_IMMUTABLE_FL };

namespace file_flags_detail {

// Puts `on` on and `off` off the flags of `path` (never through a link);
// 0, or the errno.
inline int change_flags(const std::string& path, int on, int off) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = (flags | on) & ~off;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace file_flags_detail

// Empty when the flags can be set on files in the directory `dir`: tried on
// a file made there and removed again.
inline std::string file_flags_skip_reason(const std::string& dir) {
  if (::geteuid() != 0) return "setting the append-only flag needs the superuser";
  const std::string probe = dir + "/flags-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot make " + probe + ": " + std::strerror(errno);
  ::close(fd);
  const int on = static_cast<int>(FileFlag::append_only);
  const int error = file_flags_detail::change_flags(probe, on, 0);
  (void)file_flags_detail::change_flags(probe, 0, on);
  ::unlink(probe.c_str());
  if (error == 0) return "";
  return "the file system of " + dir + " keeps no append-only flag: " + std::strerror(error);
}

// The flags this guard put on, taken off again at its end (or at clear()).
class ScopedFileFlags {
 public:
  ScopedFileFlags() = default;
  ~ScopedFileFlags() { clear(); }
  ScopedFileFlags(const ScopedFileFlags&) = delete;
  ScopedFileFlags& operator=(const ScopedFileFlags&) = delete;

  // Puts `flag` on `path`; false, with nothing put on, when that fails.
  [[nodiscard]] bool add(const std::string& path, FileFlag flag) {
    // Kept first, so that a flag the failing call did set after all goes too.
    paths_.push_back(path);
    return file_flags_detail::change_flags(path, static_cast<int>(flag), 0) == 0;
  }
  // Takes both flags off every path given to add, the last first.
  void clear() {
    constexpr int kBoth = FS_APPEND_FL | FS_IMMUTABLE_FL;
    for (auto at = paths_.rbegin(); at != paths_.rend(); ++at) {
      (void)file_flags_detail::change_flags(*at, 0, kBoth);
    }
    paths_.clear();
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace zeph::testing
