/*
 * Checks the forecasts of whether a private open or a removal would succeed against real entries
 * in a scratch directory. The open cases compare the outcome, the size and the described failure,
 * then make sure that asking created nothing. The removal cases cover plain entries first and then
 * sticky directories, where the answer depends on who asks. Those run partly as the superuser and
 * partly through run_unprivileged, and are skipped without superuser rights.
 */
#include "zeph/platform/access_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testing/scratch_dir.h"
#include "testing/unprivileged.h"
#include "zeph/platform/failure.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;

TEST(AccessCheck, APrivateOpenIsForeseenByTheEntryItMeets) {
  ScratchDir dir;
  // A size other than zero shows that it was really read, as refusals and creates report 0.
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
    // Read straight after the check, before the next case can note a failure of its own.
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
  // may_remove_entry_at has no rule against directories, so this refusal has to come from an
  // earlier step of may_remove_entry.
  EXPECT_FALSE(may_remove_entry(dir.file("directory").c_str()));
  EXPECT_FALSE(may_remove_entry(dir.file("missing").c_str()));
}

// The sticky bit's rule, for the superuser and for a user it binds: an
// entry goes only by its owner, the directory's owner or the superuser.
TEST(AccessCheck, RemovalFromAStickyDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "entries of other users need the superuser";
  ScratchDir dir;
  // Sets the mode with chmod after the entry exists, so the umask has no part in it.
  const auto make = [&](const std::string& name, uid_t owner, mode_t mode) {
    ASSERT_EQ(::chown(dir.file(name).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(dir.file(name).c_str(), mode), 0);
  };
  // The unprivileged cases hold only if run_unprivileged acts as this user. kStranger just has to
  // differ from it and from 0.
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kStranger = 4321;
  std::filesystem::create_directory(dir.file("sticky"));
  make("sticky", 0, 01777);
  dir.write("sticky/roots", "r");
  make("sticky/roots", 0, 0666);
  dir.write("sticky/nobodys", "n");
  // Readable by everyone, in a directory everyone may write, so the access checks pass and the
  // sticky rule alone decides.
  make("sticky/nobodys", kNobody, 0666);
  std::filesystem::create_directory(dir.file("nobodys_sticky"));
  make("nobodys_sticky", kNobody, 01777);
  dir.write("nobodys_sticky/strangers", "s");
  make("nobodys_sticky/strangers", kStranger, 0666);
  const struct {
    const char* entry;
    bool as_root;
    bool removable;
  } cases[] = {
      {"sticky/roots", true, true},
      {"sticky/nobodys", true, true},
      {"nobodys_sticky/strangers", true, true},  // neither's owner, but the superuser
      {"sticky/roots", false, false},
      {"sticky/nobodys", false, true},            // the entry's owner
      {"nobodys_sticky/strangers", false, true},  // the directory's owner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.as_root ? " as the superuser" : " as another user"));
    const std::string path = dir.file(c.entry);
    // What the other user saw, 1 for removable, 2 for a refusal noted as
    // unlink's own in a sticky directory.
    const auto judge = [&path] {
      if (may_remove_entry(path.c_str())) return 1;
      const Failure why = last_failure();
      // A 3 marks a refusal for another reason, such as an access check noted as Step::look, which
      // a bare false would hide.
      return why.step == Step::remove && why.error == EPERM && why.path == path ? 2 : 3;
    };
    const int seen = c.as_root ? judge() : zeph::testing::run_unprivileged(dir.path(), judge);
    // Leaves the whole test, not just this case. The superuser cases come first in the table, so
    // they have already run.
    if (seen == zeph::testing::kUnprivilegedUnreachable) GTEST_SKIP() << "scratch unreachable";
    EXPECT_EQ(seen, c.removable ? 1 : 2);
    // The check only judges. Later cases ask about the same entries as another user, so they must
    // still be there.
    EXPECT_TRUE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace zeph::platform
