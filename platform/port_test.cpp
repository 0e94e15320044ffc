/*
 * Checks the host reader against scratch files used as its device, then the switching of the
 * current reader. That last test changes process-wide state and ends by setting null again.
 */
#include "platform/port.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/scratch_dir.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;

TEST(HostPortReader, ReadsTheByteAtThePortsOffsetOfTheDevice) {
  ScratchDir dir;
  std::string image(0x400, '\0');
  // 7 is odd, so any 256 neighbouring offsets hold different bytes and a slightly wrong offset
  // shows: 0x060 gives 0x2A0 ^ 0x5A, stored as 0xFA.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7) ^ 0x5A);
  dir.write("port", image);
  // Named, because the reader keeps only the pointer.
  const std::string device = dir.file("port");
  HostPortReader reader(device.c_str());
  for (std::uint16_t port : {0x000, 0x060, 0x3F8, 0x3FF}) {
    std::uint8_t value = 0;
    ASSERT_TRUE(reader.read(port, value)) << port;
    EXPECT_EQ(value, static_cast<std::uint8_t>(image[port])) << port;
  }
}

TEST(HostPortReader, FailsWithoutTouchingTheValueWhenThePortCannotBeRead) {
  ScratchDir dir;
  dir.write("short", "ab");
  const std::string missing = dir.file("missing");
  const std::string short_device = dir.file("short");
  // In turn: the open fails, offset 2 is just past a two-byte file, and there is no device.
  struct Case {
    const char* device;
    std::uint16_t port;
  } cases[] = {{missing.c_str(), 0}, {short_device.c_str(), 2}, {nullptr, 0}};
  for (const Case& c : cases) {
    HostPortReader reader(c.device);
    std::uint8_t value = 0xA5;
    EXPECT_FALSE(reader.read(c.port, value));
    EXPECT_EQ(value, 0xA5);
  }
}

TEST(CurrentPortReader, IsTheHostReaderUnlessSet) {
  HostPortReader other("/nonexistent");
  PortReader& host = current_port_reader();
  EXPECT_EQ(set_current_port_reader(&other), nullptr);
  EXPECT_EQ(&current_port_reader(), &other);
  EXPECT_EQ(set_current_port_reader(nullptr), &other);
  EXPECT_EQ(&current_port_reader(), &host);
}

}  // namespace
}  // namespace zeph::platform
