// End-to-end tests: the real rosterin executable, copied into a scratch home
// directory beside a ZEPH.BIN made by the library's own save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "converter/messages.h"
#include "testing/device_node.h"
#include "testing/file_flags.h"
#include "testing/planted.h"
#include "testing/planted_directory.h"
#include "testing/primed_fifo.h"
#include "testing/record_image.h"
#include "testing/run_process.h"
#include "testing/scoped_env.h"
#include "testing/scratch_dir.h"
#include "testing/unprivileged.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_record.h"
#include "zeph/member/scramble.h"

namespace zeph::rosterin {
namespace {

using zeph::testing::built_program;
using zeph::testing::ProcessResult;
using zeph::testing::run_process;
using zeph::testing::ScopedEnv;
using zeph::testing::ScratchDir;
using zeph::testing::StoredField;
namespace stored = zeph::testing::stored;

constexpr char kProgram[] = "converter/rosterin";  // in the build tree
constexpr std::size_t kRecordSize = zeph::testing::kStoredRecordSize;

std::string progress(int n, const std::string& handle) {
  char line[64];
  std::snprintf(line, sizeof line, "#%04d %-18s\n", n, handle.c_str());
  return line;
}

std::string block(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

std::vector<std::string> member_lines(const std::string& handle,
                                      const std::string& password = "pw") {
  return {"#", handle, "kanji", "kana", "address", "phone", "1970/01/01", password};
}

// One stored record, made plain again, read by the offsets of its fields.
struct StoredRecord {
  std::string bytes;  // plain image

  std::string text(StoredField f) const {
    const std::string field = raw(f);
    return field.substr(0, field.find('\0'));
  }
  std::string raw(StoredField f) const { return bytes.substr(f.offset, f.size); }
  std::int32_t i32(StoredField f) const {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[f.offset + i]);
    return static_cast<std::int32_t>(v);
  }
  unsigned u16(StoredField f) const {
    return static_cast<unsigned char>(bytes[f.offset]) |
           static_cast<unsigned char>(bytes[f.offset + 1]) << 8;
  }
  MemberRecord record() const {
    MemberRecord r;
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
  }
  std::string password() const {
    MemberRecord r = record();
    unscramble_password(r);
    return std::string(reinterpret_cast<const char*>(r.password));
  }
  std::string second_password() const {
    MemberRecord r = record();
    unscramble_second_password(r);
    return std::string(reinterpret_cast<const char*>(r.second_password));
  }
};

std::vector<StoredRecord> decode(const std::string& file) {
  std::vector<StoredRecord> out;
  for (std::size_t at = 0; at + kRecordSize <= file.size(); at += kRecordSize) {
    const std::string image = file.substr(at, kRecordSize);
    EXPECT_EQ(image[stored::kEncoded.offset], 1) << "record at " << at << " is not encoded";
    out.push_back({zeph::testing::unmasked(image)});
  }
  return out;
}

class Rosterin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home.path().empty());
    exe = home.file("rosterin");
    std::filesystem::copy_file(built_program(kProgram), exe);
    SystemConfig config(home.path().c_str());
    std::snprintf(config.image.id_prefix, sizeof config.image.id_prefix, "ZP");
    std::snprintf(config.image.record0_id, sizeof config.image.record0_id, "SYSOP");
    std::snprintf(config.image.record0_second_password, sizeof config.image.record0_second_password,
                  "sysop-secret");
    const std::uint8_t defaults[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(&config.image.member_defaults, defaults, sizeof defaults);
    ASSERT_EQ(config.save(), 0);
  }

  ProcessResult rosterin(const std::vector<std::string>& args, const std::string& cwd = "") {
    return run_process(exe, args, cwd.empty() ? home.path() : cwd);
  }
  ProcessResult convert(const std::string& list, const std::vector<std::string>& options = {}) {
    home.write("members.txt", list);
    std::vector<std::string> args = options;
    args.push_back("members.txt");
    return rosterin(args);
  }
  std::vector<StoredRecord> records() { return decode(home.read("ID.DAT")); }
  bool database_present() { return std::filesystem::exists(home.file("ID.DAT")); }

  // The home is the executable's directory here, whatever the caller's
  // environment says.
  const ScopedEnv no_named_home{kHomeVariable, nullptr};
  ScratchDir home;
  std::string exe;
};

std::string banner() {
  return msg::kBanner;
}

std::string dry_run_summary(long store, long good, long errors, long warnings) {
  char line[256];
  std::snprintf(line, sizeof line, msg::kDryRunSummaryFormat, store, good, errors, warnings);
  return line;
}

std::string report(int line, const char* message) {
  return "members.txt " + std::to_string(line) + ": " + message + "\n";
}

TEST_F(Rosterin, ConvertsAwkwardInputIntoExactRecords) {
  const std::string long_line(300, 'L');
  const std::string list =
      "\r\n#first member\r\ntaro\r\n"
      "\x8E\x52\x93\x63\x91\xBE\x98\x59\n"  // kanji name, LF end
      "\xD4\xCF\xC0\xDE\xC0\xDB\xB3\r\n"    // katakana name
      "\n\r\n" +
      long_line +
      "\n"             // 300 bytes: address keeps 64 of them
      "03-12\r34\r\n"  // a CR inside a line vanishes
      "1970/01/01\n"
      "secret\n"
      "\n\n#\n"
      "ABCDEFGHIJKLMNOPQRSTUVW\n"    // handle longer than 18 bytes
      "12345678901234567\x8E\x52\n"  // kanji cut after its lead byte
      "kana\n   \nphone\nbday\n"
      "passwordpassword1234\n"             // 20 bytes: 18 are kept
      "\x1A#\nghost\na\nb\nc\nd\ne\nf\n";  // nothing after Ctrl-Z is read
  const ProcessResult r = convert(list);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            banner() + progress(0, "taro") + progress(1, "ABCDEFGHIJKLMNOPQR") + "\nComplete\n");

  const auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(home.read("ID.DAT").size(), 2 * kRecordSize);
  const StoredRecord& a = recs[0];
  EXPECT_EQ(a.i32(stored::kRecordNo), 0);
  EXPECT_EQ(a.text(stored::kHandle), "taro");
  EXPECT_EQ(a.raw(stored::kHandle), std::string("taro") + std::string(15, '\0'));
  EXPECT_EQ(a.text(stored::kNameKanji), "\x8E\x52\x93\x63\x91\xBE\x98\x59");
  EXPECT_EQ(a.text(stored::kNameKana), "\xD4\xCF\xC0\xDE\xC0\xDB\xB3");
  EXPECT_EQ(a.raw(stored::kAddress), std::string(64, 'L') + '\0');
  EXPECT_EQ(a.text(stored::kPhone), "03-1234");
  EXPECT_EQ(a.text(stored::kBirthday), "1970/01/01");
  EXPECT_EQ(a.password(), "secret");
  EXPECT_NE(a.raw(stored::kPassword).substr(0, 6), "secret");  // stored scrambled
  EXPECT_EQ(a.u16(stored::kLevel), 7u);                        // record 0
  EXPECT_EQ(a.second_password(), "sysop-secret");
  EXPECT_EQ(a.u16(stored::kScrambleWordCopy), ScrambleWord);
  EXPECT_EQ(a.raw(stored::kMemberSettings), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));

  const StoredRecord& b = recs[1];
  EXPECT_EQ(b.i32(stored::kRecordNo), 1);
  EXPECT_EQ(b.text(stored::kHandle), "ABCDEFGHIJKLMNOPQR");
  EXPECT_EQ(b.raw(stored::kNameKanji), std::string("12345678901234567\x8E") + '\0');
  EXPECT_EQ(b.text(stored::kAddress), "   ");  // a line of blanks is data
  EXPECT_EQ(b.password(), "passwordpassword12");
  EXPECT_EQ(b.u16(stored::kLevel), 3u);
  EXPECT_EQ(b.raw(stored::kSecondPassword), std::string(19, '\0'));  // no second password
  EXPECT_EQ(b.u16(stored::kScrambleWordCopy), 0u);
  EXPECT_EQ(b.raw(stored::kAccessSets), std::string(132, '\xFF'));  // all four access sets

  // Both members carry the program's start time; last access is zero.
  for (const auto& rec : recs) {
    EXPECT_EQ(rec.i32(stored::kRegisteredAt), a.i32(stored::kRegisteredAt));
    EXPECT_EQ(rec.i32(stored::kAuxStamp), a.i32(stored::kRegisteredAt));
    EXPECT_EQ(rec.i32(stored::kLastAccessAt), 0);
    EXPECT_GT(rec.i32(stored::kRegisteredAt), 1700000000);
  }
}

TEST_F(Rosterin, CrLfAndLfListsGiveTheSameRecords) {
  const auto lines = member_lines("same", "pass");
  ASSERT_EQ(convert(block(lines, "\r\n") + block(lines, "\r\n")).status, 0);
  const auto crlf = records();
  std::filesystem::remove(home.file("ID.DAT"));
  ASSERT_EQ(convert(block(lines) + block(lines)).status, 0);
  const auto lf = records();
  ASSERT_EQ(crlf.size(), 2u);
  ASSERT_EQ(lf.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Apart from the time stamps and the password they key, byte for byte equal.
    std::string x = crlf[i].bytes, y = lf[i].bytes;
    for (std::string* s : {&x, &y}) {
      s->replace(275, 12, 12, '\0');
      s->replace(23, 19, 19, '\0');
      s->replace(1053, 19, 19, '\0');
    }
    EXPECT_EQ(x, y) << "record " << i;
    EXPECT_EQ(crlf[i].password(), lf[i].password());
  }
}

TEST_F(Rosterin, EmptyInputCompletesWithoutCreatingTheDatabase) {
  for (const char* list : {"", "\n\n\r\n", "\x1A#\nx\n"}) {
    const ProcessResult r = convert(list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner() + "\nComplete\n");
    EXPECT_FALSE(database_present());
  }
}

enum class Entry { none, file, fifo, directory, dangling_link, unreadable };

void make_entry(const ScratchDir& dir, const std::string& name, Entry kind) {
  const std::string path = dir.file(name);
  switch (kind) {
    case Entry::none:
      break;
    case Entry::file:
      dir.write(name, "old");
      break;
    case Entry::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Entry::directory:
      std::filesystem::create_directory(path);
      break;
    case Entry::dangling_link:
      std::filesystem::create_symlink(dir.file("nowhere"), path);
      break;
    case Entry::unreadable:
      dir.write(name, "old");
      std::filesystem::permissions(path, std::filesystem::perms::none);
      break;
  }
}

// Whether any directory entry of that name is there, a dangling link too.
bool entry_present(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

TEST_F(Rosterin, OptionsAreExaminedLeftToRight) {
  const std::string usage = msg::kUsage;
  const std::string done = progress(0, "m") + "\nComplete\n";
  const std::string exists = msg::kDatabaseExists;
  const std::string dry = progress(0, "m") + dry_run_summary(1, 1, 0, 0);
  const std::string would_delete = msg::kDryRunWouldDelete;
  const auto read_error = [](const std::string& name) {
    char text[256];
    std::snprintf(text, sizeof text, msg::kReadErrorFormat, name.c_str());
    return std::string(text);
  };
  ScratchDir cwd;
  cwd.write("members.txt", block(member_lines("m")));
  const std::string absolute = cwd.file("members.txt");
  struct Case {
    std::vector<std::string> args;
    Entry id_dat_in_cwd_before;
    int status;
    std::string out;  // behind the banner
    std::string err;
    bool id_dat_in_cwd_after;
  };
  const Case cases[] = {
      {{"-?"}, Entry::none, 255, "", usage, false},
      {{"/?", "members.txt"}, Entry::none, 255, "", usage, false},
      {{}, Entry::none, 255, "", usage, false},
      // -c deletes only once the run goes ahead: not before a usage exit.
      {{"-c"}, Entry::file, 255, "", usage, true},
      {{"-?", "-c"}, Entry::file, 255, "", usage, true},
      {{"-c", "-?"}, Entry::file, 255, "", usage, true},
      {{"-c", "tpyo.txt"},
       Entry::file,
       255,
       read_error("tpyo.txt"),
       "rosterin: tpyo.txt: No such file or directory\n",
       true},
      {{"-cx", "members.txt"}, Entry::file, 0, done, "", false},  // only the second character
                                                                  // counts
      {{"/c", "members.txt"}, Entry::file, 0, done, "", false},
      {{"-C", "members.txt"}, Entry::none, 0, done, "", false},  // upper case is ignored
      {{"-x", "-", "members.txt"}, Entry::none, 0, done, "", false},
      // A '/' word with a further '/' is an absolute path, never an option.
      {{absolute}, Entry::none, 0, done, "", false},
      {{absolute}, Entry::file, 255, exists, "", true},
      {{"/c/members.txt"}, Entry::file, 255, exists, "", true},
      {{"/code/x.txt"},
       Entry::none,
       255,
       read_error("/code/x.txt"),
       "rosterin: /code/x.txt: No such file or directory\n",
       false},
      // Any entry named ID.DAT counts as existing, and none of them is opened.
      {{"members.txt"}, Entry::fifo, 255, exists, "", true},
      {{"members.txt"}, Entry::directory, 255, exists, "", true},
      {{"members.txt"}, Entry::dangling_link, 255, exists, "", true},
      {{"members.txt"}, Entry::unreadable, 255, exists, "", true},
      {{"-c", "members.txt"}, Entry::fifo, 0, done, "", false},
      {{"-c", "members.txt"}, Entry::dangling_link, 0, done, "", false},
      {{"-c", "members.txt"},
       Entry::directory,
       255,
       exists,
       "rosterin: ID.DAT: Is a directory\n",
       true},
      // An 'n' anywhere in an option word asks for the dry run, which then
      // wins; every other rule stays: only the second character counts.
      {{"-cn", "members.txt"}, Entry::file, 0, would_delete + dry, "", true},
      {{"/cn", "members.txt"}, Entry::file, 0, would_delete + dry, "", true},
      {{"-c", "-xyzn", "members.txt"}, Entry::file, 0, would_delete + dry, "", true},
      {{"-nc", "members.txt"}, Entry::file, 255, exists, "", true},
      {{"-xn", "members.txt"}, Entry::none, 0, dry, "", false},
      {{"-n?", "members.txt"}, Entry::none, 0, dry, "", false},
      {{"-?n", "members.txt"}, Entry::file, 255, "", usage, true},
      {{"-cN", "members.txt"}, Entry::file, 0, done, "", false},
  };
  for (const auto& c : cases) {
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    SCOPED_TRACE(args + "with ID.DAT kind " +
                 std::to_string(static_cast<int>(c.id_dat_in_cwd_before)));
    std::filesystem::remove(home.file("ID.DAT"));
    make_entry(cwd, "ID.DAT", c.id_dat_in_cwd_before);
    const ProcessResult r = run_process(exe, c.args, cwd.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, banner() + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(entry_present(cwd.file("ID.DAT")), c.id_dat_in_cwd_after);
    std::filesystem::remove_all(cwd.file("ID.DAT"));
  }
}

TEST_F(Rosterin, LaterFileNameReplacesAnEarlierOne) {
  home.write("a.txt", block(member_lines("from-a")));
  home.write("b.txt", block(member_lines("from-b")));
  const ProcessResult r = rosterin({"a.txt", "b.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + progress(0, "from-b") + "\nComplete\n");
}

TEST_F(Rosterin, ConfigurationIsLoadedBeforeTheCommandLine) {
  std::filesystem::remove(home.file("ZEPH.BIN"));
  const ProcessResult missing = rosterin({"-?"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.out, banner() + msg::kBadConfig);
  EXPECT_EQ(missing.err, "rosterin: " + home.file("ZEPH.BIN") + ": No such file or directory\n");
  home.write("ZEPH.BIN", std::string(2047, '\0'));
  EXPECT_EQ(rosterin({"x.txt"}).out, banner() + msg::kBadConfig);
}

TEST_F(Rosterin, AZephBinThatIsNoRegularFileIsRefusedWithoutBlocking) {
  home.write("members.txt", block(member_lines("m")));
  const std::string image = home.read("ZEPH.BIN");
  std::filesystem::remove(home.file("ZEPH.BIN"));
  for (const auto& args :
       {std::vector<std::string>{"members.txt"}, std::vector<std::string>{"-n", "members.txt"}}) {
    SCOPED_TRACE(args.front());
    // The FIFO holds the home's own image and a writer: a run that opened it
    // would take a sound configuration at once and go on instead of waiting.
    {
      const zeph::testing::PrimedFifo fifo(home.file("ZEPH.BIN"), image);
      ASSERT_TRUE(fifo.ok());
      const ProcessResult r = rosterin(args);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, banner() + msg::kBadConfig);
      EXPECT_EQ(r.err, "rosterin: " + home.file("ZEPH.BIN") + ": not a regular file\n");
      EXPECT_TRUE(fifo.untouched());
    }
    EXPECT_FALSE(database_present());
    std::filesystem::remove(home.file("ZEPH.BIN"));
  }
}

TEST_F(Rosterin, RefusesWhileIdDatExistsInTheCurrentDirectory) {
  home.write("members.txt", block(member_lines("m")));
  home.write("ID.DAT", "");
  const ProcessResult r = rosterin({"members.txt"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, banner() + msg::kDatabaseExists);
  EXPECT_EQ(home.read("ID.DAT"), "");
  // With -c the file is deleted first, so the run goes on.
  EXPECT_EQ(rosterin({"-c", "members.txt"}).status, 0);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(Rosterin, UnreadableInputIsReported) {
  const ProcessResult r = rosterin({"no-such-file.txt"});
  EXPECT_EQ(r.status, 255);
  char expected[128];
  std::snprintf(expected, sizeof expected, msg::kReadErrorFormat, "no-such-file.txt");
  EXPECT_EQ(r.out, banner() + expected);
}

TEST_F(Rosterin, InputErrorsNameFileLineAndMissingField) {
  const struct {
    std::string list;
    int good_members;
    int line;
    const char* message;
    int progress_lines;
    int dry_run_warnings = 0;
  } cases[] = {
      {"#\n", 0, 2, msg::kNoHandle, 0},
      {"\n\n\n\n\n\n\n\n\nx\n", 0, 10, msg::kBadBlockStart, 0},
      {"#\nh\n", 0, 3, msg::kNoNameKanji, 1},
      {"#\nh\n1\n", 0, 4, msg::kNoNameKana, 1},
      {"#\nh\n1\n2\n", 0, 5, msg::kNoAddress, 1},
      {"#\nh\n1\n2\n3\n", 0, 6, msg::kNoPhone, 1},
      {"#\nh\n1\n2\n3\n4\n", 0, 7, msg::kNoBirthday, 1},
      {"#\nh\n1\n2\n3\n4\n5", 0, 8, msg::kNoPassword, 1},  // last line without LF counts
      // A block without its phone line swallows the next block's '#' line.
      // The dry run warns of the '#' in the password's place.
      {block(member_lines("ok")) + "#\nshort\n1\n2\n3\n5\n6\n" + block(member_lines("next")), 2, 17,
       msg::kBadBlockStart, 2, 1},
  };
  // The dry run reports each of them as the run does, and says what the run
  // would have stored.
  for (const bool dry_run : {false, true}) {
    for (const auto& c : cases) {
      std::filesystem::remove(home.file("ID.DAT"));
      const ProcessResult r = dry_run ? convert(c.list, {"-n"}) : convert(c.list);
      EXPECT_EQ(r.status, 255) << c.list << dry_run;
      // A run that stored members says where the rest begins.
      const std::string go_on =
          dry_run || c.good_members == 0
              ? ""
              : "rosterin: 2 members stored; the first not stored begins at members.txt line 17\n";
      EXPECT_EQ(r.err, report(c.line, c.message) + go_on) << c.list << dry_run;
      EXPECT_EQ(r.out.find("Complete"), std::string::npos);
      int lines = 0;
      for (std::size_t at = 0; (at = r.out.find("\n#", at)) != std::string::npos; ++at) ++lines;
      EXPECT_EQ(lines, c.progress_lines) << c.list << dry_run;
      if (dry_run) {
        EXPECT_TRUE(
            r.out.ends_with(dry_run_summary(c.good_members, c.good_members, 1, c.dry_run_warnings)))
            << c.list << r.out;
        EXPECT_FALSE(database_present()) << c.list;
      } else {
        EXPECT_EQ(records().size(), static_cast<std::size_t>(c.good_members)) << c.list;
      }
    }
  }
}

TEST_F(Rosterin, LineNumbersGoPast32767) {
  const ProcessResult r = convert(std::string(40000, '\n') + "x\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, std::string("members.txt 40001: ") + msg::kBadBlockStart + "\n");
}

TEST_F(Rosterin, OutputKeepsItsOrderInOneFile) {
  home.write("members.txt", block(member_lines("one")) + "#\nh\n");
  home.write("bad.txt", "x\n");
  const struct {
    std::vector<std::string> args;
    std::string out;  // standard output and standard error in one file
  } cases[] = {
      {{"members.txt"},
       banner() + progress(0, "one") + progress(1, "h") + "members.txt 11: " + msg::kNoNameKanji +
           "\nrosterin: 1 members stored; the first not stored begins at members.txt line 9\n"},
      {{"-?"}, banner() + msg::kUsage},
      {{}, banner() + msg::kUsage},
      {{"bad.txt"}, banner() + "bad.txt 1: " + msg::kBadBlockStart + "\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home.file("ID.DAT"));
    const ProcessResult r = run_process(exe, c.args, home.path(), /*merged=*/true);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Rosterin, FailedAppendIsAWriteErrorAndKeepsEarlierMembers) {
  ScratchDir elsewhere;  // ID.DAT of the current directory must not exist
  const zeph::testing::DeviceNode full =
      zeph::testing::make_device_node(elsewhere.file("full"), zeph::testing::Device::full);
  if (!full.skip_reason.empty()) GTEST_SKIP() << full.skip_reason;
  std::filesystem::create_symlink(full.path, home.file("ID.DAT"));
  home.write("members.txt", block(member_lines("a")) + block(member_lines("b")));
  // An absolute host path begins with '/', which makes it an option: the
  // list is named with backslashes instead.
  std::string list = home.file("members.txt");
  for (char& c : list) c = c == '/' ? '\\' : c;
  const ProcessResult r = run_process(exe, {list}, elsewhere.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, banner() + progress(0, "a") + msg::kWriteError);
}

TEST_F(Rosterin, NeverWritesThroughAnIdDatAnotherUserPlantedInASharedStickyHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's entry needs the superuser";
  ScratchDir elsewhere;  // the run's current directory, and the victim's
  std::string list = home.file("members.txt");
  for (char& c : list) c = c == '/' ? '\\' : c;
  home.write("members.txt", block(member_lines("a")));
  for (const auto& c : zeph::testing::kPlantedCases) {
    SCOPED_TRACE(c.what);
    elsewhere.write("secret", "the superuser's own file");
    ASSERT_TRUE(zeph::testing::share_directory(home.path(), c.sharing));
    ASSERT_TRUE(
        zeph::testing::plant_entry(home.path(), "ID.DAT", c.plant, elsewhere.file("secret")));
    // The dry run foresees it, and leaves both alone.
    const ProcessResult dry = run_process(exe, {"-n", list}, elsewhere.path());
    EXPECT_EQ(dry.status, c.refused ? 255 : 0);
    // A file the run may write, with bytes in it, is a partial record to it.
    const auto bytes = static_cast<long>(std::filesystem::file_size(home.file("ID.DAT")));
    char partial[256] = "";
    if (bytes != 0) std::snprintf(partial, sizeof partial, msg::kDryRunPartialRecordFormat, bytes);
    EXPECT_EQ(dry.out, banner() + (c.refused ? std::string(msg::kWriteError)
                                             : partial + progress(0, "a") +
                                                   dry_run_summary(1, 1, 0, bytes != 0)));
    EXPECT_EQ(elsewhere.read("secret"), "the superuser's own file");
    const ProcessResult r = run_process(exe, {list}, elsewhere.path());
    if (c.refused) {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, banner() + progress(0, "a") + msg::kWriteError);
      EXPECT_EQ(r.err,
                "rosterin: " + home.file("ID.DAT") +
                    (c.plant == zeph::testing::Plant::link ? ": link planted by another user\n"
                                                           : ": file planted by another user\n"));
      EXPECT_EQ(elsewhere.read("secret"), "the superuser's own file");
      if (c.plant == zeph::testing::Plant::file) {
        EXPECT_EQ(home.read("ID.DAT"), "");
      }
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      const std::string written = home.read("ID.DAT");  // through the link, or into the file
      EXPECT_EQ(written.size(), 2048u);
    }
  }
}

TEST_F(Rosterin, NeverWritesThroughAHomeLinkAnotherUserPlantedInASharedStickyDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's entry needs the superuser";
  ScratchDir root;  // the run's current directory
  const zeph::testing::PlantedDirectory trap(root);
  ASSERT_TRUE(trap.planted());
  // The planter's directory is a home that a run would complete in.
  std::filesystem::copy_file(home.file("ZEPH.BIN"), trap.own() + "/ZEPH.BIN");
  root.write("members.txt", block(member_lines("a")));
  const ScopedEnv named(kHomeVariable, "shared/zeph");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-n", "members.txt"}, banner() + msg::kWriteError},  // foreseen by the dry run
      {{"members.txt"}, banner() + progress(0, "a") + msg::kWriteError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProcessResult r = run_process(exe, c.args, root.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "rosterin: shared/zeph: link planted by another user\n");
    EXPECT_TRUE(trap.victim_unharmed());
  }
}

// The child's files may grow to one record: the second append meets the
// limit. The signal the limit sends is left to kill, as a shell leaves it:
// the program itself must turn it into a failed write.
void limit_files_to_one_record() {
  const rlimit limit{kRecordSize, kRecordSize};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  ::signal(SIGXFSZ, SIG_DFL);
}

TEST_F(Rosterin, EachFailureSaysItsCauseOnStandardError) {
  ScratchDir elsewhere;  // the current directory, so no ID.DAT stands in the way
  home.write("members.txt", block(member_lines("a")) + block(member_lines("b")));
  // An absolute host path begins with '/', which makes it an option: the
  // list is named with backslashes instead.
  std::string list = home.file("members.txt");
  for (char& c : list) c = c == '/' ? '\\' : c;
  char read_error[128];
  std::snprintf(read_error, sizeof read_error, msg::kReadErrorFormat, "/proc/self/mem");
  const std::string write_error = progress(0, "a") + msg::kWriteError;
  const std::string id_dat = home.file("ID.DAT");
  const std::string zeph_bin = home.file("ZEPH.BIN");
  // A full device of the scratch directory's own, never the host's.
  const zeph::testing::DeviceNode full =
      zeph::testing::make_device_node(elsewhere.file("full"), zeph::testing::Device::full);
  if (!full.skip_reason.empty()) GTEST_SKIP() << full.skip_reason;
  const struct {
    const char* name;
    std::function<void()> meddle;
    std::string argument;
    zeph::testing::ChildSetup setup;
    std::string out;  // behind the banner
    std::string cause;
    std::string go_on = "";  // behind the cause, once members are stored
  } cases[] = {
      {"ID.DAT a link to a full device",
       [&] { std::filesystem::create_symlink(full.path, id_dat); }, list, nullptr, write_error,
       full.path + ": not a regular file"},  // a link names the file written
      {"ID.DAT a directory", [&] { std::filesystem::create_directory(id_dat); }, list, nullptr,
       write_error, id_dat + ": Is a directory"},
      {"ID.DAT a dangling link",
       [&] { std::filesystem::create_symlink(home.file("nowhere/ID.DAT"), id_dat); }, list, nullptr,
       write_error, home.file("nowhere/ID.DAT") + ": No such file or directory"},
      {"ID.DAT a FIFO", [&] { ASSERT_EQ(::mkfifo(id_dat.c_str(), 0600), 0); }, list, nullptr,
       write_error, id_dat + ": not a regular file"},
      {"a file-size limit", [] {}, list, limit_files_to_one_record,
       progress(0, "a") + progress(1, "b") + msg::kWriteError, id_dat + ": File too large",
       "rosterin: 1 members stored; the first not stored begins at " + list + " line 9\n"},
      {"a read error of the list", [] {}, "/proc/self/mem", nullptr, read_error,
       "/proc/self/mem: Input/output error"},
      {"no ZEPH.BIN", [&] { std::filesystem::remove(zeph_bin); }, list, nullptr, msg::kBadConfig,
       zeph_bin + ": No such file or directory"},
      {"a short ZEPH.BIN", [&] { home.write("ZEPH.BIN", "ZEPH!"); }, list, nullptr, msg::kBadConfig,
       zeph_bin + ": shorter than its fixed size"},
      {"ZEPH.BIN a directory",
       [&] {
         std::filesystem::remove(zeph_bin);
         std::filesystem::create_directory(zeph_bin);
       },
       list, nullptr, msg::kBadConfig, zeph_bin + ": Is a directory"},
  };
  const std::string image = home.read("ZEPH.BIN");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.meddle();
    const ProcessResult r = run_process(exe, {c.argument}, elsewhere.path(), false, c.setup);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, banner() + c.out);
    EXPECT_EQ(r.err, "rosterin: " + c.cause + "\n" + c.go_on);
    for (const std::string& name : {id_dat, zeph_bin}) std::filesystem::remove_all(name);
    home.write("ZEPH.BIN", image);
  }
}

// The write end of a pipe whose read end is closed, for the child's standard
// output; the child takes the signal as a shell that starts it would leave
// it (killed by it, unless the program itself says otherwise).
int closed_pipe_end = -1;
void stdout_to_closed_pipe() {
  ::dup2(closed_pipe_end, 1);
  ::signal(SIGPIPE, SIG_DFL);
}

TEST_F(Rosterin, StandardOutputThatCannotBeWrittenFailsTheRunAndSaysWhatWasStored) {
  // Enough members in the pipe's case that the output fails in the middle of
  // the run, where the signal would end it, not only at its last flush.
  enum class Output { full_disk, closed_pipe };
  const struct {
    const char* name;
    Output output;
    int members;
    std::vector<std::string> options;
    std::string last_line;  // "" for the input error's case
  } cases[] = {
      {"a full disk", Output::full_disk, 3, {}, "No space left on device (3 members stored)"},
      {"a reader gone", Output::closed_pipe, 300, {}, "Broken pipe (300 members stored)"},
      {"a dry run stores nothing",
       Output::full_disk,
       3,
       {"-n"},
       "No space left on device (0 members stored)"},
      {"a run that stops stores what it stored", Output::full_disk, 2, {}, ""},
  };
  ScratchDir devices;
  const zeph::testing::DeviceNode full =
      zeph::testing::make_device_node(devices.file("full"), zeph::testing::Device::full);
  if (!full.skip_reason.empty()) GTEST_SKIP() << full.skip_reason;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.file("ID.DAT"));
    std::string list;
    for (int i = 0; i < c.members; ++i) list += block(member_lines("m" + std::to_string(i)));
    const bool stops = c.last_line.empty();
    if (stops) list += "stray\n";  // an input error after the members
    home.write("members.txt", list);
    std::vector<std::string> args = c.options;
    args.push_back("members.txt");
    const std::string err = home.file("err.txt");
    pid_t pid;
    if (c.output == Output::closed_pipe) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      ::close(ends[0]);
      closed_pipe_end = ends[1];
      pid = zeph::testing::start_process(exe, args, home.path(), "/dev/null", err,
                                         stdout_to_closed_pipe);
      ::close(ends[1]);
    } else {
      pid = zeph::testing::start_process(exe, args, home.path(), full.path, err);
    }
    EXPECT_EQ(zeph::testing::wait_status(pid), 255);  // exited, not killed
    const std::size_t stored = c.options.empty() ? static_cast<std::size_t>(c.members) : 0;
    const std::string id_dat = home.file("ID.DAT");
    EXPECT_EQ(std::filesystem::exists(id_dat) ? std::filesystem::file_size(id_dat) : 0,
              stored * kRecordSize);
    const std::string text = home.read("err.txt");
    if (stops) {
      // Where to go on comes before the last line, which is the output's.
      const std::string line = std::to_string(8 * c.members + 1);
      EXPECT_EQ(text, "members.txt " + line + ": " + msg::kBadBlockStart +
                          "\nrosterin: 2 members stored; the first not stored begins at "
                          "members.txt line " +
                          line + "\nrosterin: standard output: " +
                          "No space left on device (2 members stored)\n");
    } else {
      EXPECT_EQ(text, "rosterin: standard output: " + c.last_line + "\n");
    }
    if (stored == 0) continue;
    const auto recs = records();
    ASSERT_EQ(recs.size(), stored);
    EXPECT_EQ(recs.back().text(stored::kHandle), "m" + std::to_string(c.members - 1));
  }
}

TEST_F(Rosterin, SecondRunFromAnotherDirectoryAppendsToTheHomeDatabase) {
  ASSERT_EQ(convert(block(member_lines("first")) + block(member_lines("second"))).status, 0);
  ScratchDir elsewhere;
  elsewhere.write("more.txt", block(member_lines("third")));
  const ProcessResult r = run_process(exe, {"more.txt"}, elsewhere.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + progress(0, "third") + "\nComplete\n");  // numbering starts anew
  EXPECT_FALSE(std::filesystem::exists(elsewhere.file("ID.DAT")));
  const auto recs = records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2].i32(stored::kRecordNo), 2);
  EXPECT_EQ(recs[2].text(stored::kHandle), "third");
  EXPECT_EQ(recs[2].u16(stored::kLevel), 3u);  // not record 0: no record-0 settings
}

TEST_F(Rosterin, ReadsAListWhoseShiftJisNameHoldsA5CSecondByte) {
  // listソ.txt, list表.txt, list能.txt; and listソ.txt in a directory named
  // in UTF-8 (あ), given with a backslash. Run where the lists are, away
  // from the home's ID.DAT.
  ScratchDir lists;
  std::filesystem::create_directory(lists.file("\xE3\x81\x82"));
  const struct {
    std::string file;
    std::string argument;
  } cases[] = {
      {"list\x83\x5C.txt", "list\x83\x5C.txt"},
      {"list\x95\x5C.txt", "list\x95\x5C.txt"},
      {"list\x94\x5C.txt", "list\x94\x5C.txt"},
      {"\xE3\x81\x82/list\x83\x5C.txt", "\xE3\x81\x82\\list\x83\x5C.txt"},
  };
  std::size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    lists.write(c.file, block(member_lines("m" + std::to_string(stored))));
    const ProcessResult r = rosterin({c.argument}, lists.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, banner() + progress(0, "m" + std::to_string(stored)) + "\nComplete\n");
    const auto recs = records();
    ASSERT_EQ(recs.size(), ++stored);
    EXPECT_EQ(recs.back().text(stored::kHandle), "m" + std::to_string(stored - 1));
  }
}

TEST_F(Rosterin, OverlongNamesAreRefusedNotCut) {
  const ProcessResult r = rosterin({std::string(80, 'n')});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, banner() + msg::kFileNameTooLong);
  // 79 bytes still fit: the name is taken and then not found.
  const std::string fits(79, 'n');
  char expected[256];
  std::snprintf(expected, sizeof expected, msg::kReadErrorFormat, fits.c_str());
  EXPECT_EQ(rosterin({fits}).out, banner() + expected);
}

TEST(RosterinHome, HomeDirectoryTooLongForThePathBuffersIsRefused) {
  const ScopedEnv no_named_home(kHomeVariable, nullptr);
  // "<home>\ZEPH.BIN" must fit 79 bytes: a home of 70 bytes does (and then
  // finds no ZEPH.BIN there), one of 71 or more does not.
  const struct {
    std::size_t home_length;
    const char* message;
  } cases[] = {
      {70, msg::kBadConfig},
      {71, msg::kHomeDirTooLong},
      {81, msg::kHomeDirTooLong},
  };
  for (const auto& c : cases) {
    ScratchDir base;
    ASSERT_LT(base.path().size() + 1, c.home_length);
    const std::string home =
        base.path() + "/" + std::string(c.home_length - base.path().size() - 1, 'h');
    std::filesystem::create_directory(home);
    std::filesystem::copy_file(built_program(kProgram), home + "/rosterin");
    const ProcessResult r = run_process(home + "/rosterin", {"x.txt"}, home);
    EXPECT_EQ(r.status, 255) << c.home_length;
    EXPECT_EQ(r.out, banner() + c.message) << c.home_length;
  }
}

std::string member_list(const std::string& prefix, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += block(member_lines(prefix + std::to_string(i)));
  return list;
}

TEST_F(Rosterin, RunsAppendingAtOnceLoseNoMember) {
  constexpr int kRuns = 4;
  constexpr int kMembers = 300;
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<pid_t> pids;
  for (int run = 0; run < kRuns; ++run) {
    dirs.push_back(std::make_unique<ScratchDir>());
    dirs.back()->write("list.txt", member_list("r" + std::to_string(run) + "-", kMembers));
  }
  for (const auto& dir : dirs) {
    pids.push_back(zeph::testing::start_process(exe, {"list.txt"}, dir->path(), dir->file("out"),
                                                dir->file("out")));
  }
  for (int run = 0; run < kRuns; ++run) {
    EXPECT_EQ(zeph::testing::wait_status(pids[run]), 0) << run;
    EXPECT_NE(dirs[run]->read("out").find("\nComplete\n"), std::string::npos) << run;
  }
  const auto recs = records();
  ASSERT_EQ(recs.size(), static_cast<std::size_t>(kRuns * kMembers));
  EXPECT_EQ(home.read("ID.DAT").size(), kRuns * kMembers * kRecordSize);
  std::set<std::string> handles;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].i32(stored::kRecordNo), static_cast<std::int32_t>(i));
    EXPECT_EQ(recs[i].u16(stored::kLevel), i == 0 ? 7u : 3u) << i;  // record 0 settings once
    EXPECT_EQ(recs[i].password(), "pw") << i;
    handles.insert(recs[i].text(stored::kHandle));
  }
  EXPECT_EQ(handles.size(), recs.size());
}

// Polls until `done` holds, the child `pid` has ended (it is then reaped and
// `*ended` set) or a generous limit has passed; the result of `done`. The
// limit only bounds a broken run: a working one never comes near it.
template <class Condition>
bool wait_until(Condition done, pid_t pid, bool* ended) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
      *ended = true;
      return done();
    }
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The size of the file at `path`, 0 while there is none.
std::uintmax_t size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  return ec ? 0 : bytes;
}

// Opens the FIFO for writing once the child `pid` has opened it for reading:
// a blocking open would wait for ever for a child that never gets there.
// -1 when it does not (`*ended` tells whether it ended).
int open_fifo_for_writing(const std::string& fifo, pid_t pid, bool* ended) {
  int fd = -1;
  // Opening without blocking succeeds once the child has opened its end.
  if (!wait_until([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, pid,
                  ended)) {
    return -1;
  }
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

TEST_F(Rosterin, DatabaseDeletedOrReplacedUnderARunIsAWriteError) {
  enum class Meddle {
    overwrite_run,
    rename_then_end,
    rename_then_append,
    overwrite_last_in_place,
    overwrite_last_with_same_number
  };
  for (Meddle meddle : {Meddle::overwrite_run, Meddle::rename_then_end, Meddle::rename_then_append,
                        Meddle::overwrite_last_in_place, Meddle::overwrite_last_with_same_number}) {
    SCOPED_TRACE(static_cast<int>(meddle));
    std::filesystem::remove(home.file("ID.DAT"));
    ScratchDir elsewhere;
    ASSERT_EQ(::mkfifo(elsewhere.file("feed.txt").c_str(), 0600), 0);
    const pid_t pid = zeph::testing::start_process(exe, {"feed.txt"}, elsewhere.path(),
                                                   elsewhere.file("out"), elsewhere.file("out"));
    bool ended = false;
    const int fd = open_fifo_for_writing(elsewhere.file("feed.txt"), pid, &ended);
    ASSERT_GE(fd, 0);
    std::FILE* feed = ::fdopen(fd, "w");
    ASSERT_NE(feed, nullptr);
    std::fputs(block(member_lines("a0")).c_str(), feed);
    std::fflush(feed);
    ASSERT_TRUE(
        wait_until([&] { return size_or_zero(home.file("ID.DAT")) >= kRecordSize; }, pid, &ended));
    ASSERT_FALSE(ended);
    std::string expected = banner() + progress(0, "a0");
    std::string overwritten(kRecordSize, 'X');  // what the test writes in place
    if (meddle == Meddle::overwrite_run) {
      // In the home, so its -c and its records concern the same ID.DAT.
      home.write("b.txt", member_list("b", 2));
      const ProcessResult b = rosterin({"-c", "b.txt"});
      EXPECT_EQ(b.status, 0);
      EXPECT_EQ(b.out, banner() + progress(0, "b0") + progress(1, "b1") + "\nComplete\n");
    } else if (meddle == Meddle::overwrite_last_in_place) {
      // As a copy written in place over the file would: same file, other
      // bytes.
      std::fstream file(home.file("ID.DAT"), std::ios::in | std::ios::out | std::ios::binary);
      file << std::string(kRecordSize, 'X');
    } else if (meddle == Meddle::overwrite_last_with_same_number) {
      // A valid record of its own number, another member's.
      std::string plain = zeph::testing::unmasked(home.read("ID.DAT"));
      plain.replace(stored::kHandle.offset, 3, std::string("zz\0", 3));
      std::fstream file(home.file("ID.DAT"), std::ios::in | std::ios::out | std::ios::binary);
      file << zeph::testing::masked(plain);
      overwritten = zeph::testing::masked(plain);
    } else {
      std::filesystem::rename(home.file("ID.DAT"), home.file("ID.OLD"));
    }
    const bool in_place = meddle == Meddle::overwrite_last_in_place ||
                          meddle == Meddle::overwrite_last_with_same_number;
    const bool ends_now = meddle == Meddle::rename_then_end || in_place;
    // Both blocks in one write, which the run is still there to take.
    if (!ends_now)
      std::fputs(member_list("a", 3).substr(block(member_lines("a0")).size()).c_str(), feed);
    std::fclose(feed);
    // A deleted or renamed file is noticed at the next append, or before
    // Complete when none follows; a last record overwritten, before
    // Complete.
    if (!ends_now) expected += progress(1, "a1");
    EXPECT_EQ(zeph::testing::wait_status(pid), 255);
    // Standard error shares the file: the cause follows the message.
    const char* cause = in_place ? ": a record read back differs from the one written\n"
                                 : ": deleted or replaced while the run wrote to it\n";
    // The members stored, and where the list is to be taken up again.
    const std::string go_on =
        ends_now ? ""
                 : "rosterin: 1 members stored; the first not stored begins at feed.txt line 9\n";
    EXPECT_EQ(elsewhere.read("out"),
              expected + msg::kWriteError + "rosterin: " + home.file("ID.DAT") + cause + go_on);
    if (meddle == Meddle::overwrite_run) {
      const auto recs = records();
      ASSERT_EQ(recs.size(), 2u);
      EXPECT_EQ(recs[0].text(stored::kHandle), "b0");
      EXPECT_EQ(recs[1].text(stored::kHandle), "b1");
    } else if (in_place) {
      EXPECT_EQ(home.read("ID.DAT"), overwritten);
    } else {
      EXPECT_FALSE(database_present());
    }
  }
}

TEST_F(Rosterin, MinusCNeverDeletesTheListItReads) {
  enum class List { the_database, a_hard_link, a_symbolic_link };
  for (bool in_home : {true, false}) {
    for (List list : {List::the_database, List::a_hard_link, List::a_symbolic_link}) {
      SCOPED_TRACE(::testing::Message()
                   << (in_home ? "home " : "elsewhere ") << static_cast<int>(list));
      ScratchDir elsewhere;
      const ScratchDir& cwd = in_home ? home : elsewhere;
      std::filesystem::remove(home.file("ID.DAT"));
      std::filesystem::remove(home.file("list.txt"));
      cwd.write("ID.DAT", block(member_lines("not a list")));
      const std::string stored = cwd.read("ID.DAT");
      std::string name = "ID.DAT";
      if (list == List::a_hard_link) {
        name = "list.txt";
        ASSERT_EQ(::link(cwd.file("ID.DAT").c_str(), cwd.file(name).c_str()), 0);
      } else if (list == List::a_symbolic_link) {
        name = "list.txt";
        ASSERT_EQ(::symlink("ID.DAT", cwd.file(name).c_str()), 0);
      }
      // The dry run refuses it as the run does.
      for (const bool dry_run : {true, false}) {
        const ProcessResult r = run_process(exe,
                                            dry_run ? std::vector<std::string>{"-c", "-n", name}
                                                    : std::vector<std::string>{"-c", name},
                                            cwd.path());
        EXPECT_EQ(r.status, 255) << dry_run;
        EXPECT_EQ(r.out, banner() + msg::kDatabaseExists) << dry_run;
        EXPECT_EQ(r.err, "rosterin: ID.DAT: is the list being read\n") << dry_run;
        EXPECT_EQ(cwd.read("ID.DAT"), stored) << dry_run;
      }
    }
  }
}

// The device and inode of the entry at `path`; zeros while there is none.
std::pair<dev_t, ino_t> identity_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// Whether the child has read every byte written into the FIFO `fd` so far.
bool fifo_drained(int fd) {
  int unread = 0;
  return ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
}

TEST_F(Rosterin, MinusCInTheHomeHoldsNoHostWhileTheListStallsAndKeepsWhatAnOperatorPutThere) {
  // The list is a FIFO; once the run has taken its first line, its look at
  // ID.DAT is behind it, and the rest of the first block is still to come.
  for (const bool operator_restores : {false, true}) {
    SCOPED_TRACE(operator_restores ? "a restored database moved onto ID.DAT meanwhile"
                                   : "the list stalls");
    std::filesystem::remove(home.file("ID.DAT"));
    ASSERT_EQ(convert(block(member_lines("old"))).status, 0);
    const auto old_file = identity_of(home.file("ID.DAT"));
    const std::string old_bytes = home.read("ID.DAT");
    const std::string fifo = home.file("list.fifo");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t fresh = zeph::testing::start_process(
        exe, {"-c", "list.fifo"}, home.path(), home.file("fresh.out"), home.file("fresh.out"));
    bool ended = false;
    const int fd = open_fifo_for_writing(fifo, fresh, &ended);
    ASSERT_GE(fd, 0);
    const std::string list = member_list("c", 2);
    const std::size_t first_line = list.find('\n') + 1;
    ASSERT_EQ(::write(fd, list.data(), first_line), static_cast<ssize_t>(first_line));
    ASSERT_TRUE(wait_until([&] { return fifo_drained(fd); }, fresh, &ended));
    ASSERT_FALSE(ended);
    // A host reads and writes the old database as ever: no lock is held.
    {
      const int probe = ::open(home.file("ID.DAT").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(probe, 0);
      EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
      ::close(probe);
    }
    EXPECT_EQ(identity_of(home.file("ID.DAT")), old_file);
    EXPECT_EQ(home.read("ID.DAT"), old_bytes);
    const std::string restored = std::string(8 * kRecordSize, 'R');
    if (operator_restores) {
      home.write("restored", restored);
      ASSERT_EQ(::rename(home.file("restored").c_str(), home.file("ID.DAT").c_str()), 0);
    }
    ASSERT_EQ(::write(fd, list.data() + first_line, list.size() - first_line),
              static_cast<ssize_t>(list.size() - first_line));
    ::close(fd);
    if (operator_restores) {
      EXPECT_EQ(zeph::testing::wait_status(fresh), 255);
      EXPECT_EQ(home.read("fresh.out"), banner() + progress(0, "c0") + msg::kDatabaseExists +
                                            "rosterin: " + home.file("ID.DAT") + ": exists\n");
      EXPECT_EQ(home.read("ID.DAT"), restored);
    } else {
      EXPECT_EQ(zeph::testing::wait_status(fresh), 0);
      EXPECT_EQ(home.read("fresh.out"),
                banner() + progress(0, "c0") + progress(1, "c1") + "\nComplete\n");
      EXPECT_NE(identity_of(home.file("ID.DAT")), old_file);
      const auto recs = records();
      ASSERT_EQ(recs.size(), 2u);
      EXPECT_EQ(recs[0].text(stored::kHandle), "c0");
      EXPECT_EQ(recs[0].u16(stored::kLevel), 7u);
    }
    // Nothing of the replacement is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
      EXPECT_EQ(entry.path().filename().string().find("ID.DAT."), std::string::npos)
          << entry.path();
    }
  }
}

TEST_F(Rosterin, TheListIsNeverTheDatabase) {
  // The home's ID.DAT is the list itself, by a link made by hand; the run,
  // and its dry run, stop before a line is read, the list untouched.
  enum class Link { hard, symbolic };
  struct Case {
    const char* what;
    Link link;
    bool in_home;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"a hard link, run from elsewhere", Link::hard, false, {}},
      {"a symbolic link, run from elsewhere", Link::symbolic, false, {}},
      {"a symbolic link, -c in the home", Link::symbolic, true, {"-c"}},
      {"a hard link, -c from elsewhere", Link::hard, false, {"-c"}},
  };
  for (const auto& c : cases) {
    for (const bool dry_run : {false, true}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(dry_run ? "dry run" : "run");
      std::filesystem::remove(home.file("ID.DAT"));
      ScratchDir elsewhere;
      const std::string list = elsewhere.file("members.txt");
      elsewhere.write("members.txt", member_list("m", 3));
      const std::string text = elsewhere.read("members.txt");
      if (c.link == Link::hard) {
        ASSERT_EQ(::link(list.c_str(), home.file("ID.DAT").c_str()), 0);
      } else {
        ASSERT_EQ(::symlink(list.c_str(), home.file("ID.DAT").c_str()), 0);
      }
      std::vector<std::string> args = c.options;
      if (dry_run) args.push_back("-n");
      args.push_back(list);
      const ProcessResult r = run_process(exe, args, c.in_home ? home.path() : elsewhere.path());
      EXPECT_EQ(r.status, 255);
      std::string expected = banner();
      // The dry run says first that -c would delete what is there.
      if (dry_run && c.in_home) expected += msg::kDryRunWouldDelete;
      EXPECT_EQ(r.out, expected + msg::kWriteError);
      EXPECT_EQ(r.err, "rosterin: " + home.file("ID.DAT") + ": is the list being read\n");
      EXPECT_EQ(elsewhere.read("members.txt"), text);
    }
  }
}

// Runs `exe` with `args` in `cwd`, with no descriptor open beyond 0-2 and
// at most `descriptors` of them allowed; its exit status, output in `out`.
int run_with_descriptor_limit(const std::string& exe, const std::vector<std::string>& args,
                              const std::string& cwd, const std::string& out, rlim_t descriptors) {
  std::vector<std::string> storage = {exe};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const rlimit limit{descriptors, descriptors};
    if (fd < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(fd, 1) != 1 || ::dup2(fd, 2) != 2 ||
        ::close_range(3, ~0U, 0) != 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      ::_exit(127);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  return zeph::testing::wait_status(pid);
}

TEST_F(Rosterin, MinusCThatCannotLockIdDatDeletesNothing) {
  // With no descriptor left for ID.DAT once the list is open, the lock that
  // must come before a delete cannot be taken.
  for (bool in_home : {true, false}) {
    SCOPED_TRACE(in_home ? "home" : "elsewhere");
    ScratchDir elsewhere;
    const ScratchDir& cwd = in_home ? home : elsewhere;
    cwd.write("ID.DAT", "old records");
    cwd.write("members.txt", block(member_lines("m")));
    EXPECT_EQ(run_with_descriptor_limit(exe, {"-c", "members.txt"}, cwd.path(), cwd.file("out"), 4),
              255);
    // The home's ID.DAT is named by its full path, the current directory's
    // by its own name.
    EXPECT_EQ(cwd.read("out"), banner() + msg::kDatabaseExists +
                                   "rosterin: " + (in_home ? home.file("ID.DAT") : "ID.DAT") +
                                   ": Too many open files\n");
    EXPECT_EQ(cwd.read("ID.DAT"), "old records");
    std::filesystem::remove(home.file("ID.DAT"));
  }
}

TEST_F(Rosterin, MinusCThroughALinkKeepsTheLinkAndReplacesItsFileWithItsModeAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs the superuser";
  constexpr gid_t kGroup = 4242;
  ScratchDir shared;
  const std::string real = shared.file("real.dat");
  shared.write("real.dat", "old records");
  ASSERT_EQ(::chown(real.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(real.c_str(), 0660), 0);
  ASSERT_EQ(::symlink(real.c_str(), home.file("ID.DAT").c_str()), 0);
  home.write("list.txt", block(member_lines("new")));
  EXPECT_EQ(run_process(exe, {"-c", "list.txt"}, home.path()).status, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(home.file("ID.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, kGroup);
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].text(stored::kHandle), "new");
  for (const auto& entry : std::filesystem::directory_iterator(shared.path())) {
    EXPECT_EQ(entry.path().filename(), "real.dat");
  }
}

TEST_F(Rosterin, MinusCInTheHomeKeepsModeGroupAndTheOldFileForARunThatFailsAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs the superuser";
  constexpr gid_t kGroup = 4242;
  const std::string path = home.file("ID.DAT");
  // What is left: the new records, nothing, or the old file untouched.
  enum class Left { new_records, nothing, old_file };
  struct Case {
    const char* what;
    std::string list;
    int status;
    Left left;
    zeph::testing::ChildSetup setup = nullptr;
  };
  const Case cases[] = {
      {"one member", block(member_lines("new")), 0, Left::new_records},
      {"an empty list", "", 0, Left::nothing},
      {"an input error in the first block", "#\nonly\n", 255, Left::old_file},
      {"a first record that cannot be written", block(member_lines("new")), 255, Left::old_file,
       [] {
         // No file may grow at all: the new ID.DAT is made, its first
         // record fails, and the old one is put back.
         const rlimit none{0, 0};
         if (::setrlimit(RLIMIT_FSIZE, &none) != 0) ::_exit(126);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home.write("ID.DAT", "old records");
    ASSERT_EQ(::chown(path.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    home.write("list.txt", c.list);
    EXPECT_EQ(run_process(exe, {"-c", "list.txt"}, home.path(), false, c.setup).status, c.status);
    EXPECT_EQ(database_present(), c.left != Left::nothing);
    if (c.left == Left::nothing) continue;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, kGroup);
    if (c.left == Left::old_file) {
      EXPECT_EQ(home.read("ID.DAT"), "old records");
      continue;
    }
    const auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text(stored::kHandle), "new");
  }
  // Nothing of the replacement is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    EXPECT_EQ(entry.path().filename().string().find("ID.DAT."), std::string::npos) << entry.path();
  }
}

TEST_F(Rosterin, ClosedStandardStreamsNeverReceiveTheDatabase) {
  home.write("members.txt", member_list("m", 3));
  const ProcessResult r =
      run_process("/bin/sh", {"-c", "exec \"$0\" members.txt <&- >&- 2>&-", exe}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(home.read("ID.DAT").size(), 3 * kRecordSize);
  const auto recs = records();
  ASSERT_EQ(recs.size(), 3u);
  for (std::size_t i = 0; i < recs.size(); ++i)
    EXPECT_EQ(recs[i].text(stored::kHandle), "m" + std::to_string(i));
}

TEST(RosterinCurrentDirectory, AnIdDatThatCannotBeLookedForCountsAsExisting) {
  // The run's current directory holds an ID.DAT but may no longer be
  // searched: the check cannot tell, and the run must not go ahead as if
  // there were none.
  const ScopedEnv no_named_home(kHomeVariable, nullptr);
  ScratchDir base;
  const std::string home = base.file("home");
  const std::string cwd = base.file("cwd");
  std::filesystem::create_directory(home);
  std::filesystem::permissions(home, std::filesystem::perms::all);
  std::filesystem::copy_file(built_program(kProgram), home + "/rosterin");
  ASSERT_EQ(SystemConfig(home.c_str()).save(), 0);
  // A new ZEPH.BIN is its creator's alone; this one is for the other user.
  std::filesystem::permissions(home + "/ZEPH.BIN", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  base.write("home/members.txt", block(member_lines("m")));
  const std::string exe = home + "/rosterin";
  const std::string list = home + "/members.txt";
  const std::string out = base.file("out");
  const int status = zeph::testing::run_unprivileged(base.path(), [&] {
    if (::mkdir(cwd.c_str(), 0700) != 0 || ::chdir(cwd.c_str()) != 0) return 120;
    const int id_dat = ::open("ID.DAT", O_WRONLY | O_CREAT, 0600);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (id_dat < 0 || fd < 0 || ::chmod(".", 0600) != 0) return 121;  // no search
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execl(exe.c_str(), exe.c_str(), list.c_str(), static_cast<char*>(nullptr));
    return 122;
  });
  if (status == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  // Searchable again, so that the scratch directory can be removed; a child
  // that failed early may never have made it.
  std::error_code never_made;
  std::filesystem::permissions(cwd, std::filesystem::perms::owner_all, never_made);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(base.read("out"), banner() + msg::kDatabaseExists);
  EXPECT_FALSE(std::filesystem::exists(home + "/ID.DAT"));
}

TEST(RosterinHome, HomeWithA5CByteInItsNameIsNeverSplit) {
  // A literal backslash, and 表 in Shift-JIS (0x95 0x5C). Beside each lies
  // the directory that splitting at the 0x5C byte would lead to, with a
  // ZEPH.BIN of its own, so a run that went astray would still complete.
  const struct {
    const char* home;
    const char* astray;
  } cases[] = {{"a\\b", "a/b"}, {"\x95\x5C", "\x95"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.astray);
    ScratchDir base;
    SystemConfig config(base.path().c_str());
    ASSERT_EQ(config.save(), 0);
    const std::string home = base.file(c.home);
    const std::string astray = base.file(c.astray);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(astray);
    for (const std::string& dir : {home, astray})
      std::filesystem::copy_file(base.file("ZEPH.BIN"), dir + "/ZEPH.BIN");
    std::filesystem::copy_file(built_program(kProgram), home + "/rosterin");
    std::ofstream(home + "/members.txt") << block(member_lines("m"));
    const ProcessResult r = run_process(home + "/rosterin", {"members.txt"}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner() + progress(0, "m") + "\nComplete\n");
    EXPECT_EQ(std::filesystem::file_size(home + "/ID.DAT"), kRecordSize);
    EXPECT_FALSE(std::filesystem::exists(astray + "/ID.DAT"));
  }
}

// A directory `dir` made as a home: a ZEPH.BIN saved by the library.
void make_home(const std::string& dir) {
  std::filesystem::create_directory(dir);
  SystemConfig config(dir.c_str());
  ASSERT_EQ(config.save(), 0);
}

TEST(RosterinHome, HomeIsZephHomeWhenSetElseTheExecutablesDirectory) {
  ScratchDir base;
  const std::string bin = base.file("bin");
  // base + "/" + dir + "\ZEPH.BIN" needs more than 79 bytes.
  const std::string long_bin = base.path() + "/" + std::string(80 - base.path().size(), 'h');
  const std::string home = base.file("home");
  // A home of 70 bytes leaves room for "\ZEPH.BIN" and its zero byte; 71 do not.
  const std::string fits = base.path() + "/" + std::string(69 - base.path().size(), 'f');
  const std::string over = base.path() + "/" + std::string(70 - base.path().size(), 'o');
  for (const auto& dir : {bin, home, fits}) make_home(dir);
  // Too long for ZEPH.BIN's path: refused before anything is read there.
  for (const auto& dir : {long_bin, over}) std::filesystem::create_directory(dir);
  for (const auto& dir : {bin, long_bin})
    std::filesystem::copy_file(built_program(kProgram), dir + "/rosterin");
  // A literal backslash in ZEPH_HOME is part of a name; "a/b" is where a
  // split at it would lead, with a ZEPH.BIN so that a stray run would complete.
  const std::string backslash = base.file("a\\b");
  const std::string astray = base.file("a/b");
  for (const auto& dir : {backslash, astray}) {
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(bin + "/ZEPH.BIN", dir + "/ZEPH.BIN");
  }
  std::filesystem::create_directory(base.file("empty"));
  base.write("plain", "");
  ScratchDir cwd;
  cwd.write("members.txt", block(member_lines("m")));
  const std::string done = banner() + progress(0, "m") + "\nComplete\n";
  const struct {
    std::string exe_dir;
    std::optional<std::string> zeph_home;  // nullopt: unset
    int status;
    std::string out;
    std::string id_dat_in;  // the directory that gains ID.DAT, "" for none
    std::string err;        // the cause line
  } cases[] = {
      {bin, std::nullopt, 0, done, bin, ""},
      {bin, home, 0, done, home, ""},
      {long_bin, home, 0, done, home, ""},  // the executable's place no longer matters
      {bin, home + "/", 0, done, home, ""},
      {bin, backslash, 0, done, backslash, ""},
      {bin, fits, 0, done, fits, ""},
      {bin, over, 255, banner() + msg::kHomeDirTooLong, "",
       "rosterin: " + over + ": path too long\n"},
      {bin, base.path() + "/" + std::string(300, 'x'), 255, banner() + msg::kHomeDirTooLong, "",
       "rosterin: " + base.path() + "/" + std::string(300, 'x') + ": path too long\n"},
      {bin, base.file("empty"), 255, banner() + msg::kBadConfig, "",  // no ZEPH.BIN there
       "rosterin: " + base.file("empty") + "/ZEPH.BIN: No such file or directory\n"},
      {bin, base.file("absent"), 255, banner() + msg::kHomeDirMissing, "",
       "rosterin: " + base.file("absent") + ": No such file or directory\n"},
      {bin, base.file("plain"), 255, banner() + msg::kHomeDirMissing, "",
       "rosterin: " + base.file("plain") + ": Not a directory\n"},
      {bin, "", 255, banner() + msg::kHomeDirMissing, "",
       "rosterin: '': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const std::string label = c.exe_dir + " ZEPH_HOME=" + c.zeph_home.value_or("(unset)");
    const ScopedEnv named(kHomeVariable, c.zeph_home ? c.zeph_home->c_str() : nullptr);
    const ProcessResult r = run_process(c.exe_dir + "/rosterin", {"members.txt"}, cwd.path());
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
    for (const auto& dir : {bin, long_bin, home, fits, backslash, astray, cwd.path()}) {
      const std::string id_dat = dir + "/ID.DAT";
      EXPECT_EQ(std::filesystem::exists(id_dat), dir == c.id_dat_in) << label << ": " << dir;
      std::filesystem::remove(id_dat);
    }
  }
}

TEST_F(Rosterin, KilledRunLeavesWholeRecordsAndTheNextRunAppendsAfterThem) {
  // The list comes through a FIFO, block by block, so the run is killed at a
  // moment the test chooses: after N whole records, while it waits for the
  // rest of block N + 1. Nothing depends on how fast the machine is.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string fifo = home.file("members.fifo");
  for (int n : {1, 4, 30}) {
    SCOPED_TRACE(n);
    std::filesystem::remove(home.file("ID.DAT"));
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid =
        zeph::testing::start_process(exe, {"members.fifo"}, home.path(), "/dev/null", "/dev/null");
    bool ended = false;
    const int fd = open_fifo_for_writing(fifo, pid, &ended);
    ASSERT_GE(fd, 0);
    std::string list;
    for (int i = 0; i < n; ++i) list += block(member_lines("m" + std::to_string(i)));
    list += "#\nnext\nkanji\n";  // the start of block N + 1
    ASSERT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    const bool stored = wait_until(
        [&] { return size_or_zero(home.file("ID.DAT")) >= n * kRecordSize; }, pid, &ended);
    ASSERT_FALSE(ended) << "the run ended before the kill";
    ::kill(pid, SIGKILL);
    zeph::testing::wait_status(pid);
    ::close(fd);
    ASSERT_TRUE(stored);

    const std::string file = home.read("ID.DAT");
    EXPECT_EQ(file.size(), n * kRecordSize);
    const auto recs = decode(file);
    ASSERT_EQ(recs.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(recs[i].i32(stored::kRecordNo), i);
      EXPECT_EQ(recs[i].text(stored::kHandle), "m" + std::to_string(i));
      EXPECT_EQ(recs[i].password(), "pw");
    }
    // A further run appends behind them.
    ScratchDir elsewhere;  // ID.DAT of the current directory must not exist
    elsewhere.write("tail.txt", block(member_lines("tail")));
    ASSERT_EQ(rosterin({"tail.txt"}, elsewhere.path()).status, 0);
    const auto after = records();
    ASSERT_EQ(after.size(), static_cast<std::size_t>(n) + 1);
    EXPECT_EQ(after.back().i32(stored::kRecordNo), n);
    EXPECT_EQ(after.back().text(stored::kHandle), "tail");
  }
}

TEST_F(Rosterin, NextRunRepairsAPartialTrailingRecord) {
  ASSERT_EQ(convert(block(member_lines("whole"))).status, 0);
  std::string file = home.read("ID.DAT");
  home.write("ID.DAT", file + file.substr(0, 700));  // a record cut short
  std::filesystem::remove(home.file("members.txt"));
  ScratchDir elsewhere;
  elsewhere.write("tail.txt", block(member_lines("tail")));
  ASSERT_EQ(rosterin({"tail.txt"}, elsewhere.path()).status, 0);
  EXPECT_EQ(home.read("ID.DAT").size(), 2 * kRecordSize);
  const auto after = records();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].i32(stored::kRecordNo), 1);
  EXPECT_EQ(after[1].text(stored::kHandle), "tail");
}

TEST_F(Rosterin, DryRunReportsEveryErrorAndGoesOnAtTheNextBlock) {
  const std::string list = block(member_lines("a")) +     // lines 1-8
                           "stray\nmore stray\n" +        // 9: bad block start
                           block(member_lines("b")) +     // 11-18
                           "#\nshort\n1\n2\n3\n5\n6\n" +  // 19-25: swallows the next '#'
                           block(member_lines("c")) +     // 26-33: its handle line is a bad start
                           "#\nlast\n1\n";                // 34-36: ends inside the block
  const ProcessResult dry = convert(list, {"-n"});
  EXPECT_EQ(dry.status, 255);
  EXPECT_EQ(dry.err, report(9, msg::kBadBlockStart) + report(27, msg::kBadBlockStart) +
                         report(37, msg::kNoNameKana));
  char hash_password[256];
  std::snprintf(hash_password, sizeof hash_password, msg::kDryRunHashFieldFormat, "members.txt", 26,
                msg::kFieldPassword);
  EXPECT_EQ(dry.out, banner() + progress(0, "a") + progress(1, "b") + progress(2, "short") +
                         hash_password + progress(3, "last") + dry_run_summary(1, 3, 3, 1));
  EXPECT_FALSE(database_present());
  // A run gives the first of those reports and stores what the dry run said.
  const ProcessResult run = convert(list);
  EXPECT_EQ(run.err, report(9, msg::kBadBlockStart) +
                         "rosterin: 1 members stored; the first not stored begins at members.txt "
                         "line 9\n");
  EXPECT_EQ(records().size(), 1u);

  std::filesystem::remove(home.file("ID.DAT"));
  const ProcessResult clean = convert(block(member_lines("x")) + block(member_lines("y")), {"-n"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.out,
            banner() + progress(0, "x") + progress(1, "y") + dry_run_summary(2, 2, 0, 0));
  EXPECT_FALSE(database_present());
}

TEST_F(Rosterin, DryRunNeverCreatesNorDeletesIdDat) {
  const std::string would_delete = msg::kDryRunWouldDelete;
  const std::string summary = dry_run_summary(1, 1, 0, 0);
  struct Case {
    std::vector<std::string> args;
    bool id_dat_in_cwd;
    int status;
    std::string out;  // after the banner
  };
  const Case cases[] = {
      {{"-n", "members.txt"}, false, 0, progress(0, "m") + summary},
      {{"/n", "members.txt"}, false, 0, progress(0, "m") + summary},
      {{"-n", "-c", "members.txt"}, true, 0, would_delete + progress(0, "m") + summary},
      {{"-c", "-nx", "members.txt"}, true, 0, would_delete + progress(0, "m") + summary},
      {{"-n", "-c", "members.txt"}, false, 0, progress(0, "m") + summary},
      {{"-n", "members.txt"}, true, 255, msg::kDatabaseExists},  // as a run refuses
      {{"-n", "-c"}, true, 255, ""},                             // usage: no file name
      {{"-n", "-c", "-?", "members.txt"}, true, 255, ""},
  };
  ScratchDir cwd;
  cwd.write("members.txt", block(member_lines("m")));
  for (const auto& c : cases) {
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    if (c.id_dat_in_cwd) cwd.write("ID.DAT", "old");
    const ProcessResult r = run_process(exe, c.args, cwd.path());
    EXPECT_EQ(r.status, c.status) << args;
    EXPECT_EQ(r.out, banner() + c.out) << args;
    EXPECT_EQ(r.err, c.out.empty() ? msg::kUsage : "") << args;
    EXPECT_EQ(std::filesystem::exists(cwd.file("ID.DAT")), c.id_dat_in_cwd) << args;
    if (c.id_dat_in_cwd) {
      EXPECT_EQ(cwd.read("ID.DAT"), "old") << args;
    }
    EXPECT_FALSE(database_present()) << args;
    std::filesystem::remove(cwd.file("ID.DAT"));
  }
  // -c removes no directory, so the run stops at one, and the dry run with it.
  std::filesystem::create_directory(cwd.file("ID.DAT"));
  for (const char* option : {"-n", "-c"}) {  // the dry run, and the run itself
    const ProcessResult r = run_process(exe, {option, "-c", "members.txt"}, cwd.path());
    EXPECT_EQ(r.status, 255) << option;
    EXPECT_EQ(r.out, banner() + msg::kDatabaseExists) << option;
  }
  EXPECT_TRUE(std::filesystem::is_directory(cwd.file("ID.DAT")));
  EXPECT_FALSE(database_present());
  std::filesystem::remove(cwd.file("ID.DAT"));
  // Only -n changes meaning: -N stays an ignored option.
  cwd.write("ID.DAT", "old");
  EXPECT_EQ(run_process(exe, {"-N", "-c", "members.txt"}, cwd.path()).out,
            banner() + progress(0, "m") + "\nComplete\n");
  EXPECT_TRUE(database_present());
}

TEST_F(Rosterin, DryRunWarnsOfEveryFieldARunWouldCut) {
  const std::string secret = "very-secret-password";  // 20 bytes
  const std::vector<std::string> lines = {
      "#" + std::string(300, '#'),        // 1: the '#' line is no field
      std::string(19, 'h'),               // 2: one byte too many
      std::string(17, 'k') + "\x8E\x52",  // 3: the cut splits a kanji
      std::string(16, 'k') + "\x8E\x52",  // 4: exactly 18 bytes
      std::string(300, 'a'),              // 5: longer than a line
      "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF\xC0\xC1\xC2",  // 6: 18 kana
      std::string(9, 'b') + "\x93\xFA",  // 7: birthday split at 10
      secret,                            // 8
  };
  const ProcessResult r = convert(block(lines), {"-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto warning = [](const char* format, int line, const char* field, int width) {
    char text[256];
    std::snprintf(text, sizeof text, format, "members.txt", line, field, width);
    return std::string(text);
  };
  char line_cut[256];
  std::snprintf(line_cut, sizeof line_cut, msg::kDryRunLineCutFormat, "members.txt", 5);
  EXPECT_EQ(r.out, banner() + warning(msg::kDryRunFieldCutFormat, 2, msg::kFieldHandle, 18) +
                       progress(0, std::string(18, 'h')) +
                       warning(msg::kDryRunCharSplitFormat, 3, msg::kFieldNameKanji, 18) +
                       line_cut + warning(msg::kDryRunFieldCutFormat, 5, msg::kFieldAddress, 64) +
                       warning(msg::kDryRunCharSplitFormat, 7, msg::kFieldBirthday, 10) +
                       warning(msg::kDryRunFieldCutFormat, 8, msg::kFieldPassword, 18) +
                       dry_run_summary(1, 1, 0, 6));
  EXPECT_EQ(r.out.find(secret.substr(0, 8)), std::string::npos);
  EXPECT_FALSE(database_present());
}

// A warning of the dry run about the line `line` of members.txt.
template <class... Args>
std::string warning_at(const char* format, int line, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, "members.txt", line, args...);
  return text;
}

TEST_F(Rosterin, DryRunWarnsOfWhatARunWouldChangeSilently) {
  // Two members on lines 1-8 and 9-16; every password begins with "pw-", so
  // the output shows whether a password was ever printed.
  const auto list = [](const std::string& first_handle, const std::string& second_handle,
                       const std::string& second_password = "pw-b",
                       const std::string& kanji = "kanji") {
    return block({"#", first_handle, kanji, "kana", "address", "phone", "1970/01/01", "pw-a"}) +
           block({"#", second_handle, "kanji", "kana", "address", "phone", "1970/01/01",
                  second_password});
  };
  const std::string clean = list("alice", "bob");
  const std::string both = progress(0, "alice") + progress(1, "bob");
  const std::string utf8_kanji = "\xE5\xB1\xB1\xE7\x94\xB0";  // 山田
  const std::string sjis_kanji = "\x8E\x52\x93\x63";          // the same in Shift-JIS
  const std::string nul(1, '\0');
  const std::string cut_handle(18, 'h');
  // The tally of the dry run's summary, and the status of a real run of the
  // same list; errors, warnings and that status are 0 where a row gives none.
  const struct {
    const char* name;
    std::string list;
    std::string out;  // behind the banner, before the summary
    long store;
    long good;
    long errors = 0;
    long warnings = 0;
    int run_status = 0;  // of a real run of the same list
  } cases[] = {
      {.name = "the clean list", .list = clean, .out = both, .store = 2, .good = 2},
      {.name = "a zero byte in a password",
       .list = list("alice", "bob", "pw-b" + nul + "c"),
       .out = both + warning_at(msg::kDryRunZeroByteFormat, 16, msg::kFieldPassword),
       .store = 2,
       .good = 2,
       .warnings = 1},
      {.name = "a zero byte in a handle",
       .list = list("alice", "bo" + nul + "b"),
       .out = progress(0, "alice") + warning_at(msg::kDryRunZeroByteFormat, 10, msg::kFieldHandle) +
              progress(1, "bo"),
       .store = 2,
       .good = 2,
       .warnings = 1},
      {.name = "a handle that begins with a zero byte",
       .list = list("alice", nul + "bob"),
       .out = progress(0, "alice") + warning_at(msg::kDryRunZeroByteFormat, 10, msg::kFieldHandle) +
              warning_at(msg::kDryRunBlankFieldFormat, 10, msg::kFieldHandle) + progress(1, ""),
       .store = 2,
       .good = 2,
       .warnings = 2},
      {.name = "a handle of blanks",
       .list = list("alice", " \t "),
       .out = progress(0, "alice") +
              warning_at(msg::kDryRunBlankFieldFormat, 10, msg::kFieldHandle) + progress(1, " \t "),
       .store = 2,
       .good = 2,
       .warnings = 1},
      {.name = "a handle of blanks up to the cut",
       .list = list("alice", std::string(18, ' ') + "bob"),
       .out = progress(0, "alice") +
              warning_at(msg::kDryRunFieldCutFormat, 10, msg::kFieldHandle, 18) +
              warning_at(msg::kDryRunBlankFieldFormat, 10, msg::kFieldHandle) +
              progress(1, std::string(18, ' ')),
       .store = 2,
       .good = 2,
       .warnings = 2},
      {.name = "a password of full-width spaces",
       .list = list("alice", "bob", "\x81\x40\x81\x40"),
       .out = both + warning_at(msg::kDryRunBlankFieldFormat, 16, msg::kFieldPassword),
       .store = 2,
       .good = 2,
       .warnings = 1},
      {.name = "blanks in other fields are data",
       .list = list("alice", "bob", "pw-b", " "),
       .out = both,
       .store = 2,
       .good = 2},
      {.name = "a handle that begins with '#'",
       .list = list("alice", "#bob"),
       .out = progress(0, "alice") +
              warning_at(msg::kDryRunHashFieldFormat, 10, msg::kFieldHandle) + progress(1, "#bob"),
       .store = 2,
       .good = 2,
       .warnings = 1},
      {.name = "a repeated handle",
       .list = list("alice", "alice"),
       .out = progress(0, "alice") +
              warning_at(msg::kDryRunDuplicateHandleFormat, 10, msg::kFieldHandle, 2) +
              progress(1, "alice"),
       .store = 2,
       .good = 2,
       .warnings = 1},
      {.name = "handles the same in their first 18 bytes",
       .list = list(cut_handle + "x", cut_handle + "y"),
       .out = warning_at(msg::kDryRunFieldCutFormat, 2, msg::kFieldHandle, 18) +
              progress(0, cut_handle) +
              warning_at(msg::kDryRunFieldCutFormat, 10, msg::kFieldHandle, 18) +
              warning_at(msg::kDryRunDuplicateHandleFormat, 10, msg::kFieldHandle, 2) +
              progress(1, cut_handle),
       .store = 2,
       .good = 2,
       .warnings = 3},
      {.name = "handles that differ in case",
       .list = list("alice", "Alice"),
       .out = progress(0, "alice") + progress(1, "Alice"),
       .store = 2,
       .good = 2},
      // cat a.txt b.txt with a DOS a.txt: b.txt is never read.
      {.name = "a second list behind a Ctrl-Z",
       .list = clean + "\x1A" + clean,
       .out = both + warning_at(msg::kDryRunCtrlZFormat, 17, static_cast<long long>(clean.size())),
       .store = 2,
       .good = 2,
       .warnings = 1},
      {.name = "a Ctrl-Z that ends the file",
       .list = clean + "\x1A",
       .out = both,
       .store = 2,
       .good = 2},
      // The warning cites the line at which the input ends, as the report of
      // the missing line does: the one after the line that the Ctrl-Z ends.
      {.name = "a Ctrl-Z inside a block",
       .list = clean + "#\ncarol\x1A\nkanji\n",
       .out = both + progress(2, "carol") + warning_at(msg::kDryRunCtrlZFormat, 19, 7LL),
       .store = 2,
       .good = 2,
       .errors = 1,
       .warnings = 1,
       .run_status = 255},
      {.name = "a UTF-8 list",
       .list = list("alice", "bob", "pw-b", utf8_kanji),
       .out = both + warning_at(msg::kDryRunUtf8Format, 3),
       .store = 2,
       .good = 2,
       .warnings = 1},
      {.name = "a Shift-JIS list",
       .list = list("alice", "bob", "pw-b", sjis_kanji),
       .out = both,
       .store = 2,
       .good = 2},
      // A run drops every CR; those that no LF follows are warned of once.
      {.name = "CR LF line ends",
       .list = block(member_lines("alice"), "\r\n") + block(member_lines("bob"), "\r\n"),
       .out = both,
       .store = 2,
       .good = 2},
      {.name = "CRs inside two handles",
       .list = list("al\rice", "b\rob"),
       .out = both + warning_at(msg::kDryRunLoneCrFormat, 2),
       .store = 2,
       .good = 2,
       .warnings = 1},
      // One line of the whole list, as the run reads it.
      {.name = "CR line ends only",
       .list = block(member_lines("alice"), "\r") + block(member_lines("bob"), "\r"),
       .out = warning_at(msg::kDryRunCrOnlyFormat, 1),
       .store = 0,
       .good = 0,
       .errors = 1,
       .warnings = 1,
       .run_status = 255},
      // Once, from the byte-order mark, which also spoils the first block start.
      {.name = "a UTF-8 list with a byte-order mark",
       .list = "\xEF\xBB\xBF" + list("alice", "bob", "pw-b", utf8_kanji),
       .out = warning_at(msg::kDryRunByteOrderMarkFormat, 1) + progress(0, "bob"),
       .store = 0,
       .good = 1,
       .errors = 1,
       .warnings = 1,
       .run_status = 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult dry = convert(c.list, {"-n"});
    EXPECT_EQ(dry.status, c.errors == 0 ? 0 : 255);
    EXPECT_EQ(dry.out, banner() + c.out + dry_run_summary(c.store, c.good, c.errors, c.warnings));
    EXPECT_EQ(dry.out.find("pw-"), std::string::npos);
    EXPECT_FALSE(database_present());
    const ProcessResult run = convert(c.list);
    EXPECT_EQ(run.status, c.run_status);
    std::filesystem::remove(home.file("ID.DAT"));
  }
}

// A list whose lines end in CR alone is one line to a run, which fails as it
// always did, saying nothing of the line ends (the dry run warns of them; a
// CR inside a line vanishes, ConvertsAwkwardInputIntoExactRecords).
TEST_F(Rosterin, ARunReadsACrOnlyListAsOneLineAndFailsAsBefore) {
  const ProcessResult run = convert(block(member_lines("alice"), "\r"));
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, banner());
  EXPECT_EQ(run.err, report(2, msg::kNoHandle));
  EXPECT_FALSE(database_present());
}

// `count` plain records, each carrying its own number and nothing else.
std::string numbered_records(int count) {
  std::string file;
  for (int n = 0; n < count; ++n) {
    std::string image(kRecordSize, '\0');
    for (std::size_t i = 0; i < stored::kRecordNo.size; ++i) {
      image[stored::kRecordNo.offset + i] = static_cast<char>(n >> (8 * i));
    }
    file += image;
  }
  return file;
}

// The child's files may grow to two records: its third append fails.
void limit_files_to_two_records() {
  const rlimit limit{2 * kRecordSize, 2 * kRecordSize};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  ::signal(SIGXFSZ, SIG_DFL);
}

std::string formatted(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// A run that fails half-way, and what tells the rerun where to begin: the
// run's last line, and the dry run naming the members already stored.
TEST_F(Rosterin, AFailedRunSaysWhereToGoOnAndTheDryRunNamesTheMembersStored) {
  // From a directory of its own, where no ID.DAT stands in the way.
  ScratchDir cwd;
  const auto convert = [&](const std::string& list, std::vector<std::string> args = {}) {
    cwd.write("members.txt", list);
    args.push_back("members.txt");
    return run_process(exe, args, cwd.path());
  };
  const std::string list = member_list("m", 4);  // blocks at lines 1, 9, 17, 25
  cwd.write("members.txt", list);
  const ProcessResult failed =
      run_process(exe, {"members.txt"}, cwd.path(), false, limit_files_to_two_records);
  EXPECT_EQ(failed.status, 255);
  // The last progress line is the member that was not stored.
  EXPECT_EQ(failed.out, banner() + progress(0, "m0") + progress(1, "m1") + progress(2, "m2") +
                            msg::kWriteError);
  EXPECT_EQ(failed.err, "rosterin: " + home.file("ID.DAT") +
                            ": File too large\n"
                            "rosterin: 2 members stored; the first not stored begins at "
                            "members.txt line 17\n");
  ASSERT_EQ(records().size(), 2u);

  const auto there = [](int line, long record) {
    return warning_at(msg::kDryRunHandleThereFormat, line, msg::kFieldHandle, record);
  };
  const ProcessResult dry = convert(list, {"-n"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, banner() + formatted(msg::kDryRunRecordsThereFormat, 2L, 2L) +
                         progress(0, "m0") + progress(1, "m1") + progress(2, "m2") +
                         progress(3, "m3") + there(2, 0) + there(10, 1) +
                         dry_run_summary(4, 4, 0, 2) +
                         formatted(msg::kDryRunMembersThereFormat, 2L));
  EXPECT_EQ(records().size(), 2u);  // the dry run wrote nothing

  // The list cut at that line goes on where the first run stopped.
  EXPECT_EQ(convert(list.substr(2 * block(member_lines("m0")).size())).status, 0);
  const auto after = records();
  ASSERT_EQ(after.size(), 4u);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(after[n].text(stored::kHandle), "m" + std::to_string(n));
  // Now every member is there; a handle twice in the list is there for both.
  const ProcessResult again = convert(list + block(member_lines("m1")), {"-n"});
  EXPECT_TRUE(again.out.ends_with(there(2, 0) + there(10, 1) + there(18, 2) + there(26, 3) +
                                  there(34, 1) + dry_run_summary(5, 5, 0, 6) +
                                  formatted(msg::kDryRunMembersThereFormat, 5L)))
      << again.out;
}

// The program `name` on PATH, or "" when there is none.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// README's display recipe: every progress line shown, also one whose handle
// the cut leaves with half a character, and rosterin's own status last.
TEST_F(Rosterin, TheDisplayRecipeShowsEveryLineAndTheRunsStatus) {
  const std::string bash = on_path("bash");
  if (bash.empty() || on_path("iconv").empty()) GTEST_SKIP() << "needs bash and iconv(1)";
  const std::string recipe =
      "./rosterin members.txt 2>&1 | iconv -c -f CP932 -t UTF-8; echo \"status ${PIPESTATUS[0]}\"";
  // 17 bytes and a kanji: the cut after 18 bytes keeps its first byte alone.
  const std::string cut = "ABCDEFGHIJKLMNOPQ\x8E\x52";
  const struct {
    const char* name;
    std::string list;
    std::string out;  // behind the banner
  } cases[] = {
      {"a run that completes", block(member_lines(cut)) + block(member_lines("after")),
       "#0000 ABCDEFGHIJKLMNOPQ\n#0001 after             \n\nComplete\nstatus 0\n"},
      {"a run that fails", block(member_lines(cut)) + "stray\n",
       "#0000 ABCDEFGHIJKLMNOPQ\nmembers.txt 9: \u30C7\u30FC\u30BF\u306E\u958B\u59CB\u304C'#'"
       "\u3067\u7121\u3044\nrosterin: 1 members stored; the first not stored begins at "
       "members.txt line 9\nstatus 255\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.file("ID.DAT"));
    ScratchDir cwd;  // where no ID.DAT stands in the way
    std::filesystem::copy_file(exe, cwd.file("rosterin"));
    std::filesystem::copy_file(home.file("ZEPH.BIN"), cwd.file("ZEPH.BIN"));
    cwd.write("members.txt", c.list);
    const ProcessResult r = run_process(bash, {"-c", recipe}, cwd.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner() + c.out);
  }
}

// An ID.DAT the run would append to that is not what it seems: its end, its
// numbers, and one that another program holds locked.
TEST_F(Rosterin, DryRunWarnsOfATargetThatIsNoMemberDatabase) {
  ScratchDir cwd;
  const auto convert = [&](const std::string& list, std::vector<std::string> args = {}) {
    cwd.write("members.txt", list);
    args.push_back("members.txt");
    return run_process(exe, args, cwd.path());
  };
  ASSERT_EQ(convert(block(member_lines("a"))).status, 0);
  const std::string one_record = home.read("ID.DAT");
  std::string text;  // 200 KB of lines
  while (text.size() < 200 * 1024) text += "a line of text, not a member record\n";
  const std::string list = block(member_lines("a")) + block(member_lines("z"));
  const std::string lines = progress(0, "a") + progress(1, "z");
  const std::string a_there = warning_at(msg::kDryRunHandleThereFormat, 2, msg::kFieldHandle, 0L);
  const long text_records = static_cast<long>(text.size() / kRecordSize);
  const struct {
    const char* name;
    std::string id_dat;
    bool locked;
    std::string before;  // behind the banner, before the progress lines
    std::string after;   // between the progress lines and the summary
    long warnings;
    std::string compared;  // behind the summary
  } cases[] = {
      {"a record and part of one", one_record + std::string(1000, 'x'), false,
       formatted(msg::kDryRunRecordsThereFormat, 1L, 1L) +
           formatted(msg::kDryRunPartialRecordFormat, 1000L),
       a_there, 2, formatted(msg::kDryRunMembersThereFormat, 1L)},
      {"part of a record alone", std::string(1000, 'x'), false,
       formatted(msg::kDryRunPartialRecordFormat, 1000L), "", 1, ""},
      {"a text file", text, false,
       formatted(msg::kDryRunRecordsThereFormat, text_records, text_records) +
           formatted(msg::kDryRunPartialRecordFormat,
                     static_cast<long>(text.size() % kRecordSize)) +
           msg::kDryRunNotAMemberDatabase,
       "", 2, ""},
      // A record in the right place at 0 and a wrong one at the end.
      {"a record and a copy of it", one_record + one_record, false,
       formatted(msg::kDryRunRecordsThereFormat, 2L, 2L) + msg::kDryRunNotAMemberDatabase, "", 1,
       ""},
      {"a file held locked", one_record, true,
       formatted(msg::kDryRunRecordsThereFormat, 1L, 1L) + msg::kDryRunRecordsLocked, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("ID.DAT", c.id_dat);
    const int fd = ::open(home.file("ID.DAT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (c.locked) {
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    }
    const ProcessResult dry = convert(list, {"-n"});
    ::close(fd);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, banner() + c.before + lines + c.after +
                           dry_run_summary(2, 2, 0, c.warnings) + c.compared);
    EXPECT_EQ(home.read("ID.DAT"), c.id_dat);
  }
}

// The ID.DAT of a target case, in the home or in the current directory.
enum class Target {
  none,
  records,
  partial_record,
  empty,
  directory,
  fifo,
  read_only,
  write_only,
  others_file,  // the superuser's
  planted       // a third user's, neither the runner's nor the directory owner's
};
// The directory it lies in: shared ones belong to another user, sticky,
// open for every user to write or for the group alone.
enum class Place { writable, read_only, shared_sticky, group_sticky };
// Which of them gets a file flag: the home, its ID.DAT, the directory the
// run is started in, or the ID.DAT there.
enum class Flagged { none, home, home_id_dat, cwd, cwd_id_dat };
using zeph::testing::FileFlag;
using zeph::testing::ScopedFileFlags;

using zeph::testing::kOtherUser;  // the user of run_unprivileged too

// Makes the directory `dir` with the kind `place` and an ID.DAT of the kind
// `target` in it, as the unprivileged user's unless it belongs to others.
void make_target_place(const std::string& dir, Place place, Target target) {
  std::filesystem::create_directories(dir);
  const std::string id_dat = dir + "/ID.DAT";
  mode_t mode = 0600;
  switch (target) {
    case Target::none:
      break;
    case Target::records:
    case Target::read_only:
    case Target::write_only:
    case Target::others_file:
    case Target::planted:
      std::ofstream(id_dat, std::ios::binary) << numbered_records(2);
      break;
    case Target::partial_record:
      std::ofstream(id_dat, std::ios::binary) << numbered_records(2) + std::string(700, '\0');
      break;
    case Target::empty:
      std::ofstream(id_dat, std::ios::binary) << "";
      break;
    case Target::directory:
      std::filesystem::create_directory(id_dat);
      mode = 0700;
      break;
    case Target::fifo:
      ASSERT_EQ(::mkfifo(id_dat.c_str(), 0600), 0);
      break;
  }
  if (target == Target::read_only) mode = 0400;
  if (target == Target::write_only) mode = 0200;
  if (target == Target::others_file || target == Target::planted) mode = 0666;
  if (target != Target::none) {
    const uid_t owner = target == Target::others_file ? 0
                        : target == Target::planted   ? kOtherUser + 1
                                                      : kOtherUser;
    ASSERT_EQ(::lchown(id_dat.c_str(), owner, kOtherUser), 0);
    ASSERT_EQ(::chmod(id_dat.c_str(), mode), 0);
  }
  // The directory's owner: the user, except for the shared ones.
  const bool shared = place == Place::shared_sticky || place == Place::group_sticky;
  ASSERT_EQ(::lchown(dir.c_str(), shared ? 0 : kOtherUser, kOtherUser), 0);
  const mode_t dir_mode = place == Place::writable       ? 0755
                          : place == Place::read_only    ? 0555
                          : place == Place::group_sticky ? 01770
                                                         : 01777;
  ASSERT_EQ(::chmod(dir.c_str(), dir_mode), 0);
}

// What a directory holds, entry by entry: name, kind and size.
std::string listing(const std::string& dir) {
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const auto status = std::filesystem::symlink_status(e.path());
    const bool regular = std::filesystem::is_regular_file(status);
    entries.insert(e.path().filename().string() + ":" +
                   std::to_string(static_cast<int>(status.type())) + ":" +
                   (regular ? std::to_string(std::filesystem::file_size(e.path())) : ""));
  }
  std::string out;
  for (const auto& e : entries) out += e + " ";
  return out;
}

TEST(RosterinDryRunTarget, TheDryRunMeetsTheTargetAsTheRunWill) {
  if (::geteuid() != 0) GTEST_SKIP() << "the cases need files of the user and of others";
  const ScopedEnv no_named_home(kHomeVariable, nullptr);
  const std::vector<std::string> dry = {"-n", "members.txt"};
  const std::vector<std::string> dry_c = {"-c", "-n", "members.txt"};
  const std::string would_delete = msg::kDryRunWouldDelete;
  const std::string write_error = msg::kWriteError;
  const std::string exists = msg::kDatabaseExists;
  char two_records[256];
  std::snprintf(two_records, sizeof two_records, msg::kDryRunRecordsThereFormat, 2L, 2L);
  char partial[256];
  std::snprintf(partial, sizeof partial, msg::kDryRunPartialRecordFormat, 700L);
  char none_there[256];  // behind the summary, once the records were compared
  std::snprintf(none_there, sizeof none_there, msg::kDryRunMembersThereFormat, 0L);
  // A row names what differs from a run from a directory of its own, with a
  // new ID.DAT in a writable home, that a dry run finds fine.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Place home = Place::writable;
    Target home_id_dat = Target::none;
    bool run_in_home = false;  // else in a directory of its own
    Place cwd = Place::writable;
    Target cwd_id_dat = Target::none;
    std::string target_out{};         // what the dry run says of the target
    int status = 0;                   // of the dry run and of the run alike
    long warnings = 0;                // of the target
    std::string compared{};           // what it says behind the summary
    Flagged flagged = Flagged::none;  // what gets `flag`, once made
    FileFlag flag = FileFlag::append_only;
  };
  const Case cases[] = {
      {.name = "a new ID.DAT", .args = dry},
      {.name = "an empty ID.DAT", .args = dry, .home_id_dat = Target::empty},
      {.name = "records already there",
       .args = dry,
       .home_id_dat = Target::records,
       .target_out = two_records,
       .compared = none_there},
      {.name = "records and a partial one",
       .args = dry,
       .home_id_dat = Target::partial_record,
       .target_out = two_records + std::string(partial),
       .warnings = 1,
       .compared = none_there},
      {.name = "ID.DAT a directory",
       .args = dry,
       .home_id_dat = Target::directory,
       .target_out = write_error,
       .status = 255},
      {.name = "ID.DAT a FIFO",
       .args = dry,
       .home_id_dat = Target::fifo,
       .target_out = write_error,
       .status = 255},
      {.name = "a read-only home",
       .args = dry,
       .home = Place::read_only,
       .target_out = write_error,
       .status = 255},
      {.name = "a read-only home with a writable ID.DAT",
       .args = dry,
       .home = Place::read_only,
       .home_id_dat = Target::records,
       .target_out = two_records,
       .compared = none_there},
      {.name = "a read-only ID.DAT",
       .args = dry,
       .home_id_dat = Target::read_only,
       .target_out = write_error,
       .status = 255},
      {.name = "a write-only ID.DAT",
       .args = dry,
       .home_id_dat = Target::write_only,
       .target_out = write_error,
       .status = 255},
      {.name = "-c elsewhere: the home's records stay",
       .args = dry_c,
       .home_id_dat = Target::records,
       .cwd_id_dat = Target::records,
       .target_out = would_delete + two_records,
       .compared = none_there},
      {.name = "-c elsewhere with a directory as the home's ID.DAT",
       .args = dry_c,
       .home_id_dat = Target::directory,
       .cwd_id_dat = Target::records,
       .target_out = would_delete + write_error,
       .status = 255},
      {.name = "-c in a read-only directory",
       .args = dry_c,
       .cwd = Place::read_only,
       .cwd_id_dat = Target::records,
       .target_out = exists,
       .status = 255},
      {.name = "-c of another's ID.DAT in a shared sticky directory",
       .args = dry_c,
       .cwd = Place::shared_sticky,
       .cwd_id_dat = Target::others_file,
       .target_out = exists,
       .status = 255},
      {.name = "-c of a directory",
       .args = dry_c,
       .cwd_id_dat = Target::directory,
       .target_out = exists,
       .status = 255},
      // The delete waits for the file's lock, which needs it open for reading.
      {.name = "-c of an ID.DAT the user may not read",
       .args = dry_c,
       .cwd_id_dat = Target::write_only,
       .target_out = exists,
       .status = 255},
      // In the home, -c gives the run a new, empty ID.DAT.
      {.name = "-c in the home with records",
       .args = dry_c,
       .home_id_dat = Target::records,
       .run_in_home = true,
       .cwd_id_dat = Target::records,
       .target_out = would_delete},
      {.name = "-c in the home with a read-only ID.DAT",
       .args = dry_c,
       .home_id_dat = Target::read_only,
       .run_in_home = true,
       .cwd_id_dat = Target::read_only,
       .target_out = would_delete},
      {.name = "-c in the home with a FIFO",
       .args = dry_c,
       .home_id_dat = Target::fifo,
       .run_in_home = true,
       .cwd_id_dat = Target::fifo,
       .target_out = would_delete},
      {.name = "-c in the home without ID.DAT", .args = dry_c, .run_in_home = true},
      {.name = "-c in a read-only home",
       .args = dry_c,
       .home = Place::read_only,
       .home_id_dat = Target::records,
       .run_in_home = true,
       .cwd = Place::read_only,
       .cwd_id_dat = Target::records,
       .target_out = exists,
       .status = 255},
      {.name = "a planted ID.DAT in a shared sticky home",
       .args = dry,
       .home = Place::shared_sticky,
       .home_id_dat = Target::planted,
       .target_out = write_error,
       .status = 255},
      {.name = "a planted ID.DAT in a group's sticky home",
       .args = dry,
       .home = Place::group_sticky,
       .home_id_dat = Target::planted,
       .target_out = write_error,
       .status = 255},
      {.name = "-c in a shared sticky home with a planted ID.DAT",
       .args = dry_c,
       .home = Place::shared_sticky,
       .home_id_dat = Target::planted,
       .run_in_home = true,
       .cwd = Place::shared_sticky,
       .cwd_id_dat = Target::planted,
       .target_out = exists,
       .status = 255},
      {.name = "-c in a group's sticky home with a planted ID.DAT",
       .args = dry_c,
       .home = Place::group_sticky,
       .home_id_dat = Target::planted,
       .run_in_home = true,
       .cwd = Place::group_sticky,
       .cwd_id_dat = Target::planted,
       .target_out = exists,
       .status = 255},
      {.name = "-c in the home with a directory as ID.DAT",
       .args = dry_c,
       .home_id_dat = Target::directory,
       .run_in_home = true,
       .cwd_id_dat = Target::directory,
       .target_out = exists,
       .status = 255},
      {.name = "-c in the home with a write-only ID.DAT",
       .args = dry_c,
       .home_id_dat = Target::write_only,
       .run_in_home = true,
       .cwd_id_dat = Target::write_only,
       .target_out = exists,
       .status = 255},
      // What the file system keeps from being changed: written to, removed
      // or renamed (an append-only directory still takes a new entry).
      {.name = "an append-only ID.DAT",
       .args = dry,
       .home_id_dat = Target::records,
       .target_out = write_error,
       .status = 255,
       .flagged = Flagged::home_id_dat},
      {.name = "an immutable ID.DAT",
       .args = dry,
       .home_id_dat = Target::records,
       .target_out = write_error,
       .status = 255,
       .flagged = Flagged::home_id_dat,
       .flag = FileFlag::immutable},
      {.name = "records in an immutable home",
       .args = dry,
       .home_id_dat = Target::records,
       .target_out = two_records,
       .compared = none_there,
       .flagged = Flagged::home,
       .flag = FileFlag::immutable},
      {.name = "a new ID.DAT in an immutable home",
       .args = dry,
       .target_out = write_error,
       .status = 255,
       .flagged = Flagged::home,
       .flag = FileFlag::immutable},
      {.name = "a new ID.DAT in an append-only home", .args = dry, .flagged = Flagged::home},
      {.name = "-c in the home with an append-only ID.DAT",
       .args = dry_c,
       .home_id_dat = Target::records,
       .run_in_home = true,
       .target_out = exists,
       .status = 255,
       .flagged = Flagged::home_id_dat},
      {.name = "-c in the home with an immutable ID.DAT",
       .args = dry_c,
       .home_id_dat = Target::records,
       .run_in_home = true,
       .target_out = exists,
       .status = 255,
       .flagged = Flagged::home_id_dat,
       .flag = FileFlag::immutable},
      {.name = "-c in an append-only home",
       .args = dry_c,
       .home_id_dat = Target::records,
       .run_in_home = true,
       .target_out = exists,
       .status = 255,
       .flagged = Flagged::home},
      {.name = "-c elsewhere of an immutable ID.DAT",
       .args = dry_c,
       .cwd_id_dat = Target::records,
       .target_out = exists,
       .status = 255,
       .flagged = Flagged::cwd_id_dat,
       .flag = FileFlag::immutable},
      {.name = "-c elsewhere in an append-only directory",
       .args = dry_c,
       .cwd_id_dat = Target::records,
       .target_out = exists,
       .status = 255,
       .flagged = Flagged::cwd},
  };
  std::string flags_skipped;  // the rows that need flags the scratch file system does not keep
  const std::string flags_skip = [] {
    const ScratchDir probe;
    return zeph::testing::file_flags_skip_reason(probe.path());
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.flagged != Flagged::none && !flags_skip.empty()) {
      flags_skipped += std::string(" '") + c.name + "'";
      continue;
    }
    std::string cause_lines[2];  // of the dry run and of the run
    for (const bool dry_run : {true, false}) {
      ScratchDir base;
      ScopedFileFlags flags;  // taken off before the scratch directory goes
      const std::string home = base.file("home");
      const std::string cwd = c.run_in_home ? home : base.file("cwd");
      std::filesystem::create_directory(home);
      std::filesystem::copy_file(built_program(kProgram), home + "/rosterin");
      ASSERT_EQ(SystemConfig(home.c_str()).save(), 0);
      ::chmod((home + "/ZEPH.BIN").c_str(), 0644);
      std::filesystem::create_directories(cwd);
      std::ofstream(cwd + "/members.txt") << block(member_lines("m"));
      make_target_place(home, c.home, c.home_id_dat);
      if (!c.run_in_home) make_target_place(cwd, c.cwd, c.cwd_id_dat);
      if (c.flagged != Flagged::none) {
        const std::string flagged = c.flagged == Flagged::home          ? home
                                    : c.flagged == Flagged::home_id_dat ? home + "/ID.DAT"
                                    : c.flagged == Flagged::cwd         ? cwd
                                                                        : cwd + "/ID.DAT";
        ASSERT_TRUE(flags.add(flagged, c.flag)) << flagged;
      }
      const std::string before = listing(home) + "| " + listing(cwd);
      std::vector<std::string> args = c.args;
      if (!dry_run) args.erase(std::find(args.begin(), args.end(), "-n"));
      const std::string out = base.file("out");
      const int status = zeph::testing::run_unprivileged(base.path(), [&] {
        return zeph::testing::wait_status(
            zeph::testing::start_process(home + "/rosterin", args, cwd, out, out));
      });
      if (status == zeph::testing::kUnprivilegedUnreachable)
        GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
      EXPECT_EQ(status, c.status) << (dry_run ? "dry run" : "run") << ": " << base.read("out");
      // A failure is followed by its cause, in the dry run as in the run.
      std::string said = base.read("out");
      const std::size_t cause = said.rfind("rosterin: ");
      EXPECT_EQ(cause != std::string::npos, c.status != 0) << said;
      if (cause != std::string::npos) {
        // Each run has a scratch directory of its own.
        std::string line = said.substr(cause);
        for (std::size_t at; (at = line.find(base.path())) != std::string::npos;) {
          line.replace(at, base.path().size(), "BASE");
        }
        cause_lines[dry_run ? 0 : 1] = line;
        said.erase(cause);
      }
      if (dry_run) {
        const std::string list =
            c.status == 0 ? progress(0, "m") + dry_run_summary(1, 1, 0, c.warnings) + c.compared
                          : "";
        EXPECT_EQ(said, banner() + c.target_out + list);
        EXPECT_EQ(listing(home) + "| " + listing(cwd), before) << "the dry run changed them";
      } else if (c.status != 0) {
        // The run fails with the message that the dry run gave.
        const std::size_t last = c.target_out.rfind('\n', c.target_out.size() - 2);
        const std::string message = c.target_out.substr(last == std::string::npos ? 0 : last + 1);
        EXPECT_TRUE(said.ends_with(message)) << said;
      }
      flags.clear();
      for (const auto& dir : {home, cwd}) ::chmod(dir.c_str(), 0755);
    }
    // The dry run's cause line is the one the run prints, byte for byte.
    EXPECT_EQ(cause_lines[0], cause_lines[1]);
  }
  if (!flags_skipped.empty()) GTEST_SKIP() << flags_skip << "; rows not run:" << flags_skipped;
}

// -c checks what it deletes before it reads the list, and deletes it once
// the first block is in: what cannot be deleted then after all (a directory
// put there meanwhile) stops the run with its cause, and nothing is stored.
TEST_F(Rosterin, MinusCStopsWhereWhatItDeletesCannotBeDeletedAfterAll) {
  ScratchDir cwd;
  cwd.write("ID.DAT", "old");
  ASSERT_EQ(::mkfifo(cwd.file("feed.txt").c_str(), 0600), 0);
  const pid_t pid = zeph::testing::start_process(exe, {"-c", "feed.txt"}, cwd.path(),
                                                 cwd.file("out"), cwd.file("out"));
  bool ended = false;
  const int fd = open_fifo_for_writing(cwd.file("feed.txt"), pid, &ended);
  ASSERT_GE(fd, 0);
  // The list is read only after the check: once the run has taken the first
  // line, the check is behind it.
  ASSERT_EQ(::write(fd, "#\n", 2), 2);
  ASSERT_TRUE(wait_until([&] { return fifo_drained(fd); }, pid, &ended));
  std::filesystem::remove(cwd.file("ID.DAT"));
  std::filesystem::create_directory(cwd.file("ID.DAT"));
  const std::string rest = block(member_lines("m")).substr(2);
  ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(fd);
  EXPECT_EQ(zeph::testing::wait_status(pid), 255);
  const std::string head =
      banner() + progress(0, "m") + msg::kDatabaseExists + "rosterin: ID.DAT: ";
  const std::string out = cwd.read("out");
  EXPECT_EQ(out.substr(0, head.size()), head) << out;
  EXPECT_TRUE(std::filesystem::is_directory(cwd.file("ID.DAT")));
  EXPECT_FALSE(database_present());
}

// Whether the process `pid` is waiting inside flock(2) now.
bool waits_in_flock(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return static_cast<bool>(syscall >> number) && number == SYS_flock;
}

// The dry run looks at what -c would delete without opening or locking it:
// a lock that another program holds on it holds the dry run up not at all.
TEST_F(Rosterin, DryRunOfMinusCWaitsForNoLock) {
  ScratchDir cwd;
  cwd.write("ID.DAT", "old");
  cwd.write("members.txt", block(member_lines("m")));
  const int held = ::open(cwd.file("ID.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const pid_t pid = zeph::testing::start_process(exe, {"-n", "-c", "members.txt"}, cwd.path(),
                                                 cwd.file("out"), cwd.file("out"));
  bool ended = false;
  const bool waited = wait_until([&] { return waits_in_flock(pid); }, pid, &ended);
  if (waited) {
    ::kill(pid, SIGKILL);
    (void)zeph::testing::wait_status(pid);
  }
  ::close(held);
  EXPECT_FALSE(waited) << "the dry run waited for the lock";
  ASSERT_TRUE(ended);
  EXPECT_EQ(cwd.read("out"),
            banner() + msg::kDryRunWouldDelete + progress(0, "m") + dry_run_summary(1, 1, 0, 0));
  EXPECT_EQ(cwd.read("ID.DAT"), "old");
}

}  // namespace
}  // namespace zeph::rosterin
