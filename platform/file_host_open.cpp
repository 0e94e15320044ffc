// The read-only open of a host path, apart from the DOS-path opens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/host_open.h"
#include "zeph/platform/file.h"

namespace zeph::platform {

File File::open_host_regular(const char* host) {
  const FailureScope scope;
  const std::string path = host != nullptr ? host : "";
  if (path.empty()) return failed_open(path, ENOENT);
  if (fault_now(FileOp::open)) return failed_open(path, errno);
  // O_NONBLOCK keeps a FIFO of that name from hanging the open; it is
  // dropped again once the file is known to be a regular one.
  const int fd = open_host_file(host, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return failed_open(path, errno);
  struct stat st {};
  Failure why =
      ::fstat(fd, &st) != 0 ? Failure{.cause = Cause::system, .error = errno} : entry_refusal(st);
  if (!why && ::fcntl(fd, F_SETFL, 0) != 0) why = Failure{.cause = Cause::system, .error = errno};
  if (!why) return adopt(fd, "rb", path);
  ::close(fd);
  return failed_open(path, why);
}

}  // namespace zeph::platform
