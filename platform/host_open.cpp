#include "platform/host_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fault.h"

namespace zeph::platform {
namespace {

constexpr int kFirstFreeDescriptor = 3;

// A placeholder can be neither read nor written. Without O_PATH, a directory
// opened for reading still refuses both (EISDIR, EBADF).
#ifdef O_PATH
constexpr int kPlaceholderFlags = O_PATH | O_CLOEXEC;
#else
constexpr int kPlaceholderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Set once the standard descriptors have all been found open or filled.
std::atomic<bool> standard_descriptors_held{false};
// Which of 0, 1 and 2 hold a placeholder put there by this process.
std::atomic<unsigned> placeholders{0};

// Fills each closed one of 0, 1 and 2 with a placeholder on "/": open(2)
// gives the lowest free number, so each open takes the lowest gap until one
// lands above 2, which is closed again. Nothing that is open is touched, so a
// descriptor another thread has just been given keeps its number (a dup2 onto
// 0-2 could close it). Several threads may do this at once: each only fills
// gaps.
bool place_standard_placeholders() {
  for (;;) {
    int fd;
    do {
      fd = ::open("/", kPlaceholderFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    if (fd >= kFirstFreeDescriptor) {
      ::close(fd);
      return true;
    }
    placeholders.fetch_or(1u << fd);
  }
}

}  // namespace

void hold_standard_descriptors() {
  if (standard_descriptors_held.load(std::memory_order_acquire)) return;
  const int saved = errno;
  // One that cannot be filled now (no descriptor left) is tried again at the
  // next open.
  if (place_standard_placeholders()) standard_descriptors_held.store(true);
  errno = saved;
}

bool is_standard_placeholder(int fd) {
  if (fd < 0 || fd >= kFirstFreeDescriptor || (placeholders.load() & (1u << fd)) == 0) {
    return false;
  }
  // The host may have closed it and opened something else on that number.
  struct stat mine {};
  struct stat root {};
  const int flags = ::fcntl(fd, F_GETFL);
#ifdef O_PATH
  if (flags < 0 || (flags & O_PATH) == 0) return false;
#else
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) return false;
#endif
  return ::fstat(fd, &mine) == 0 && ::stat("/", &root) == 0 && same_file(mine, root);
}

void forget_standard_placeholder(int fd) {
  if (fd >= 0 && fd < kFirstFreeDescriptor) placeholders.fetch_and(~(1u << fd));
}

int above_standard_descriptors(int fd) {
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

int open_host_file(const char* host, int flags, mode_t mode) {
  return open_host_file_at(AT_FDCWD, host, flags, mode);
}

int open_host_file_at(int dir_fd, const char* name, int flags, mode_t mode) {
  hold_standard_descriptors();
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int moved = above_standard_descriptors(fd);
  // A file this call created but cannot hand out is not left behind.
  if (moved < 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    const int saved = errno;
    ::unlinkat(dir_fd, name, 0);
    errno = saved;
  }
  return moved;
}

Failure entry_refusal(const struct stat& entry, bool trusted) {
  if (S_ISDIR(entry.st_mode)) return Failure{.cause = Cause::system, .error = EISDIR};
  if (!S_ISREG(entry.st_mode)) return Failure{.cause = Cause::not_regular};
  if (!trusted) return Failure{.cause = Cause::planted_file};
  return Failure{};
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

}  // namespace zeph::platform
