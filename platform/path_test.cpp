#include "zeph/platform/path.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/fault.h"
#include "testing/scratch_dir.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;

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

TEST(Path, A5CByteThatCompletesAShiftJisCharacterIsNoSeparator) {
  // ソ 83 5C, 表 95 5C, 能 94 5C, フ 83 74, ト 83 67, ャ 83 83; あ in UTF-8
  // E3 81 82; 凜表 in Shift-JIS EA A3 95 5C, whose first three bytes are also
  // a UTF-8 character.
  const struct {
    const char* dos;
    const char* host;
  } cases[] = {
      {"list\x83\x5C.txt", "list\x83\x5C.txt"},
      {"C:\\BBS\\\x95\x5C\\\x94\x5C.TXT", "/BBS/\x95\x5C/\x94\x5C.TXT"},
      {"\x83\x5C\x83\x74\x83\x67\\x", "\x83\x5C\x83\x74\x83\x67/x"},  // ソフト
      {"\x83\x5C\x83\x5C", "\x83\x5C\x83\x5C"},                       // ソソ
      {"C:\x83\x5C", "\x83\x5C"},
      {"a\\\x83\x5C", "a/\x83\x5C"},
      // UTF-8, then Shift-JIS: あ keeps its separator, listソ its ソ.
      {"\xE3\x81\x82\\list\x83\x5C.txt", "\xE3\x81\x82/list\x83\x5C.txt"},
      {"\xE3\x81\x82\\x", "\xE3\x81\x82/x"},
      {"\xEA\xA3\x95\x5Cx", "\xEA\xA3\x95/x"},  // 凜表 splits: the name is UTF-8 so far
      {"\xE3\\x", "\xE3\x5Cx"},                 // a UTF-8 sequence cut short is no UTF-8
      {"\x83\x83\\x", "\x83\x83/x"},            // ャ: its 83 is a trail byte
      {"\xB1\\x", "\xB1/x"},                    // half-width ｱ is no lead byte
      {"\x83/\\x", "\x83//x"},                  // a '/' ends the name too
      {"x\x83\\\\y", "x\x83\\/y"},              // one 5C completes ソ, the next separates
  };
  for (const auto& c : cases) EXPECT_EQ(host_path(c.dos), c.host) << c.dos;
}

TEST(Path, KeptHostDirectoryIsNeverSplit) {
  // "/h/a\\b" holds a literal backslash; "\x95\x5C" is a Shift-JIS kanji.
  const struct {
    const char* kept;
    const char* dos;
    const char* host;
  } cases[] = {
      {"/h/a\\b", "/h/a\\b\\ID.DAT", "/h/a\\b/ID.DAT"},
      {"/h/\x95\x5C", "/h/\x95\x5C\\sub\\ID.DAT", "/h/\x95\x5C/sub/ID.DAT"},
      {"/h/\x95\x5C", "/h/\x95\x5C", "/h/\x95\x5C"},
      {"/h/\x95\x5C", "/h/\x95\x5CID.DAT", "/h/\x95\x5C/ID.DAT"},  // joined without a separator
      {"/h/a\\b", "/h/a\\bc\\x", "/h/a/bc/x"},                     // only the whole component
      {"/h/a\\b", "C:\\h\\a\\b\\x", "/h/a/b/x"},
      {"/", "/\\ID.DAT", "//ID.DAT"},
      // Only what follows the kept part is judged: its lone lead byte takes
      // no separator, the name behind it keeps its ソ.
      {"/h/\x83", "/h/\x83\\x", "/h/\x83/x"},
      {"/h/\x95\x5C", "/h/\x95\x5C\\\x83\x5C", "/h/\x95\x5C/\x83\x5C"},
      {"", "/h/a\\b\\x", "/h/a/b/x"},  // nothing kept
  };
  for (const auto& c : cases) {
    const KeptHostDirectory kept(c.kept);
    ASSERT_TRUE(kept.kept());
    EXPECT_EQ(host_path(c.dos), c.host) << c.dos;
  }
  // A directory with a zero byte in it is not kept: a shorter path equal to
  // the part before that byte would be read past its end.
  const char shorter[] = "/h";
  const KeptHostDirectory with_zero(std::string_view("/h\0\\x", 5));
  EXPECT_FALSE(with_zero.kept());
  EXPECT_EQ(host_path(shorter), "/h");
}

TEST(Path, EveryLiveKeptDirectoryCountsForItsLifetime) {
  const char* const in_a = "/h/a\\b\\x";
  const char* const in_so = "/h/\x83\x5CID.DAT";
  std::optional<KeptHostDirectory> a(std::in_place, "/h/a\\b");
  {
    const KeptHostDirectory so("/h/\x83\x5C");
    EXPECT_EQ(host_path(in_a), "/h/a\\b/x");
    EXPECT_EQ(host_path(in_so), "/h/\x83\x5C/ID.DAT");
  }
  // Its keeper is gone: the bytes are judged as a name, ソID.DAT.
  EXPECT_EQ(host_path(in_so), "/h/\x83\x5CID.DAT");
  EXPECT_EQ(host_path(in_a), "/h/a\\b/x");

  // A copy keeps the directory for its own lifetime, also after the original
  // is gone; the same directory kept twice stays kept while either lives.
  std::optional<KeptHostDirectory> copy(std::in_place, *a);
  a.reset();
  EXPECT_EQ(host_path(in_a), "/h/a\\b/x");
  // An assignment drops what the target kept and keeps the source's.
  const KeptHostDirectory so("/h/\x83\x5C");
  *copy = so;
  EXPECT_EQ(copy->directory(), "/h/\x83\x5C");
  EXPECT_EQ(host_path(in_a), "/h/a/b/x");
  copy.reset();
  EXPECT_EQ(host_path(in_so), "/h/\x83\x5C/ID.DAT");  // `so` still keeps it
}

TEST(Path, TheLongestKeptDirectoryThatBeginsAPathCounts) {
  // Nested homes: the inner one's literal backslash must survive although
  // the outer one also begins the path.
  const KeptHostDirectory outer("/h");
  const KeptHostDirectory inner("/h\\a\\b");
  const KeptHostDirectory other("/h\\a");
  EXPECT_EQ(host_path("/h\\a\\b\\ID.DAT"), "/h\\a\\b/ID.DAT");
  EXPECT_EQ(host_path("/h\\a\\c"), "/h\\a/c");
  EXPECT_EQ(host_path("/h\\x"), "/h/x");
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

TEST(Path, ADirectorySyncSaysWhetherItWentDown) {
  ScratchDir dir;
  EXPECT_TRUE(sync_host_directory(dir.path()));
  EXPECT_FALSE(sync_host_directory(dir.file("missing")));
  const struct {
    int error;
    bool synced;
  } faults[] = {{EIO, false}, {ENOSPC, false}, {EINVAL, true}};  // EINVAL: needs none
  for (const auto& f : faults) {
    fail_nth(FileOp::directory_sync, 1, f.error);
    EXPECT_EQ(sync_host_directory(dir.path()), f.synced) << f.error;
    clear_faults();
  }
}

TEST(Path, AnExecutableLinkThatCannotBeReadGivesNoPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding the process's links needs the superuser";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A mount of its own over /proc, in a mount namespace of its own: the
    // link is gone for this child alone.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      ::_exit(77);
    }
    ::_exit(executable_path().empty() ? 0 : 1);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  if (WEXITSTATUS(raw) == 77) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

}  // namespace
}  // namespace zeph::platform
