#include "zeph/platform/access_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/scratch_dir.h"
#include "zeph/platform/failure.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;

TEST(AccessCheck, APrivateOpenIsForeseenByTheEntryItMeets) {
  ScratchDir dir;
  dir.write("file", std::string(5000, 'x'));
  std::filesystem::create_directory(dir.file("directory"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.file("file"), dir.file("link"));
  std::filesystem::create_symlink(dir.file("target"), dir.file("dangling"));
  const struct {
    std::string path;
    PrivateOpen outcome;
    std::int64_t size;
    std::string why;  // the refusal's cause, described
  } cases[] = {
      {dir.file("new"), PrivateOpen::create, 0, ""},
      {dir.file("file"), PrivateOpen::open_existing, 5000, ""},
      {dir.file("link"), PrivateOpen::open_existing, 5000, ""},
      {dir.file("dangling"), PrivateOpen::create, 0, ""},  // its target is made
      {dir.file("directory"), PrivateOpen::refused, 0, dir.file("directory") + ": Is a directory"},
      {dir.file("fifo"), PrivateOpen::refused, 0, dir.file("fifo") + ": not a regular file"},
      {dir.file("NUL"), PrivateOpen::refused, 0, dir.file("NUL") + ": not a regular file"},
      {dir.file("missing/new"), PrivateOpen::refused, 0,
       dir.file("missing/new") + ": No such file or directory"},
      {dir.file("file/new"), PrivateOpen::refused, 0, dir.file("file/new") + ": Not a directory"},
  };
  for (const auto& c : cases) {
    const PrivateOpenCheck check = check_private_open(c.path.c_str());
    EXPECT_EQ(check.outcome, c.outcome) << c.path;
    EXPECT_EQ(check.size, c.size) << c.path;
    const Failure why = last_failure();
    EXPECT_EQ(why ? describe_failure(why) : "", c.why) << c.path;
  }
  EXPECT_EQ(check_private_open(nullptr).outcome, PrivateOpen::refused);
  // Nothing was made or opened on the way.
  EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("target")));
}

TEST(AccessCheck, RemovalOfAnEntry) {
  ScratchDir dir;
  dir.write("file", "x");
  std::filesystem::create_directory(dir.file("directory"));
  EXPECT_TRUE(may_remove_entry(dir.file("file").c_str()));
  EXPECT_FALSE(may_remove_entry(dir.file("directory").c_str()));
  EXPECT_FALSE(may_remove_entry(dir.file("missing").c_str()));
}

}  // namespace
}  // namespace zeph::platform
