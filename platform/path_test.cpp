#include "platform/path.h"

#include <gtest/gtest.h>

namespace zeph::platform {
namespace {

TEST(Path, HostPathMapsBackslashesAndDropsTheDrive) {
  const struct {
    const char* dos;
    const char* host;
  } cases[] = {
      {"C:\\BBS\\ID.DAT", "/BBS/ID.DAT"},
      {"c:ID.DAT", "ID.DAT"},
      {"ID.DAT", "ID.DAT"},
      {"/tmp/a\\b", "/tmp/a/b"},
      {"", ""},
      {"1:\\x", "1:/x"},
      // Both ends of both letter ranges, and the bytes just outside them.
      {"a:x", "x"},
      {"z:x", "x"},
      {"A:x", "x"},
      {"Z:\\x", "/x"},
      {"@:x", "@:x"},
      {"[:x", "[:x"},
      {"`:x", "`:x"},
      {"{:x", "{:x"},
      {"C", "C"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_path(c.dos), c.host) << c.dos;
  EXPECT_EQ(host_path(nullptr), "");
}

TEST(Path, NullDeviceIsTheLastComponentInAnyCase) {
  EXPECT_TRUE(is_null_device("C:\\DATA\\NUL"));
  EXPECT_TRUE(is_null_device("nUl"));
  EXPECT_TRUE(is_null_device("/tmp/NUL"));
  EXPECT_FALSE(is_null_device("C:\\NUL\\X"));
  EXPECT_FALSE(is_null_device("C:\\NULL"));
  EXPECT_FALSE(is_null_device("NU"));
}

TEST(Path, HostDirectoryKeepsTheRoot) {
  EXPECT_EQ(host_directory_of("/usr/bin/x"), "/usr/bin");
  EXPECT_EQ(host_directory_of("/x"), "/");
  EXPECT_EQ(host_directory_of("x"), "");
}

TEST(Path, ExecutablePathIsAbsolute) {
  const std::string exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(exe.find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace zeph::platform
