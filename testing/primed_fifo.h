// Test helper: a FIFO that already holds its bytes and a writer, so that a
// program that opens and reads it by mistake gets them at once instead of
// blocking: a test of "a FIFO is refused" then fails rather than hangs.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace zeph::testing {

class PrimedFifo {
 public:
  // Makes a FIFO at `path` and puts `bytes` into it (at most what a pipe
  // buffers, 4096 bytes for sure). ok() is false when that failed.
  PrimedFifo(const std::string& path, const std::string& bytes) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    // Read and write: the open does not wait for a reader, and the FIFO
    // keeps its bytes for as long as this end stays open.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    ok_ = ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    size_ = bytes.size();
  }
  ~PrimedFifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  PrimedFifo(const PrimedFifo&) = delete;
  PrimedFifo& operator=(const PrimedFifo&) = delete;

  bool ok() const { return ok_; }
  // True while the FIFO still holds every byte it was given: nobody read it.
  bool untouched() const {
    int pending = 0;
    return ok_ && ::ioctl(fd_, FIONREAD, &pending) == 0 &&
           static_cast<std::size_t>(pending) == size_;
  }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  bool ok_ = false;
};

}  // namespace zeph::testing
