#include "platform/home_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace zeph::platform {
namespace {

TEST(DeriveHomeDir, DosPathsSplitLikeTheDosSplitter) {
  struct Case {
    const char* executable;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\BBS\\ROSTERIN.EXE", "C:\\BBS"},
      {"C:\\ROSTERIN.EXE", "C:"},
      {"C:ROSTERIN.EXE", "C:"},
      {"C:", "C:"},  // a bare drive is its own home
      {"C:\\A\\B\\ROSTERIN.EXE", "C:\\A\\B"},
      {"\\BBS\\ROSTERIN.EXE", "\\BBS"},
      {"\\ROSTERIN.EXE", "\\"},  // the root, not the current directory
      {"ROSTERIN.EXE", ""},
      {"", ""},
      {nullptr, ""},
      // Shift-JIS: the 5C of so (83 5C) is no separator, in a directory name
      // and in the program name.
      {"C:\\\x83\x5C\\ROSTERIN.EXE", "C:\\\x83\x5C"},
      {"C:\\BBS\\\x83\x5C"
       "X.EXE",
       "C:\\BBS"},
      {"C:\\\x83\x5C", "C:"},
      // 80 and half-width B1 are no lead bytes, so the 5C after them separates.
      {"C:\\\x80\\X.EXE", "C:\\\x80"},
      {"C:\\\xB1\\X.EXE", "C:\\\xB1"},
      // A lead byte without a trail byte behind it stands alone.
      {"C:\\\x81\x20\\X.EXE", "C:\\\x81\x20"},
      // Both ends of the lead byte ranges: a lead byte takes the 5C behind it.
      {"C:\\D\x81\\X.EXE", "C:"},
      {"C:\\D\x9F\\X.EXE", "C:"},
      {"C:\\D\xA0\\X.EXE", "C:\\D\xA0"},
      {"C:\\D\xDF\\X.EXE", "C:\\D\xDF"},
      {"C:\\D\xE0\\X.EXE", "C:"},
      {"C:\\D\xFC\\X.EXE", "C:"},
      {"C:\\D\xFD\\X.EXE", "C:\\D\xFD"},
      // FC ends the trail range and is a lead byte too: after 81 it is a trail
      // byte, so the next 81 takes the 5C.
      {"C:\\D\x81\xFC\x81\\X.EXE", "C:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_home_dir(c.executable, PathStyle::dos), c.expected)
        << (c.executable ? c.executable : "(null)");
  }
  const std::string long_dir(70, 'D');
  // Longer than the splitter's 65 characters: kept whole.
  const std::string long_path = "C:\\" + long_dir + "\\ROSTERIN.EXE";
  EXPECT_EQ(derive_home_dir(long_path.c_str(), PathStyle::dos), "C:\\" + long_dir);
}

TEST(DeriveHomeDir, HostPathsSplitAtTheLastSlash) {
  struct Case {
    const char* executable;
    std::string expected;
  };
  const Case cases[] = {
      {"/opt/bbs/rosterin", "/opt/bbs"},
      {"/rosterin", "/"},
      {"//rosterin", "/"},
      {"rosterin", ""},
      {"", ""},
      {nullptr, ""},
      // UTF-8 directory names (so, long vowel mark) are plain bytes.
      {"/home/\xE3\x82\xBD\xE3\x83\xBC/rosterin", "/home/\xE3\x82\xBD\xE3\x83\xBC"},
      // A backslash is an ordinary byte of a host name.
      {"/home/a\\b/rosterin", "/home/a\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_home_dir(c.executable, PathStyle::host), c.expected)
        << (c.executable ? c.executable : "(null)");
  }
}

}  // namespace
}  // namespace zeph::platform
