#include "zeph/util/port_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/port.h"

namespace zeph {
namespace {

// Ports with fixed values; every other port cannot be read.
class FakePorts final : public platform::PortReader {
 public:
  explicit FakePorts(std::map<std::uint16_t, std::uint8_t> values) : values_(std::move(values)) {}
  bool read(std::uint16_t port, std::uint8_t& value) override {
    const auto it = values_.find(port);
    if (it == values_.end()) return false;
    value = it->second;
    return true;
  }

 private:
  std::map<std::uint16_t, std::uint8_t> values_;
};

// What dump_port prints for `port`, and its result.
std::string dump(std::uint16_t port, int* result) {
  std::FILE* out = std::tmpfile();
  // `result` is not written on this path, so the caller keeps its starting value.
  if (out == nullptr) return "tmpfile failed";
  *result = dump_port(port, out);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  return text;
}

TEST(DumpPort, PrintsPortValueAndBitsHighestFirst) {
  FakePorts ports({{0x60, 96}, {0x3F8, 0x00}, {0x05, 0xFF}, {0xFFFF, 0x81}});
  platform::PortReader* previous = platform::set_current_port_reader(&ports);
  struct Case {
    std::uint16_t port;
    const char* line;
  } cases[] = {
      {0x60, "Port(60) = 60 = 01100000\n"},
      {0x3F8, "Port(3f8) = 00 = 00000000\n"},
      {0x05, "Port(05) = ff = 11111111\n"},
      {0xFFFF, "Port(ffff) = 81 = 10000001\n"},
  };
  for (const Case& c : cases) {
    // Starts at 1, which dump_port never returns, so a result left unwritten would show.
    int result = 1;
    EXPECT_EQ(dump(c.port, &result), c.line);
    EXPECT_EQ(result, 0);
  }
  int result = 0;
  EXPECT_EQ(dump(0x61, &result), "Port(61) = ?? = ????????\n");
  EXPECT_EQ(result, -1);
  // The fake is local to this test, so it must not stay installed after it ends.
  platform::set_current_port_reader(previous);
}

}  // namespace
}  // namespace zeph
