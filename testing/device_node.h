// Test helper: a node of the host's full or null device made in a scratch
// directory, for tests that need a device where a file is expected. A test
// never points the code at the system's own /dev entries: a fault in the
// code under test (a rename over a link's target, a date set on it) could
// then change or replace a device the whole machine uses. Making a node
// needs the superuser, and a file system mounted nodev keeps it from
// opening; `skip_reason` then says why the test cannot run.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zeph::testing {

enum class Device { full, null };

struct DeviceNode {
  std::string path;         // the node, when usable
  std::string skip_reason;  // empty when the node can be used
};

inline DeviceNode make_device_node(const std::string& path, Device device) {
  const dev_t number = device == Device::full ? makedev(1, 7) : makedev(1, 3);
  DeviceNode node;
  if (::geteuid() != 0) {
    node.skip_reason = "making a device node needs the superuser";
    return node;
  }
  if (::mknod(path.c_str(), S_IFCHR | 0666, number) != 0) {
    node.skip_reason = std::string("no device node here: ") + std::strerror(errno);
    return node;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    node.skip_reason =
        std::string("the device node does not open here (nodev?): ") + std::strerror(errno);
    ::unlink(path.c_str());
    return node;
  }
  ::close(fd);
  node.path = path;
  return node;
}

}  // namespace zeph::testing
