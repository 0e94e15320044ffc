// Known answers for the stored format: the bytes every program sharing ID.DAT
// reads. They hold for the default file-format constants; a build with a
// site's own constants (ZEPH_SITE_FORMAT) skips them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "member/member_database.h"
#include "testing/scratch_dir.h"
#include "zeph/config/system_config.h"
#include "zeph/format_constants.h"
#include "zeph/member/member_file.h"
#include "zeph/member/scramble.h"

namespace zeph {
namespace {

using zeph::testing::ScratchDir;

std::string hex(const std::string& bytes) {
  std::string out;
  char byte[3];
  for (unsigned char b : bytes) {
    std::snprintf(byte, sizeof byte, "%02X", b);
    out += byte;
  }
  return out;
}

// A stored record: every byte not named by a segment is 6B in the masked
// first half (a zero byte under the default mask) and 00 in the second.
struct Segment {
  std::size_t offset;
  const char* hex;
};

std::string expected_record(const std::vector<Segment>& segments) {
  std::string out = std::string(1024, '\x6B') + std::string(1024, '\0');
  for (const Segment& s : segments) {
    for (std::size_t i = 0; s.hex[2 * i] != '\0'; ++i) {
      out[s.offset + i] = static_cast<char>(std::stoi(std::string(s.hex + 2 * i, 2), nullptr, 16));
    }
  }
  return out;
}

// The segments of `stored` that differ from the fill, in the form above, so
// that a failure shows what to compare.
std::string describe(const std::string& stored) {
  const std::string fill = expected_record({});
  std::string out;
  for (std::size_t i = 0; i < stored.size();) {
    if (stored[i] == fill[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < stored.size() && stored[end] != fill[end]) ++end;
    out += "{" + std::to_string(i) + ", \"" + hex(stored.substr(i, end - i)) + "\"},\n";
    i = end;
  }
  return out;
}

class FormatVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (format::kSiteFormat) {
      GTEST_SKIP() << "built with a site's own file-format constants (ZEPH_SITE_FORMAT): the "
                      "vectors hold for the defaults only";
    }
    configure(dir.file("ID.DAT").c_str(), "AB", "NOREC", "SYSOP");
  }
  void TearDown() override { member_database().configured = 0; }

  ScratchDir dir;
};

TEST_F(FormatVectors, DefaultConstants) {
  EXPECT_EQ(format::kRecordMask, 0x6B);
  EXPECT_EQ(format::kScrambleWord, 0x3A5C);
  EXPECT_EQ(format::kScrambleK1, 0x4E21);
  EXPECT_EQ(format::kScrambleK2, 0x97B3);
  EXPECT_EQ(format::kScrambleK3, 0x2C5D);
  EXPECT_EQ(ScrambleWord, 0x3A5C);
}

TEST_F(FormatVectors, WholeEncodedRecordsZeroAndOne) {
  SystemConfig config(dir.path().c_str());
  std::snprintf(config.image.record0_second_password, sizeof config.image.record0_second_password,
                "master");
  {
    Member member;
    reset(member, &config);
    std::snprintf(member.record.handle, sizeof member.record.handle, "SYSOP");
    member.record.registered_at.set(0x12345678);
    member.record.last_access_at.set(0);
    member.record.aux_stamp.set(0x12345678);
    set_password(member.record, "secret");
    ASSERT_EQ(append_record(member, &config), 0);

    reset(member, &config);
    std::snprintf(member.record.handle, sizeof member.record.handle, "taro");
    std::snprintf(member.record.address, sizeof member.record.address, "Tokyo");
    member.record.registered_at.set(946'771'200);
    member.record.last_access_at.set(0);
    member.record.aux_stamp.set(946'771'200);
    member.record.level.set(3);
    member.record.stats_this_month.counters[0].set(0x01020304);
    set_password(member.record, "pw");
    ASSERT_EQ(append_record(member, &config), 0);
  }
  const std::string file = dir.read("ID.DAT");
  ASSERT_EQ(file.size(), 4096u);
  const std::string record0 = file.substr(0, 2048);
  const std::string record1 = file.substr(2048);
  // Record 0: number 0, handle, scrambled password, stamps, level 7, access
  // sets 0 and 2 all ones, second password, encoded flag and ScrambleWord copy.
  const std::vector<Segment> expected0 = {
      {4, "383238243B"},
      {23, "4F626E3BFCE4C7FD1258734FBFCE0B7AB0F8"},
      {275, "133D5F79"},
      {283, "133D5F796C"},
      {801, "949494949494949494949494949494949494949494949494949494949494949494"},
      {867, "949494949494949494949494949494949494949494949494949494949494949494"},
      {1053, "EE246CDBF2FAA96876536986D2E7CB2B5A9F"},
      {1078, "015C3A"},
  };
  // Record 1: number 1, handle, password, address, stamps, level 3, a
  // counter of this month's statistics, encoded flag; no record-0 settings.
  const std::vector<Segment> expected1 = {
      {0, "6A"},           {4, "1F0A1904"}, {23, "37B3168A8453377B6A98B78E37EEB71BC83B"},
      {115, "3F04001204"}, {276, "FE0553"}, {284, "FE055368"},
      {969, "6F68696A"},   {1078, "01"},
  };
  EXPECT_EQ(hex(record0), hex(expected_record(expected0))) << describe(record0);
  EXPECT_EQ(hex(record1), hex(expected_record(expected1))) << describe(record1);
}

TEST_F(FormatVectors, PasswordsScrambledWithTheDefaultScrambleWord) {
  struct Case {
    std::int32_t registered_at;
    const char* text;
    const char* password;
    const char* second_password;
  };
  const Case cases[] = {
      // k = 0: the masks of the word alone, no rotation (0x3A5C % 18 = 0).
      {0, "", "5C3A7D74EFAD5C3A01165C3A5C3A5C3AA3C500", "C55C3AA3C5828B1052A3C5FEE9A3C5A3C5A300"},
      {946'771'200, "pw", "5CD87DE1EF385C1001F3DCE55C85DC70A35000",
       "8F5CAFA327821E10C7A3EFFE0C231AA37A2300"},
      {0x7FFF1234, "123456789012345678", "33397304A0EE581A7B52EF8902260D35431200",
       "AD1076FDD9F2CABCEDCCC68CFB5F11A7E58400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered_at);
    MemberRecord record{};
    record.registered_at.set(c.registered_at);
    set_password(record, c.text);
    set_second_password(record, c.text);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(record.password), 19)), c.password);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(record.second_password), 19)),
              c.second_password);
  }
}

}  // namespace
}  // namespace zeph
