/*
 * Runs in-place creation and the tie between a path and an open file against real entries in a
 * scratch directory. The tests set up an entry, make the call, and then judge the result from
 * outside with plain system calls, so a wrong answer from the layer itself cannot hide. Locks are
 * probed through a second open of the same path, which works inside one process because flock
 * locks belong to the open file description. Waiting needs a real competitor, so that test forks a
 * child and orders the two processes through pipes.
 */
#include "zeph/platform/file_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/scratch_dir.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;

// Whether some open file holds a lock on the file at `path` that excludes
// an exclusive one, asked without waiting.
bool locked_by_someone(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as unlocked, so a false answer alone does not prove that
  // the file exists.
  if (fd < 0) return false;
  // A shared lock held elsewhere refuses this request too. If the request succeeds, the probe's
  // own lock ends with the close below.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The iterator leaves out "." and "..", so an empty directory gives a count of 0 and the answer
// false.
bool only_entry_is(const ScratchDir& dir, const std::string& name) {
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename() != name) return false;
    ++entries;
  }
  return entries == 1;
}

TEST(CreateInPlaceOf, PutsAnEmptyLockedFileInPlaceOfAnyEntryButADirectory) {
  enum class Entry { none, regular, fifo, dangling_link, directory };
  struct Case {
    const char* what;
    Entry entry;
    bool replaced;
  };
  const Case cases[] = {
      {"no entry", Entry::none, true},
      {"a regular file", Entry::regular, true},
      {"a FIFO, never opened", Entry::fifo, true},
      {"a dangling link, itself replaced", Entry::dangling_link, true},
      {"a directory", Entry::directory, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file("ID.DAT");
    switch (c.entry) {
      case Entry::none:
        break;
      case Entry::regular:
        dir.write("ID.DAT", "old records");
        // Set explicitly so the umask has no say: 0640 differs from the 0600 of a new file, which
        // makes inherited rights visible below.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        break;
      case Entry::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Entry::dangling_link:
        ASSERT_EQ(::symlink("nowhere", path.c_str()), 0);
        break;
      case Entry::directory:
        ASSERT_TRUE(std::filesystem::create_directory(path));
        break;
    }
    File fresh = File::create_in_place_of(path.c_str());
    EXPECT_EQ(static_cast<bool>(fresh), c.replaced);
    EXPECT_TRUE(only_entry_is(dir, "ID.DAT"));  // no temporary name left
    if (!c.replaced) {
      EXPECT_TRUE(std::filesystem::is_directory(path));
      continue;
    }
    // lstat, not stat: in the dangling link case the name itself must now be a regular file, not
    // lead to one.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, c.entry == Entry::regular ? 0640u : 0600u);
    EXPECT_TRUE(entry_is(path.c_str(), fresh));
    EXPECT_TRUE(locked_by_someone(path));
    // The lock was taken before the file got its name, and the returned stream owns it; unlocking
    // through that stream must free the file.
    ASSERT_TRUE(fresh.unlock());
    EXPECT_FALSE(locked_by_someone(path));
  }
}

TEST(CreateInPlaceOf, WaitsForTheOldFilesLockHolder) {
  ScratchDir dir;
  const std::string path = dir.file("ID.DAT");
  dir.write("ID.DAT", "old");
  // A child holds the old file's lock until the test lets it go, through a
  // pipe: the replacement must not come before that.
  int go[2];
  int held[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(held), 0);
  const pid_t child = ::fork();
  // The child leaves through _exit, so destructors and exit handlers copied from the parent do not
  // run a second time.
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    char byte = 0;
    // A shared lock is enough to hold up the exclusive one that the replacement needs.
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0 || ::write(held[1], "h", 1) != 1 ||
        ::read(go[0], &byte, 1) != 1) {
      ::_exit(1);
    }
    // Still the old file under the name while this holds its lock.
    struct stat named {};
    struct stat mine {};
    // The inode behind the name is compared with the one held open. Exit code 2 means replaced too
    // early, 1 that the setup failed.
    const bool still =
        ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &mine) == 0 && named.st_ino == mine.st_ino;
    ::_exit(still ? 0 : 2);
  }
  char byte = 0;
  // Blocks until the child reports its lock, so the replacement cannot start before there is
  // something to wait for.
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  // Lets the child check and go as soon as the replacement has started to
  // wait; the child's answer tells whether it did wait.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  File fresh = File::create_in_place_of(path.c_str());
  EXPECT_TRUE(fresh);
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_EQ(dir.read("ID.DAT"), "");
  ::close(go[0]);
  ::close(go[1]);
  ::close(held[0]);
  ::close(held[1]);
}

TEST(FileName, TellsWhetherThePathStillLeadsToTheFileAndReopensOnlyThatFile) {
  enum class Meddle { none, renamed_away, replaced_by_a_copy, linked_then_removed };
  for (Meddle meddle : {Meddle::none, Meddle::renamed_away, Meddle::replaced_by_a_copy,
                        Meddle::linked_then_removed}) {
    SCOPED_TRACE(static_cast<int>(meddle));
    ScratchDir dir;
    const std::string path = dir.file("ID.DAT");
    const std::string other = dir.file("ID.OLD");
    dir.write("ID.DAT", "0123456789");
    File file = File::open_or_create_private(path.c_str());
    ASSERT_TRUE(file);
    FileName name;
    ASSERT_TRUE(name.bind(path.c_str(), file));
    switch (meddle) {
      case Meddle::none:
        break;
      case Meddle::renamed_away:
        ASSERT_EQ(::rename(path.c_str(), other.c_str()), 0);
        break;
      // The copy has the same name, length and bytes, so only the inode tells them apart; the
      // original lives on as ID.OLD, so its inode number cannot be reused.
      case Meddle::replaced_by_a_copy:
        ASSERT_EQ(::rename(path.c_str(), other.c_str()), 0);
        dir.write("ID.DAT", "0123456789");
        break;
      // The file keeps its inode through the second link, yet the bound name is gone, which must
      // count as lost.
      case Meddle::linked_then_removed:
        ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        break;
    }
    // A successful reopen puts the new description on the old descriptor number, and a refused one
    // leaves the stream as it was; the number is the same either way.
    const int before = file.descriptor();
    FileStatus status;
    EXPECT_EQ(name.status(status), meddle == Meddle::none);
    EXPECT_EQ(name.reopen(file), meddle == Meddle::none);
    EXPECT_EQ(file.descriptor(), before);
    if (meddle == Meddle::none) {
      EXPECT_EQ(status.size, 10);
    }
    // Whatever happened, the stream still reads its own file.
    char bytes[4] = {};
    EXPECT_EQ(file.read_at(bytes, 4, 6), 4u);
    EXPECT_EQ(std::string(bytes, 4), "6789");
  }
}

}  // namespace
}  // namespace zeph::platform
