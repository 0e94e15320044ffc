// The floor of a conversion: COUNT synchronous 2 KiB appends to FILE, each one
// write and one fsync, with nothing else around them. With "locked", each
// append also takes and releases the exclusive lock the member file takes
// (flock), which is the floor of an append that may share the file.
//   append_baseline FILE COUNT [locked]
// Exit status 0 when every append reached the disk, 1 otherwise.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  const bool locked = argc == 4 && std::string_view(argv[3]) == "locked";
  if (argc != 3 && !locked) {
    std::fputs("usage: append_baseline FILE COUNT [locked]\n", stderr);
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || count < 0) {
    std::perror("append_baseline");
    return 1;
  }
  std::array<unsigned char, 2048> record;
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 7);
  for (long i = 0; i < count; ++i) {
    record[0] = static_cast<unsigned char>(i);
    if ((locked && ::flock(fd, LOCK_EX) != 0) ||
        ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
        ::fsync(fd) != 0 || (locked && ::flock(fd, LOCK_UN) != 0)) {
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
