#include "zeph/util/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/fault.h"
#include "platform/file_time.h"
#include "testing/device_node.h"
#include "testing/fifo_wait.h"
#include "testing/planted.h"
#include "testing/planted_directory.h"
#include "testing/primed_fifo.h"
#include "testing/scoped_tz.h"
#include "testing/scoped_umask.h"
#include "testing/scratch_dir.h"
#include "testing/unprivileged.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;
using zeph::testing::ScratchDir;

// The DOS form of a host path: a drive and backslashes.
std::string dos(const std::string& host) {
  // "/tmp/a" becomes "C:\tmp\a". Backslashes already in the name pass through, so a test can write
  // "X\\Y" for two levels.
  std::string out = "C:" + host;
  for (char& c : out) c = c == '/' ? '\\' : c;
  return out;
}

TEST(CopyDirTrimmed, DropsATrailingBackslashButNotARootsOne) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"C:\\", "C:\\"},
      {"C:\\BBS\\", "C:\\BBS"},
      {"C:\\BBS", "C:\\BBS"},
      {"", ""},
      {"\\", "\\"},  // the root of the current drive stays the root
      {"BBS\\\\", "BBS\\"},
      {"C:\\\x83\x5C", "C:\\\x83"},  // ソ loses its second byte: bytes alone
                                     // count
      {"A:", "A:"},
      {"B\\", "B"},  // the shortest path that loses its backslash
  };
  for (const Case& c : cases) {
    // Exactly the room the pointer form assumes, the path and its zero byte. The filler is not
    // zero, so a terminator that was not written would show in the comparison.
    std::string dest(c.path.size() + 1, '\x55');
    EXPECT_EQ(copy_dir_trimmed(dest.data(), c.path.c_str()), 0);
    EXPECT_EQ(std::string(dest.c_str()), c.expected) << c.path;
    std::string in_place = c.path;
    // Source and destination are the same bytes here, which the memmove in the span form allows.
    // The string object keeps its old size, hence the comparison through c_str().
    copy_dir_trimmed(in_place.data(), in_place.c_str());
    EXPECT_EQ(std::string(in_place.c_str()), c.expected) << c.path;
  }
}

TEST(CopyDirTrimmed, SpanFormRefusesAPathThatDoesNotFit) {
  char buffer[8] = "xxxxxxx";
  // The path has 7 bytes. Dropping the backslash leaves 6, and the zero byte takes the seventh and
  // last byte of the span.
  EXPECT_EQ(copy_dir_trimmed(std::span<char>(buffer, 7), "C:\\BBS\\"), 0);  // fits before trimming
  EXPECT_STREQ(buffer, "C:\\BBS");
  // One byte more: 8 bytes trim to 7, which leaves no room for the zero byte in a span of 7. The
  // refusal also empties the buffer, so no half path is left to be used.
  EXPECT_EQ(copy_dir_trimmed(std::span<char>(buffer, 7), "C:\\DATA\\"), -1);
  EXPECT_STREQ(buffer, "");
  // This byte lies outside the span and still holds the literal's own zero.
  EXPECT_EQ(buffer[7], '\0');
  // An empty span has no room even for the empty string, so it is refused before anything is
  // written.
  EXPECT_EQ(copy_dir_trimmed(std::span<char>(), "C:"), -1);
}

// Each test gets a new scratch directory and a fixed time zone. The helpers take names relative to
// that directory.
class FileUtilTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a fault that was armed but not reached cannot
  // hit the next test.
  void TearDown() override { platform::clear_faults(); }
  std::string dos_file(const std::string& name) const { return dos(dir_.file(name)); }
  void make_dir(const std::string& name) const { fs::create_directory(dir_.file(name)); }
  // Reads the date through the file layer, so it counts as an open: call it before a fault is
  // armed or after it is cleared. If the open fails, the && keeps the date from being asked of a
  // closed file and the test is marked as failed.
  platform::DosFileTime time_of(const std::string& name) const {
    platform::DosFileTime words;
    platform::File f = platform::File::open(dir_.file(name).c_str(), "rb");
    EXPECT_TRUE(f && platform::get_dos_file_time(f, words)) << name;
    return words;
  }
  // A name that makes the DOS path of the scratch entry exactly `length` bytes.
  std::string name_for_length(std::size_t length) const {
    // With a scratch path of 20 bytes in DOS form and a length of 75, this gives 54 letters: 20 +
    // 1 for the backslash + 54 = 75. The scratch path must be shorter than the length asked for,
    // since the subtraction is unsigned.
    return std::string(length - dos(dir_.path()).size() - 1, 'd');
  }
  // In a TZ string the sign counts westward, so "JST-9" is nine hours ahead of UTC. DOS dates hold
  // local time, and the date words written out in the tests are right in this zone only. Declared
  // first, it outlasts the directory.
  zeph::testing::ScopedTz tz_{"JST-9"};
  ScratchDir dir_;
};

// 2001-02-03 04:05:06 JST as a TimeStamp.
constexpr TimeStamp kSomeTime = 981140706;

TEST_F(FileUtilTest, DirExistsOpensTheNulDeviceOfTheDirectory) {
  make_dir("sub");
  dir_.write("plain", "p");
  make_dir("\x83");
  make_dir("\x83\x5C");  // ソ
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {dos_file("sub"), 1},
      {dos_file("sub") + "\\", 1},
      {dir_.file("sub"), 1},  // a host path works too
      {dos_file("missing"), 0},
      {dos_file("plain"), 0},
      // The 0x5C second byte of ソ is dropped as a trailing backslash; the
      // "\\NUL" then joined completes the lone 0x83 again, and ソNUL is no
      // directory's null device.
      {dos_file("\x83\x5C"), 0},
      {"C:\\", 1},
      {"C:", 1},
      {"", 1},  // \NUL: the root
  };
  for (const Case& c : cases) EXPECT_EQ(dir_exists(c.path.c_str()), c.expected) << c.path;
  EXPECT_EQ(dir_exists(nullptr), 1);  // the empty path
}

TEST_F(FileUtilTest, DirExistsHandlesPathsUpTo75Bytes) {
  const std::string fits = name_for_length(kMaxDirPathLength);
  const std::string too_long = name_for_length(kMaxDirPathLength + 1);
  make_dir(fits);
  make_dir(too_long);
  // "<too_long>\NUL" does not fit: the cut "\NU" must not be opened instead.
  dir_.write(too_long + "/NU", "");
  EXPECT_EQ(dir_exists(dos_file(fits).c_str()), 1);
  EXPECT_EQ(dir_exists((dos_file(fits) + "\\").c_str()), 1);
  EXPECT_EQ(dir_exists(dos_file(too_long).c_str()), 0);
  EXPECT_EQ(dir_exists(std::string(200, 'x').c_str()), 0);
  EXPECT_EQ(dir_exists(std::string(80, 'x').c_str()), 0);  // one past the path buffer
  EXPECT_EQ(make_dir_path(std::string(80, 'x').c_str()), -1);
  // A path of exactly the buffer's size is refused as it came, before a
  // trailing backslash is trimmed: the failure names it whole.
  const std::string full = std::string(79, 'x') + "\\";
  EXPECT_EQ(dir_exists(full.c_str()), 0);
  EXPECT_EQ(platform::last_failure().path, std::string(79, 'x') + "/");
  EXPECT_EQ(make_dir_path(full.c_str()), -1);
  EXPECT_EQ(platform::last_failure().path, std::string(79, 'x') + "/");
}

TEST_F(FileUtilTest, FileExistsForARegularFileOrTheNulDeviceOnly) {
  dir_.write("f", "");
  make_dir("d");
  fs::create_symlink(dir_.file("f"), dir_.file("link"));
  fs::create_symlink(dir_.file("missing"), dir_.file("dangling"));
  // Readable without end, but a character device and not a regular file, so it must not count as a
  // file.
  fs::create_symlink("/dev/zero", dir_.file("zero"));
  // Holds bytes and a writer: a file_exists that opened it would not block
  // but say 1.
  const zeph::testing::PrimedFifo fifo(dir_.file("fifo"), "bytes");
  ASSERT_TRUE(fifo.ok());
  // The NUL device answers in upper or lower case, but only below a directory that exists: "d\NUL"
  // gives 1 and "missing\NUL" gives 0.
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {dos_file("f"), 1},
      {dos_file("link"), 1},
      {dos_file("missing"), 0},
      {dos_file("dangling"), 0},
      {dos_file("d"), 0},
      {dos_file("fifo"), 0},
      {dos_file("zero"), 0},
      {"/dev/null", 0},  // the host's name of it is no NUL device
      {dos_file("d\\NUL"), 1},
      {dos_file("d\\nul"), 1},
      {dos_file("missing\\NUL"), 0},
      {"NUL", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(file_exists(c.path.c_str()), c.expected) << c.path;
  // Unlike dir_exists, which takes null for the empty path and so for the root, this gives 0.
  EXPECT_EQ(file_exists(nullptr), 0);
  EXPECT_TRUE(fifo.untouched());
}

TEST_F(FileUtilTest, ShiftJisNamesKeepTheir5CSecondByte) {
  // ソ (83 5C), 表 (95 5C), 能 (94 5C): a directory of that name holding a
  // list named with it, as a Japanese site names its files; and the list
  // ソ in a directory named in UTF-8 (あ, E3 81 82).
  const struct {
    std::string dir;
    std::string kanji;
  } cases[] = {
      {"\x83\x5C", "\x83\x5C"},
      {"\x95\x5C", "\x95\x5C"},
      {"\x94\x5C", "\x94\x5C"},
      {"\xE3\x81\x82", "\x83\x5C"},
  };
  for (const auto& c : cases) {
    const std::string list = c.dir + "/list" + c.kanji + ".txt";
    SCOPED_TRACE(list);
    make_dir(c.dir);
    dir_.write(list, "member\r\n");
    const std::string dos_list = dos_file(list);
    EXPECT_EQ(file_exists(dos_list.c_str()), 1);
    platform::File in = platform::File::open(dos_list.c_str(), "r");
    ASSERT_TRUE(in) << platform::describe_failure(platform::last_failure());
    char text[16] = {};
    EXPECT_EQ(in.read(text, sizeof text), 7u);
    EXPECT_STREQ(text, "member\n");
    const std::string copy = c.dir + "/" + c.kanji;
    EXPECT_EQ(copy_file(dos_file(copy).c_str(), dos_list.c_str()), 0);
    EXPECT_EQ(dir_.read(copy), "member\r\n");
  }
  // 凜表 (EA A3 95 5C) is UTF-8 up to its 5C, which therefore separates.
  make_dir("\xEA\xA3\x95");
  dir_.write("\xEA\xA3\x95/x", "split");
  dir_.write("\xEA\xA3\x95\x5Cx", "whole");
  platform::File in = platform::File::open(dos_file("\xEA\xA3\x95\x5Cx").c_str(), "rb");
  char text[8] = {};
  EXPECT_EQ(in.read(text, sizeof text), 5u);
  EXPECT_STREQ(text, "split");
}

// The files belong to the user running the test. Another user gets at them through the "others"
// bits alone, which only the shared file grants.
TEST_F(FileUtilTest, FileExistsOnlyForAFileTheProcessMayRead) {
  dir_.write("private", "p");
  dir_.write("shared", "s");
  fs::permissions(dir_.file("private"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir_.file("shared"), fs::perms::owner_read | fs::perms::others_read);
  const std::string private_file = dos_file("private");
  const std::string shared_file = dos_file("shared");
  // Packs both answers into one number: 2 stands for the private file and 1 for the shared one, so
  // 3 would mean that both were reported.
  const int result = zeph::testing::run_unprivileged(dir_.path(), [&] {
    return file_exists(private_file.c_str()) * 2 + file_exists(shared_file.c_str());
  });
  if (result == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  // Without the superuser the lambda runs as the owner of both files, who may read the private one
  // as well, and the result would say nothing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user: run as the superuser";
  EXPECT_EQ(result, 1);  // the shared one only
}

TEST_F(FileUtilTest, MakeDirPathCreatesEveryMissingLevel) {
  // The direct attempt fails because X is missing, so the path is built level by level. The
  // attempts at the drive and at the levels that exist fail and are ignored, then X, X\Y and
  // finally X\Y\Z are made, and only the last result is returned.
  EXPECT_EQ(make_dir_path(dos_file("X\\Y\\Z").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir_.file("X/Y/Z")));
  EXPECT_EQ(make_dir_path(dos_file("X\\Y\\Z\\").c_str()), 0);  // exists: nothing to do
  // X exists by now, so the first direct attempt makes W and the level loop is not reached.
  EXPECT_EQ(make_dir_path(dos_file("X\\W\\").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir_.file("X/W")));
  EXPECT_EQ(make_dir_path(dos_file("single").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir_.file("single")));
  EXPECT_EQ(make_dir_path("C:\\"), 0);
}

TEST_F(FileUtilTest, MakeDirPathOfAnExistingDirectoryCreatesNothing) {
  make_dir("here");
  EXPECT_EQ(make_dir_path(dos_file("here").c_str()), 0);
  EXPECT_TRUE(fs::is_empty(dir_.file("here")));
  // Counts the entries of the scratch directory itself: "here" must still be the only one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(FileUtilTest, MakeDirPathSplitsAtEvery5CByte) {
  // ソフト: 83 5C 83 74 83 67. Its levels are cut at every 0x5C byte, so on
  // the way the lone 0x83 is made too; the path itself maps with ソ whole.
  EXPECT_EQ(make_dir_path(dos_file("X\\\x83\x5C\x83\x74\x83\x67").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir_.file("X/\x83")));
  EXPECT_TRUE(fs::is_directory(dir_.file("X/\x83\x5C\x83\x74\x83\x67")));
  EXPECT_FALSE(fs::exists(dir_.file("X/\x83/\x83\x74\x83\x67")));
}

TEST_F(FileUtilTest, MakeDirPathFails) {
  dir_.write("file", "f");
  // One byte over the limit. With a trailing backslash it is 77 bytes and trims to 76, so that
  // form is refused too.
  const std::string too_long = name_for_length(kMaxDirPathLength + 1);
  struct Case {
    std::string path;
  } cases[] = {
      {dos_file("file")},
      {dos_file("file\\sub")},
      {dos_file(too_long)},
      {dos_file(too_long) + "\\"},
      {dos_file("a\\" + std::string(100, 'b'))},
  };
  for (const Case& c : cases) EXPECT_EQ(make_dir_path(c.path.c_str()), -1) << c.path;
  EXPECT_FALSE(fs::exists(dir_.file(too_long)));
  // The path is refused as a whole before any level is tried, so its short first part must not
  // appear either.
  EXPECT_FALSE(fs::exists(dir_.file("a")));
  EXPECT_EQ(make_dir_path(dos_file(name_for_length(kMaxDirPathLength)).c_str()), 0);
}

// A DOS date word is (year - 1980) << 9 | month << 5 | day and a time word is hour << 11 | minute
// << 5 | seconds / 2. For 2024 the year field is 44, and second 59 is stored as 29, which reads
// back as 58.
TEST_F(FileUtilTest, SetFileTimePacksAsDos) {
  dir_.write("f", "keep");
  struct Case {
    const char* what;
    TimeStamp t;
    platform::DosFileTime words;
  } cases[] = {
      // 2024-05-06 12:34:59 JST: stored as 12:34:58.
      {"odd second", 1714966499, {44 << 9 | 5 << 5 | 6, 12 << 11 | 34 << 5 | 29}},
      {"first DOS day", 315500400, {0 << 9 | 1 << 5 | 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_file_time(dos_file("f").c_str(), c.t), 0) << c.what;
    EXPECT_EQ(time_of("f"), c.words) << c.what;
  }
  EXPECT_EQ(time_of("f").date >> 9, 0);
  // 1979-12-31 23:59:59 JST is before every DOS date: refused, nothing changed.
  ASSERT_EQ(set_file_time(dos_file("f").c_str(), kSomeTime), 0);
  // The file was just given a date in 2001. With the first DOS day left from the last case, a date
  // wrongly moved to the start of the range would have looked unchanged.
  EXPECT_EQ(set_file_time(dos_file("f").c_str(), 315500399), -1);
  EXPECT_EQ(set_file_time(dos_file("f").c_str(), -5), -1);
  EXPECT_EQ(time_of("f"), (platform::DosFileTime{21 << 9 | 2 << 5 | 3, 4 << 11 | 5 << 5 | 3}));
  EXPECT_EQ(dir_.read("f"), "keep");
  // The file is opened with "rb+", which does not create it, so a missing file stays missing.
  EXPECT_EQ(set_file_time(dos_file("missing").c_str(), kSomeTime), -1);
  EXPECT_FALSE(fs::exists(dir_.file("missing")));
  make_dir("d");
  EXPECT_EQ(set_file_time(dos_file("d").c_str(), kSomeTime), -1);
}

TEST_F(FileUtilTest, CopyFileCopiesBytesAndDateAndTime) {
  std::string bytes;
  // Makes 16484 bytes: two full blocks of 8192 and a short one of 100. The pattern repeats every
  // 251 bytes, which does not divide 8192, so blocks that were swapped or repeated would show.
  for (int i = 0; i < 8192 * 2 + 100; ++i) bytes.push_back(static_cast<char>(i * 31 % 251));
  // The three contents end the copy loop in different ways: with a short last read, with an empty
  // first read, and with an empty read after exactly one full block.
  for (const std::string& content : {bytes, std::string(), std::string(8192, '\x1A')}) {
    dir_.write("src", content);
    // Longer than the empty source, so bytes of the old file left behind would show in that case.
    dir_.write("dst", "old content that is longer");
    ASSERT_EQ(set_file_time(dos_file("src").c_str(), kSomeTime), 0);
    EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos_file("src").c_str()), 0);
    EXPECT_EQ(dir_.read("dst"), content);
    EXPECT_EQ(time_of("dst"), time_of("src"));
    // Checked against written-out words as well, since the two files could agree with each other
    // on a wrong date.
    EXPECT_EQ(time_of("dst"), (platform::DosFileTime{21 << 9 | 2 << 5 | 3, 4 << 11 | 5 << 5 | 3}));
  }
}

TEST_F(FileUtilTest, CopyFileFromSourcesWithoutALengthSucceeds) {
  // A /proc file reports no length; a FIFO cannot be positioned at all.
  EXPECT_EQ(copy_file(dos_file("status").c_str(), "/proc/self/status"), 0);
  // The text of this file changes from one read to the next, so the test looks for a field in it
  // instead of comparing bytes.
  EXPECT_NE(dir_.read("status").find("Name:"), std::string::npos);

  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  const std::string bytes(8192 * 2 + 7, 'f');
  // Opening a FIFO blocks until the other end is opened too, so the writer needs a thread of its
  // own while copy_file reads in this one. The stream closes when the lambda ends, and that is
  // what gives the reader its end of file.
  std::thread writer([&] {
    std::ofstream out(dir_.file("fifo"), std::ios::binary);
    out << bytes;
  });
  const std::int16_t copied = copy_file(dos_file("from-fifo").c_str(), dos_file("fifo").c_str());
  writer.join();
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(dir_.read("from-fifo"), bytes);
}

TEST_F(FileUtilTest, CopyFileGivesASourceDatedOutsideTheDosYearsTheNearestDate) {
  dir_.write("src", "old");
  const struct {
    fs::file_time_type::duration since_1970;
    platform::DosFileTime words;
  } cases[] = {
      {std::chrono::seconds(86400 * 365 * 5), platform::kFirstDosTime},            // 1975
      {std::chrono::seconds(5'000'000'000'000LL / 1000), platform::kLastDosTime},  // 2128
  };
  for (const auto& c : cases) {
    // The zero point of file_clock depends on the library, so 1970 is converted first and the
    // offsets are added to that.
    const auto epoch = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{});
    fs::last_write_time(dir_.file("src"), epoch + c.since_1970);
    // The copy goes through with the nearest date, where set_file_time refuses a time before the
    // DOS years. The 7-bit year field ends at 1980 + 127 = 2107, so 2128 becomes the last DOS
    // time.
    EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos_file("src").c_str()), 0);
    EXPECT_EQ(dir_.read("dst"), "old");
    EXPECT_EQ(time_of("dst"), c.words);
  }
}

// The last failure, described, with the scratch directory's path as "@".
std::string cause_in(const ScratchDir& dir) {
  std::string text = platform::describe_failure(platform::last_failure());
  // The scratch path differs from run to run. Replacing it lets the tests compare whole messages,
  // and it matches only when the failure names the host form of the path.
  const std::size_t at = text.find(dir.path());
  return at == std::string::npos ? text : text.replace(at, dir.path().size(), "@");
}

TEST_F(FileUtilTest, CopyFileFailsWhenAFileCannotBeOpened) {
  dir_.write("src", "abc");
  EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos_file("missing").c_str()), -1);
  EXPECT_EQ(cause_in(dir_), "@/missing: No such file or directory");
  EXPECT_FALSE(fs::exists(dir_.file("dst")));
  // Here the source opens and the destination's directory is missing, so the failure must name the
  // destination.
  EXPECT_EQ(copy_file(dos_file("no\\dst").c_str(), dos_file("src").c_str()), -1);
  EXPECT_EQ(cause_in(dir_), "@/no/dst: No such file or directory");
  make_dir("d");
  EXPECT_EQ(copy_file(dos_file("d").c_str(), dos_file("src").c_str()), -1);
  EXPECT_EQ(cause_in(dir_), "@/d: Is a directory");
  EXPECT_EQ(dir_.read("src"), "abc");
}

TEST_F(FileUtilTest, CopyFileWritesOnlyIntoARegularFileOrTheNulDevice) {
  dir_.write("src", "abc");
  // A FIFO with a reader's end held open takes what is written into it: a
  // copy that wrote there would leave more bytes in it than it was given.
  const zeph::testing::PrimedFifo fifo(dir_.file("fifo"), "bytes");
  ASSERT_TRUE(fifo.ok());
  const zeph::testing::DeviceNode device =
      zeph::testing::make_device_node(dir_.file("device"), zeph::testing::Device::full);
  if (!device.skip_reason.empty()) GTEST_SKIP() << device.skip_reason;
  fs::create_symlink(device.path, dir_.file("full"));
  EXPECT_EQ(copy_file(dos_file("fifo").c_str(), dos_file("src").c_str()), -1);
  EXPECT_TRUE(fifo.untouched());
  EXPECT_EQ(copy_file(dos_file("full").c_str(), dos_file("src").c_str()), -1);
  EXPECT_TRUE(fs::is_symlink(dir_.file("full")));
  EXPECT_EQ(copy_file(dos_file("NUL").c_str(), dos_file("src").c_str()), 0);
}

TEST_F(FileUtilTest, TheNulDeviceIsNeverDated) {
  // A copy takes the source's date only where it stores something, and
  // set_file_time dates only a regular file. The null device they write to
  // is, in a child of its own mount namespace, a node of the scratch
  // directory bound over /dev/null, so that a call that did set a date
  // changes nothing of the host's.
  const zeph::testing::DeviceNode node =
      zeph::testing::make_device_node(dir_.file("null"), zeph::testing::Device::null);
  if (!node.skip_reason.empty()) GTEST_SKIP() << node.skip_reason;
  dir_.write("src", "abc");
  constexpr time_t kOldDate = 915148800;  // 1999-01-01
  const timespec old_date[2] = {{kOldDate, 0}, {kOldDate, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir_.file("src").c_str(), old_date, 0), 0);
  const std::string nul = dos_file("NUL");
  const std::string src = dos_file("src");
  struct Case {
    const char* what;
    std::function<std::int16_t()> call;
  };
  const Case cases[] = {
      {"copy_file", [&] { return copy_file(nul.c_str(), src.c_str()); }},
      {"set_file_time", [&] { return set_file_time(nul.c_str(), kSomeTime); }},
  };
  constexpr int kNoNamespace = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(node.path.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(kNoNamespace);
      }
      struct stat before {};
      struct stat after {};
      if (::stat("/dev/null", &before) != 0) ::_exit(2);
      const bool done = c.call() == 0;
      const bool dated = ::stat("/dev/null", &after) != 0 ||
                         after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                         after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
      ::_exit(done && !dated ? 0 : 1);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    if (WEXITSTATUS(raw) == kNoNamespace) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(raw), 0) << "the call failed, or dated the null device";
  }
}

TEST_F(FileUtilTest, CopyFileRefusesTheSourceItselfUnderAnyName) {
  dir_.write("same.txt", "keep me");
  // A second name for the same file, which no comparison of path strings could find out.
  fs::create_hard_link(dir_.file("same.txt"), dir_.file("link.txt"));
  for (const std::string& dest : {dos_file("same.txt"), dos_file(".\\same.txt"),
                                  dir_.file("same.txt"), dos_file("link.txt")}) {
    EXPECT_EQ(copy_file(dest.c_str(), dos_file("same.txt").c_str()), -1) << dest;
    // The failure is noted on the open source, so it names same.txt whichever destination was
    // given.
    EXPECT_EQ(cause_in(dir_), "@/same.txt: source and destination are the same file");
    EXPECT_EQ(dir_.read("same.txt"), "keep me") << dest;
  }
}

TEST_F(FileUtilTest, CopyFileThatFailsLeavesTheOldDestinationWhole) {
  const std::string bytes(8192 * 2 + 100, 'q');  // the final block is short
  dir_.write("src", bytes);
  ASSERT_EQ(set_file_time(dos_file("src").c_str(), kSomeTime), 0);
  // The first, a middle and the final block of the three, and each step of
  // putting the copy in place.
  const struct {
    platform::FileOp op;
    int nth;
    int error;
  } cases[] = {
      {platform::FileOp::write, 1, 0},      {platform::FileOp::write, 2, ENOSPC},
      {platform::FileOp::write, 3, 0},      {platform::FileOp::read, 1, 0},
      {platform::FileOp::read, 2, 0},       {platform::FileOp::read, 3, 0},
      {platform::FileOp::flush, 1, ENOSPC}, {platform::FileOp::sync, 1, 0},
      {platform::FileOp::rename, 1, 0},     {platform::FileOp::open, 2, 0},  // the temporary file
  };
  for (const bool backup_exists : {true, false}) {
    for (const auto& c : cases) {
      const std::string where = std::to_string(static_cast<int>(c.op)) + " fails at " +
                                std::to_string(c.nth) + (backup_exists ? "" : ", no backup");
      std::filesystem::remove(dir_.file("dst"));
      if (backup_exists) {
        dir_.write("dst", "old backup");
        ASSERT_EQ(set_file_time(dos_file("dst").c_str(), 315532800), 0);  // 1980-01-01 JST 09:00
      }
      const platform::DosFileTime before = backup_exists ? time_of("dst") : platform::DosFileTime{};
      platform::fail_nth(c.op, c.nth, c.error);
      EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos_file("src").c_str()), -1) << where;
      platform::clear_faults();
      // The fault's own errno is the cause, not one of the clean-up after it.
      EXPECT_EQ(platform::last_failure().error, c.error != 0 ? c.error : EIO) << where;
      EXPECT_EQ(platform::last_failure().path,
                dir_.file(c.op == platform::FileOp::read ? "src" : "dst"))
          << where;
      EXPECT_EQ(fs::exists(dir_.file("dst")), backup_exists) << where;
      if (backup_exists) {
        EXPECT_EQ(dir_.read("dst"), "old backup") << where;
        EXPECT_EQ(time_of("dst"), before) << where;
      }
      // No temporary file is left behind: only the source and the backup.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()),
                backup_exists ? 2 : 1)
          << where;
    }
  }
  // The same copy without a fault replaces the backup.
  EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos_file("src").c_str()), 0);
  EXPECT_EQ(dir_.read("dst"), bytes);
  // A device that takes nothing is written directly: the final flush fails.
  // A node of its own, never the host's /dev/full, which a wrong
  // replacement would put a file in place of.
  const zeph::testing::DeviceNode full =
      zeph::testing::make_device_node(dir_.file("full"), zeph::testing::Device::full);
  if (full.skip_reason.empty()) {
    EXPECT_EQ(copy_file(full.path.c_str(), dos_file("src").c_str()), -1);
  }
}

// A destination of two names is written in place. The old one is longer
// than the copy, so that a cut made too early shows.
class InPlaceCopy : public FileUtilTest {
 protected:
  // The second name is what forces the copy to be written in place, as a rename would part the two
  // names. The sizes are 16484 new bytes over 24626 old ones.
  void SetUp() override {
    dir_.write("src", new_bytes());
    dir_.write("dst", old_bytes());
    fs::create_hard_link(dir_.file("dst"), dir_.file("dst2"));
  }
  static std::string new_bytes() { return std::string(8192 * 2 + 100, 'n'); }
  static std::string old_bytes() { return std::string(8192 * 3 + 50, 'o'); }
  // Every byte is the copy's up to some point and the old file's after it:
  // nothing is lost that the copy did not cover yet.
  static bool new_then_old(const std::string& bytes) {
    // The length must still be the old one. After a failure at the second write, for example, 8192
    // bytes of 'n' are followed by 16434 of 'o'. A file with nothing copied passes too, while one
    // made up of 'n' alone does not.
    if (bytes.size() != old_bytes().size()) return false;
    const std::size_t copied = bytes.find_first_not_of('n');
    return copied != std::string::npos && bytes.find_first_not_of('o', copied) == std::string::npos;
  }
};

TEST_F(InPlaceCopy, AFailureAtAnyStepLeavesEveryByteTheCopyDidNotCover) {
  const struct {
    const char* step;
    platform::FileOp op;
    int nth;
    // True for the steps after the cut. By then the whole copy is down, and only its date or its
    // sync is missing.
    bool new_content;
  } cases[] = {
      {"opening the destination", platform::FileOp::open, 2, false},
      {"its lock", platform::FileOp::lock, 1, false},
      {"the first read", platform::FileOp::read, 1, false},
      {"the second read", platform::FileOp::read, 2, false},
      {"the last read", platform::FileOp::read, 3, false},
      {"the first write", platform::FileOp::write, 1, false},
      {"the second write", platform::FileOp::write, 2, false},
      {"the last write", platform::FileOp::write, 3, false},
      {"finding the new length", platform::FileOp::seek, 1, false},
      {"the cut", platform::FileOp::truncate, 1, false},
      {"ending the content: its flush", platform::FileOp::flush, 1, false},
      {"the source's date: its flush", platform::FileOp::flush, 2, true},
      {"the sync", platform::FileOp::sync, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Refreshed through the other name, since a case that got past the cut leaves the shorter new
    // content behind.
    dir_.write("dst2", old_bytes());
    platform::fail_nth(c.op, c.nth);
    EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos_file("src").c_str()), -1);
    platform::clear_faults();
    const std::string now = dir_.read("dst");
    // copy_file still gives -1 here, although the content is complete: a missing date or sync
    // counts as a failed copy.
    if (c.new_content) {
      EXPECT_EQ(now, new_bytes());
    } else {
      EXPECT_TRUE(now == old_bytes() || new_then_old(now)) << now.size();
    }
  }
  ASSERT_EQ(set_file_time(dos_file("src").c_str(), kSomeTime), 0);
  EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos_file("src").c_str()), 0);
  // Read through the second name. Had the copy replaced dst by a rename, dst2 would still hold the
  // old bytes.
  EXPECT_EQ(dir_.read("dst2"), new_bytes());
  EXPECT_EQ(time_of("dst2"), time_of("src"));  // the source's date, in place too
}

TEST_F(InPlaceCopy, AProcessKilledAtAnyStepLeavesEveryByteTheCopyDidNotCover) {
  const struct {
    const char* step;
    platform::FileOp op;
    int nth;
  } cases[] = {
      {"opening the destination", platform::FileOp::open, 2},
      {"locking it", platform::FileOp::lock, 1},
      {"reading", platform::FileOp::read, 2},
      {"writing", platform::FileOp::write, 2},
      {"finding the new length", platform::FileOp::seek, 1},
      {"cutting", platform::FileOp::truncate, 1},
      {"syncing", platform::FileOp::sync, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    dir_.write("dst2", old_bytes());
    // The statement runs in a child process, so the stop is armed there alone and needs no
    // clearing here, while the file it leaves behind is on disk for the parent to read. A copy
    // that was not stopped would leave with status 0.
    EXPECT_EXIT(
        {
          platform::stop_nth(c.op, c.nth);
          (void)copy_file(dos_file("dst").c_str(), dos_file("src").c_str());  // stopped inside
          std::exit(0);
        },
        ::testing::ExitedWithCode(platform::kStoppedStatus), "");
    const std::string now = dir_.read("dst");
    // The finished copy is allowed as well, because a stop at the sync comes after the cut.
    EXPECT_TRUE(now == old_bytes() || new_then_old(now) || now == new_bytes()) << now.size();
  }
}

TEST_F(FileUtilTest, CopyFileKeepsTheDestinationsModeAndLinks) {
  dir_.write("src", "new");
  dir_.write("dst", "old");
  fs::permissions(dir_.file("dst"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(copy_file(dos_file("dst").c_str(), dos_file("src").c_str()), 0);
  EXPECT_EQ(dir_.read("dst"), "new");
  // The source's mode must not show here: the replaced file takes over the mode of the old
  // destination, 0640.
  EXPECT_EQ(fs::status(dir_.file("dst")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A symbolic link is followed: its target takes the copy, the link stays.
  make_dir("real");
  dir_.write("real/backup", "old");
  fs::create_symlink(dir_.file("real/backup"), dir_.file("link"));
  ASSERT_EQ(copy_file(dos_file("link").c_str(), dos_file("src").c_str()), 0);
  // A link that still stands shows that its target was replaced and not the link itself.
  EXPECT_TRUE(fs::is_symlink(dir_.file("link")));
  EXPECT_EQ(dir_.read("real/backup"), "new");
  // So is one whose target is missing: the copy creates the target.
  fs::create_symlink(dir_.file("real/first"), dir_.file("dangling"));
  ASSERT_EQ(copy_file(dos_file("dangling").c_str(), dos_file("src").c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(dir_.file("dangling")));
  EXPECT_EQ(dir_.read("real/first"), "new");
  // A file of two names is written in place, so both names see the copy.
  fs::create_hard_link(dir_.file("real/backup"), dir_.file("other-name"));
  dir_.write("src", "newer");
  ASSERT_EQ(copy_file(dos_file("other-name").c_str(), dos_file("src").c_str()), 0);
  EXPECT_EQ(dir_.read("real/backup"), "newer");
  EXPECT_EQ(dir_.read("other-name"), "newer");
}

TEST_F(FileUtilTest, CopyFileNeverWritesADestinationAnotherUserPlantedInASharedStickyDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's entry needs the superuser";
  // The source and the link's target live outside the shared directory, so the planted entry is
  // the only one in there and the count at the end must be 1.
  ScratchDir elsewhere;
  elsewhere.write("src", "new");
  for (const auto& c : zeph::testing::kPlantedCases) {
    SCOPED_TRACE(c.what);
    // Written again for each case, because a link that is accepted lets the copy through to this
    // file.
    elsewhere.write("secret", "old");
    ASSERT_TRUE(zeph::testing::share_directory(dir_.path(), c.sharing));
    ASSERT_TRUE(zeph::testing::plant_entry(dir_.path(), "dst", c.plant, elsewhere.file("secret")));
    const bool link = c.plant == zeph::testing::Plant::link;
    EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos(elsewhere.file("src")).c_str()),
              c.refused ? -1 : 0);
    if (c.refused) {
      EXPECT_EQ(platform::last_failure().cause,
                link ? platform::Cause::planted_link : platform::Cause::planted_file);
      EXPECT_EQ(platform::last_failure().path, dir_.file("dst"));
    }
    // Only an accepted link changes the target. An accepted plain file takes the copy itself.
    EXPECT_EQ(elsewhere.read("secret"), c.refused || !link ? "old" : "new");
    // After a refusal, reading through the link gives the target's "old", while the planted plain
    // file is still empty.
    EXPECT_EQ(dir_.read("dst"), c.refused ? (link ? "old" : "") : "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  }
}

TEST_F(FileUtilTest, CopyFileNeverWritesThroughADirectoryLinkPlantedInASharedStickyDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's entry needs the superuser";
  const zeph::testing::PlantedDirectory trap(dir_);
  ASSERT_TRUE(trap.planted());
  dir_.write("src", "new");
  EXPECT_EQ(copy_file(dos(trap.link() + "/ID.BAK").c_str(), dos_file("src").c_str()), -1);
  EXPECT_EQ(platform::last_failure().cause, platform::Cause::planted_link);
  EXPECT_EQ(platform::last_failure().path, trap.link());
  EXPECT_TRUE(trap.victim_unharmed());
  EXPECT_EQ(std::distance(fs::directory_iterator(trap.own()), fs::directory_iterator()), 2);
}

// The mode of a new copy is source & 0777 & ~umask. With 022, 0666 gives 0644, and 02770 loses its
// set-group-ID bit and gives 0750.
TEST_F(FileUtilTest, ANewCopyGetsTheSourcesPermissionBitsLessTheUmask) {
  const zeph::testing::ScopedUmask umask(022);
  const struct {
    mode_t source;
    mode_t copy;
  } cases[] = {
      {0600, 0600},  {0755, 0755}, {0666, 0644}, {04755, 0755},  // never set-user-ID,
      {02770, 0750},                                             // set-group-ID
      {01777, 0755},                                             // or sticky
  };
  for (const bool in_place : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.source) + (in_place ? ", created in place" : ""));
      dir_.write("src", "bytes");
      ASSERT_EQ(::chmod(dir_.file("src").c_str(), c.source), 0);
      // The rule is for new files only, so the copy of the last case has to go first.
      fs::remove(dir_.file("dst"));
      // A directory that refuses the temporary file: the copy is created
      // where it belongs.
      if (in_place) platform::fail_nth(platform::FileOp::open, 2, EACCES);
      // The same second open that ends a copy when it fails with EIO is survived with EACCES: the
      // destination is then created directly, and its mode must come out the same.
      EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos_file("src").c_str()), 0);
      platform::clear_faults();
      struct stat st {};
      ASSERT_EQ(::stat(dir_.file("dst").c_str(), &st), 0);
      // The mask 07777 keeps the set-ID and sticky bits in view, which 0777 would hide.
      EXPECT_EQ(st.st_mode & 07777, c.copy);
    }
  }
  // An existing destination keeps its own mode.
  dir_.write("dst", "old");
  ASSERT_EQ(::chmod(dir_.file("dst").c_str(), 0640), 0);
  ASSERT_EQ(::chmod(dir_.file("src").c_str(), 0755), 0);
  EXPECT_EQ(copy_file(dos_file("dst").c_str(), dos_file("src").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileUtilTest, CopyFileRefusesADestinationThatMayNotBeWritten) {
  // A plain copy cannot open a write-protected backup; a rename, which only
  // asks the directory, must not replace it behind its mode either.
  dir_.write("src", "new");
  dir_.write("dst", "old");
  fs::permissions(dir_.file("dst"), fs::perms::owner_read | fs::perms::group_read);
  // Adding 1 turns a refused copy into 0 and a finished one into 1, so the value handed back is
  // not negative.
  const int copied = zeph::testing::run_unprivileged(
      dir_.path(), [&] { return copy_file(dos_file("dst").c_str(), dos_file("src").c_str()) + 1; });
  if (copied == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  EXPECT_EQ(copied, 0);  // copy_file gave -1
  EXPECT_EQ(dir_.read("dst"), "old");
  // Only src and dst remain, so the refused copy left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(FileUtilTest, CopyFileOntoAnotherUsersFileThatCannotTakeTheDateChangesNothing) {
  // The writer may write the file but, not owning it, may not date it: the
  // copy, which would go in place, is refused before it begins.
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs the superuser to make";
  dir_.write("src", "new content");
  dir_.write("dst", "old");
  ASSERT_EQ(::chmod(dir_.file("dst").c_str(), 0666), 0);  // the superuser's
  const int copied = zeph::testing::run_unprivileged(dir_.path(), [&] {
    if (copy_file(dos_file("dst").c_str(), dos_file("src").c_str()) != -1) return 1;
    const platform::Failure failure = platform::last_failure();
    return failure.step == platform::Step::set_time && failure.error == EPERM ? 0 : 2;
  });
  if (copied == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(dir_.read("dst"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(FileUtilTest, SetFileTimeRefusesAFifo) {
  // A FIFO keeps no date of its own to set: refused, left as it is.
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(::stat(dir_.file("fifo").c_str(), &before), 0);
  EXPECT_EQ(set_file_time(dos_file("fifo").c_str(), kSomeTime), -1);
  EXPECT_EQ(platform::last_failure().cause, platform::Cause::not_regular);
  struct stat after {};
  ASSERT_EQ(::stat(dir_.file("fifo").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(FileUtilTest, SetFileTimeLeavesTheAccessTimeAlone) {
  dir_.write("f", "keep");
  const struct timespec times[2] = {{.tv_sec = 1000000000, .tv_nsec = 0},
                                    {.tv_sec = 1000000000, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir_.file("f").c_str(), times, 0), 0);
  ASSERT_EQ(set_file_time(dos_file("f").c_str(), kSomeTime), 0);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
}

TEST_F(FileUtilTest, CopyFileToAFifoNobodyHasOpenIsRefusedWithoutWaiting) {
  // Nobody holds the FIFO open, so an open for writing that may block would
  // wait for a reader there for ever.
  dir_.write("src", "abc");
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  const zeph::testing::FifoWait run = zeph::testing::run_watching_fifo(
      [&] {
        if (copy_file(dos_file("fifo").c_str(), dos_file("src").c_str()) == 0) return 1;
        // The open for writing finds no reader (ENXIO), or the look after
        // it no regular file.
        const std::string cause = cause_in(dir_);
        return cause == "@/fifo: No such device or address" || cause == "@/fifo: not a regular file"
                   ? 0
                   : 2;
      },
      dir_.file("fifo"));
  EXPECT_FALSE(run.waited) << "the copy waited for the FIFO's reader";
  EXPECT_EQ(run.status, 0) << "1: copied, 2: refused for another reason";
  EXPECT_EQ(fs::symlink_status(dir_.file("fifo")).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace zeph
