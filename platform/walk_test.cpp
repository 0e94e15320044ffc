#include "platform/walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_swap.h"
#include "platform/replace.h"
#include "testing/planted_directory.h"
#include "testing/scratch_dir.h"
#include "zeph/platform/access_check.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"

namespace zeph::platform {
namespace {

namespace fs = std::filesystem;
using zeph::testing::PlantedDirectory;
using zeph::testing::ScratchDir;

// Each way the library writes, removes or foresees a write of a path: true
// when it went ahead.
struct Writer {
  const char* what;
  std::function<bool(const std::string& host)> go;
};

const Writer kWriters[] = {
    {"the private open",
     [](const std::string& host) {
       return File::open_or_create_private(MappedPath{host.c_str()}).is_open();
     }},
    {"a replacement",
     [](const std::string& host) {
       FileReplacement replacement(host.c_str(), 0600);
       return replacement.out().is_open();
     }},
    {"the check before a swap",
     [](const std::string& host) {
       FileSwap swap;
       return swap.check(MappedPath{host.c_str()});
     }},
    {"a removal under the lock",
     [](const std::string& host) { return remove_file_locked(host.c_str()); }},
    {"the dry run's open",
     [](const std::string& host) {
       return check_private_open(MappedPath{host.c_str()}).outcome != PrivateOpen::refused;
     }},
    {"the dry run's removal",
     [](const std::string& host) { return may_remove_entry(host.c_str()); }},
};

TEST(WrittenPath, EveryLinkOnTheWayIsJudgedAndTheRefusedOneNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs the superuser";
  ScratchDir root;
  const PlantedDirectory trap(root);
  ASSERT_TRUE(trap.planted());
  // Links of the victim's own leading to the planted one: absolute, and
  // relative inside the shared directory (a link of the follower's is
  // trusted there).
  fs::create_symlink(trap.link(), root.file("mine"));
  fs::create_symlink("zeph", root.file("shared/also-mine"));
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"a planted directory link", trap.link() + "/ID.DAT"},
      {"a trusted link to it", root.file("mine/ID.DAT")},
      {"a trusted relative link to it", root.file("shared/also-mine/ID.DAT")},
  };
  for (const auto& c : cases) {
    for (const auto& writer : kWriters) {
      SCOPED_TRACE(std::string(c.what) + ", " + writer.what);
      EXPECT_FALSE(writer.go(c.path));
      const Failure why = last_failure();
      EXPECT_EQ(why.cause, Cause::planted_link);
      EXPECT_EQ(why.path, trap.link());
      EXPECT_TRUE(trap.victim_unharmed());
      EXPECT_TRUE(fs::is_symlink(trap.own() + "/ID.DAT"));
      EXPECT_TRUE(fs::is_symlink(trap.own() + "/ID.BAK"));
    }
  }
}

TEST(WrittenPath, TrustedLinksAreFollowedAndDotDotIsTheParentReached) {
  ScratchDir root;
  fs::create_directories(root.file("deep/ours"));
  fs::create_directory(root.file("shared"));
  ASSERT_EQ(::chmod(root.file("shared").c_str(), 01777), 0);
  // The follower's own link in the shared directory, to a directory whose
  // parent is not the shared one.
  fs::create_symlink(root.file("deep/ours"), root.file("shared/ours"));
  const std::string path = root.file("shared/ours/../ID.DAT");
  for (const auto& writer : kWriters) {
    SCOPED_TRACE(writer.what);
    root.write("deep/ID.DAT", "records");
    EXPECT_TRUE(writer.go(path)) << describe_failure(last_failure());
    EXPECT_FALSE(fs::exists(root.file("shared/ID.DAT")));
  }
  // A circle of links ends the walk.
  fs::create_symlink(root.file("b"), root.file("a"));
  fs::create_symlink(root.file("a"), root.file("b"));
  WrittenPath place;
  EXPECT_FALSE(place.walk(root.file("a/ID.DAT"), false));
  EXPECT_EQ(place.refusal().error, ELOOP);
  EXPECT_EQ(place.dir(), -1);
}

}  // namespace
}  // namespace zeph::platform
