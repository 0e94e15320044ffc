// Input from x86 I/O ports, behind an interface so that tests can inject the
// values.
#pragma once

#include <cstdint>

#include "zeph/platform/export.h"

namespace zeph::platform {

// Not deleted through this interface (trivial destructor, as for Console).
class PortReader {
 public:
  // Reads one byte from `port`; false when the port cannot be read.
  [[nodiscard]] virtual bool read(std::uint16_t port, std::uint8_t& value) = 0;

 protected:
  constexpr PortReader() = default;
  ~PortReader() = default;
  PortReader(const PortReader&) = default;
  PortReader& operator=(const PortReader&) = default;
};

// Reads ports through a device whose byte at offset p is port p: /dev/port,
// which only a process with raw I/O rights may open. Without them every read
// fails; nothing is made up.
class HostPortReader final : public PortReader {
 public:
  constexpr explicit HostPortReader(const char* device = "/dev/port") : device_(device) {}
  [[nodiscard]] bool read(std::uint16_t port, std::uint8_t& value) override;

 private:
  const char* device_;
};

// The reader the library's port routines use: the host reader unless another
// was set.
ZEPH_PLATFORM_INTERNAL PortReader& current_port_reader();
// Makes `reader` the current one (null: the host reader again); returns the
// previous setting (null when it was the host reader). The caller keeps
// `reader` alive while it is set.
PortReader* set_current_port_reader(PortReader* reader);

}  // namespace zeph::platform
