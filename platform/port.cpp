/*
 * Reads a port as one byte at that offset of a device file, opened afresh for each call, and keeps
 * the process-wide choice of reader, where null stands for the host one.
 */
#include "platform/port.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <type_traits>

#include "platform/host_open.h"

namespace zeph::platform {
namespace {

constinit HostPortReader host_reader;
// With no destructor to run, it stays usable during process exit.
static_assert(std::is_trivially_destructible_v<HostPortReader>);
// Atomic, so that a thread may swap it while others use it.
constinit std::atomic<PortReader*> current{nullptr};  // null: the host reader

}  // namespace

bool HostPortReader::read(std::uint16_t port, std::uint8_t& value) {
  if (device_ == nullptr) return false;
  const int fd = open_host_file(device_, O_RDONLY);
  if (fd < 0) return false;
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = ::pread(fd, &byte, 1, static_cast<off_t>(port));
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // Zero bytes means end of file; `value` keeps what it held.
  if (n != 1) return false;
  value = byte;
  return true;
}

PortReader& current_port_reader() {
  PortReader* chosen = current.load();
  return chosen != nullptr ? *chosen : host_reader;
}

PortReader* set_current_port_reader(PortReader* reader) {
  return current.exchange(reader);
}

}  // namespace zeph::platform
