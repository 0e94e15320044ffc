// The read-only open of a host path, apart from the DOS-path opens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zeph/platform/fault.h"
#include "zeph/platform/file.h"
#include "zeph/platform/host_open.h"

namespace zeph::platform {

File File::open_host_regular(const char* host, OpenFailure& why) {
  why = OpenFailure{};
  if (host == nullptr || *host == '\0') {
    why.error = ENOENT;
    return File();
  }
  if (fault_now(FileOp::open)) {
    why.error = errno;
    return File();
  }
  // O_NONBLOCK keeps a FIFO of that name from hanging the open; it is
  // dropped again once the file is known to be a regular one.
  const int fd = open_host_file(host, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    why.error = errno;
    return File();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why.error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    why.error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    why.not_regular = true;
  } else if (::fcntl(fd, F_SETFL, 0) != 0) {
    why.error = errno;
  } else {
    File file = adopt(fd, "rb", host);
    if (!file) why.error = errno != 0 ? errno : ENOMEM;
    return file;
  }
  ::close(fd);
  return File();
}

}  // namespace zeph::platform
