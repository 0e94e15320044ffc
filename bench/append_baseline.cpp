// The floors of a conversion: COUNT synchronous 2 KiB appends to FILE with
// nothing else around them.
//   append_baseline FILE COUNT            one write and one fsync each
//   append_baseline FILE COUNT locked     also the member file's exclusive
//                                         lock (flock) taken and released
//                                         around each: an append that may
//                                         share the file
//   append_baseline FILE COUNT checked    the five calls an append to a
//                                         shared file cannot do without:
//                                         the lock, a stat of the path (the
//                                         name still leads to the file, and
//                                         its length), the positioned write
//                                         at that length, the fsync, the
//                                         unlock. FILE must be absolute: the
//                                         path the run it is set against
//                                         stats, so that both look up the
//                                         same components.
// Exit status 0 when every append reached the disk, 1 otherwise.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

enum class Kind { plain, locked, checked };

bool append_plain(int fd, const unsigned char* record, std::size_t size) {
  return ::write(fd, record, size) == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
}

bool append_locked(int fd, const unsigned char* record, std::size_t size) {
  return ::flock(fd, LOCK_EX) == 0 && append_plain(fd, record, size) && ::flock(fd, LOCK_UN) == 0;
}

bool append_checked(int fd, const char* path, const struct stat& opened,
                    const unsigned char* record, std::size_t size) {
  struct stat now {};
  return ::flock(fd, LOCK_EX) == 0 && ::stat(path, &now) == 0 && now.st_dev == opened.st_dev &&
         now.st_ino == opened.st_ino &&
         ::pwrite(fd, record, size, now.st_size) == static_cast<ssize_t>(size) &&
         ::fsync(fd) == 0 && ::flock(fd, LOCK_UN) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Kind kind = Kind::plain;
  if (argc == 4 && std::string_view(argv[3]) == "locked") kind = Kind::locked;
  if (argc == 4 && std::string_view(argv[3]) == "checked") kind = Kind::checked;
  if ((argc != 3 && (argc != 4 || kind == Kind::plain)) ||
      (kind == Kind::checked && argv[1][0] != '/')) {
    std::fputs("usage: append_baseline FILE COUNT [locked|checked] (checked: FILE absolute)\n",
               stderr);
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  const int fd = ::open(argv[1], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct stat opened {};
  if (fd < 0 || count < 0 || ::fstat(fd, &opened) != 0) {
    std::perror("append_baseline");
    return 1;
  }
  std::array<unsigned char, 2048> record;
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 7);
  for (long i = 0; i < count; ++i) {
    record[0] = static_cast<unsigned char>(i);
    bool ok = false;
    switch (kind) {
      case Kind::plain:
        ok = append_plain(fd, record.data(), record.size());
        break;
      case Kind::locked:
        ok = append_locked(fd, record.data(), record.size());
        break;
      case Kind::checked:
        ok = append_checked(fd, argv[1], opened, record.data(), record.size());
        break;
    }
    if (!ok) {
      std::perror("append_baseline");
      return 1;
    }
  }
  if (::close(fd) != 0) {
    std::perror("append_baseline");
    return 1;
  }
  return 0;
}
