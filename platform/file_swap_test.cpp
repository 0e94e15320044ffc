/*
 * Drives FileSwap through check(), swap() and then settle() or put_back() on real files in a
 * scratch directory, and compares the names, bytes, locks and rights left there. Several tests run
 * twice, once with the real exchange and once with an injected error that sends swap() down its
 * link-and-rename path. Faults are armed after check() and cleared right after swap(), so that
 * they cannot reach a later step. The last two tests run the swap as an unprivileged user where
 * rights matter, and get the outcome back as a number.
 */
#include "platform/file_swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "platform/fault.h"
#include "testing/planted.h"
#include "testing/scratch_dir.h"
#include "testing/unprivileged.h"
#include "zeph/platform/failure.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;

// Whether some open file holds a lock on the file at `path` that excludes
// an exclusive one, asked without waiting.
bool locked_by_someone(const std::string& path) {
  // The file is opened anew because flock() locks belong to the open file description: a fresh one
  // conflicts even with a lock this same process holds.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as not locked, so a false answer does not prove that the
  // file is there.
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Bare file names, in a set so that the order of the directory does not matter. A leftover name
// such as ID.DAT.swap-<pid>-<n> shows up as an extra element.
std::set<std::string> entries(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

enum class Exchange { supported, unsupported };

// Makes the next exchange fail as a file system without it does, so the
// linked fallback runs.
void arm(Exchange exchange) {
  clear_faults();
  // EINVAL is one of the errors exchange_unsupported() accepts. Only the first rename fails: the
  // exchange uses the fault up, and the rename inside link_then_rename() goes through.
  if (exchange == Exchange::unsupported) fail_nth(FileOp::rename, 1, EINVAL);
}

TEST(FileSwap, PutsAnEmptyLockedFileInPlaceOfAnyEntryButADirectory) {
  enum class Entry { none, regular, fifo, dangling_link, link_to_file, directory };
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
      {"a link to a file: the file replaced, the link kept", Entry::link_to_file, true},
      {"a directory", Entry::directory, false},
  };
  for (const Exchange exchange : {Exchange::supported, Exchange::unsupported}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(exchange == Exchange::supported ? "exchanged" : "linked, then renamed");
      ScratchDir dir;
      const std::string path = dir.file("ID.DAT");
      // The file that is really replaced: for a link it is real.dat, not the link's own name.
      const std::string file = c.entry == Entry::link_to_file ? dir.file("real.dat") : path;
      switch (c.entry) {
        case Entry::none:
          break;
        case Entry::regular:
        case Entry::link_to_file:
          dir.write(c.entry == Entry::regular ? "ID.DAT" : "real.dat", "old records");
          // 0640 differs from the 0600 a new file is created with, so the mode seen after the swap
          // shows whether the old rights were taken over.
          ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
          if (c.entry == Entry::link_to_file) {
            ASSERT_EQ(::symlink("real.dat", path.c_str()), 0);
          }
          break;
        case Entry::fifo:
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
          break;
        case Entry::dangling_link:
          // Following this link finds no regular file, so check() walks the path again without
          // following and settles on the link itself as the entry.
          ASSERT_EQ(::symlink("nowhere", path.c_str()), 0);
          break;
        case Entry::directory:
          ASSERT_TRUE(std::filesystem::create_directory(path));
          break;
      }
      const std::set<std::string> before = entries(dir);
      FileSwap swap;
      ASSERT_EQ(swap.check(path.c_str()), c.replaced);
      const bool has_file = c.entry == Entry::regular || c.entry == Entry::link_to_file;
      if (has_file) {
        EXPECT_FALSE(locked_by_someone(file));  // the check keeps no lock
      }
      if (!c.replaced) {
        EXPECT_EQ(last_failure().error, EISDIR);
        EXPECT_TRUE(std::filesystem::is_directory(path));
        continue;
      }
      // With no old entry swap() just links the new file into place and makes no exchange, so the
      // fault stays unused until it is cleared below.
      arm(exchange);
      File fresh = swap.swap();
      clear_faults();
      ASSERT_TRUE(fresh);
      EXPECT_TRUE(swap.swapped());
      struct stat st {};
      ASSERT_EQ(::lstat(file.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_size, 0);
      // Only a regular old file hands its mode on; in place of nothing, a FIFO or a dangling link
      // the new file keeps its 0600.
      EXPECT_EQ(st.st_mode & 0777,
                c.entry == Entry::regular || c.entry == Entry::link_to_file ? 0640u : 0600u);
      EXPECT_TRUE(fresh.is_named_by(path.c_str()));
      EXPECT_TRUE(locked_by_someone(file));
      swap.settle();
      // settle() lets go of the old file alone. The new file's lock belongs to the File that
      // swap() returned and has to be given up there.
      ASSERT_TRUE(fresh.unlock());
      EXPECT_FALSE(locked_by_someone(file));
      // No name left beside it; a kept link still leads to the new file.
      std::set<std::string> after = before;
      // This adds a name only where there was no entry before; in the other cases the set already
      // holds it.
      after.insert("ID.DAT");
      EXPECT_EQ(entries(dir), after);
      if (c.entry == Entry::link_to_file) {
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
      }
    }
  }
}

TEST(FileSwap, PutBackRestoresTheOldFileWholeAndSettleRemovesIt) {
  for (const Exchange exchange : {Exchange::supported, Exchange::unsupported}) {
    for (const bool settle : {false, true}) {
      SCOPED_TRACE(exchange == Exchange::supported ? "exchanged" : "linked, then renamed");
      SCOPED_TRACE(settle ? "settled" : "put back");
      ScratchDir dir;
      const std::string path = dir.file("ID.DAT");
      dir.write("ID.DAT", "eight records");
      FileSwap swap;
      ASSERT_TRUE(swap.check(path.c_str()));
      arm(exchange);
      File fresh = swap.swap();
      clear_faults();
      ASSERT_TRUE(fresh);
      // Until it settles, the old file is kept under the name beside it.
      ASSERT_FALSE(swap.old_name().empty());
      EXPECT_EQ(testing::slurp(swap.old_name()), "eight records");
      // The new content is flushed so that reading by path can see it, and so that put_back() has
      // a file with bytes in it to throw away.
      ASSERT_EQ(fresh.write("new", 3), 3u);
      ASSERT_TRUE(fresh.flush());
      if (settle) {
        swap.settle();
        EXPECT_EQ(dir.read("ID.DAT"), "new");
      } else {
        ASSERT_TRUE(swap.put_back());
        EXPECT_EQ(dir.read("ID.DAT"), "eight records");
        // The new file is still open but has lost its name: unlinked after the exchange back, or
        // replaced when the old file is renamed over it.
        EXPECT_FALSE(fresh.is_named_by(path.c_str()));
      }
      EXPECT_EQ(entries(dir), std::set<std::string>{"ID.DAT"});
      // Both endings go through forget(), which clears the swapped state.
      EXPECT_FALSE(swap.swapped());
    }
  }
}

TEST(FileSwap, AFilePutInPlaceAfterTheCheckIsKeptWhole) {
  for (const Exchange exchange : {Exchange::supported, Exchange::unsupported}) {
    for (const bool old_existed : {true, false}) {
      SCOPED_TRACE(exchange == Exchange::supported ? "exchanged" : "linked, then renamed");
      SCOPED_TRACE(old_existed ? "over the old file" : "where none was");
      ScratchDir dir;
      const std::string path = dir.file("ID.DAT");
      if (old_existed) dir.write("ID.DAT", "three records");
      FileSwap swap;
      ASSERT_TRUE(swap.check(path.c_str()));
      // An operator moves a restored database onto the name.
      dir.write("restored", "eight records");
      // The name now leads to a different file from the one check() recorded, or to a file where
      // it recorded none.
      ASSERT_EQ(::rename(dir.file("restored").c_str(), path.c_str()), 0);
      // swap() looks at the entry again before it creates anything, so it refuses before the armed
      // fault could be met.
      arm(exchange);
      File fresh = swap.swap();
      clear_faults();
      EXPECT_FALSE(fresh);
      EXPECT_EQ(last_failure().cause, Cause::exists);
      EXPECT_EQ(dir.read("ID.DAT"), "eight records");
      EXPECT_EQ(entries(dir), std::set<std::string>{"ID.DAT"});
    }
  }
}

TEST(FileSwap, AFailedExchangeChangesNothing) {
  ScratchDir dir;
  const std::string path = dir.file("ID.DAT");
  dir.write("ID.DAT", "old");
  FileSwap swap;
  ASSERT_TRUE(swap.check(path.c_str()));
  clear_faults();
  // EIO is not among the errors that mean an exchange is unsupported, so swap() must give up here
  // and not try the linked way.
  fail_nth(FileOp::rename, 1, EIO);
  File fresh = swap.swap();
  clear_faults();
  EXPECT_FALSE(fresh);
  EXPECT_EQ(last_failure().error, EIO);
  EXPECT_EQ(dir.read("ID.DAT"), "old");
  EXPECT_EQ(entries(dir), std::set<std::string>{"ID.DAT"});
  // The FileSwap still has the old file open at this point, so the lock must have been given up
  // explicitly and not by closing.
  EXPECT_FALSE(locked_by_someone(path));
}

TEST(FileSwap, TheSwapWaitsForTheOldFilesLockHolderAndTheCheckOnlyForAMoment) {
  ScratchDir dir;
  const std::string path = dir.file("ID.DAT");
  dir.write("ID.DAT", "old");
  FileSwap swap;
  ASSERT_TRUE(swap.check(path.c_str()));
  // A child holds the old file's lock until the test lets it go, through a
  // pipe: the replacement must not come before that.
  int go[2];
  int held[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(held), 0);
  // The child leaves only through _exit(), so the destructors of the objects copied by the fork,
  // the FileSwap among them, run in the parent alone.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child needs its own open: the descriptor inherited from the FileSwap shares the parent's
    // open file description, and a lock on it would not hold the parent up.
    const int fd = ::open(path.c_str(), O_RDONLY);
    char byte = 0;
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0 || ::write(held[1], "h", 1) != 1 ||
        ::read(go[0], &byte, 1) != 1) {
      ::_exit(1);
    }
    // Still the old file under the name while this holds its lock.
    struct stat named {};
    struct stat mine {};
    // A replacement made too early would give the name another inode than the locked file has, and
    // the child would exit with 2.
    const bool still =
        ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &mine) == 0 && named.st_ino == mine.st_ino;
    ::_exit(still ? 0 : 2);
  }
  char byte = 0;
  // Waits until the child really holds its shared lock, which excludes the exclusive one swap()
  // asks for.
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  // The word to go comes before swap() because swap() blocks this process. The child looks at the
  // name after reading it and still under its lock, so the order is tested however the two are
  // scheduled.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  File fresh = swap.swap();
  EXPECT_TRUE(fresh);
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_EQ(dir.read("ID.DAT"), "");
  swap.settle();
  for (int fd : {go[0], go[1], held[0], held[1]}) ::close(fd);
}

TEST(FileSwap, RefusesWhatItMayNotReplace) {
  ScratchDir dir;
  const std::string path = dir.file("ID.DAT");
  EXPECT_FALSE(FileSwap().swap());  // no check, no swap
  EXPECT_EQ(last_failure().error, EINVAL);
  ASSERT_TRUE(std::filesystem::create_directory(path));
  FileSwap swap;
  EXPECT_FALSE(swap.check(path.c_str()));
  EXPECT_EQ(last_failure().error, EISDIR);
  // A refused check() leaves the object unchecked, so a swap() after it is turned down just as if
  // check() had never been called.
  EXPECT_FALSE(swap.swap());
}

// Write and search without read: the directory cannot be opened to be
// synced, and the exchanges are synced through the files in it.
TEST(FileSwap, ADirectoryClosedToReadingIsSwappedAndPutBack) {
  ScratchDir dir;
  const std::string home = dir.file("home");
  const std::string path = home + "/ID.DAT";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  dir.write("home/ID.DAT", "old");
  if (::geteuid() == 0) {
    // Permission bits do not hold the superuser back, so the swap runs as another user, who must
    // own the directory and the file to work in them.
    for (const std::string& own : {home, path}) ASSERT_EQ(::lchown(own.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(home.c_str(), 0300), 0);
  const int status = zeph::testing::run_unprivileged(dir.path(), [&path] {
    {
      FileSwap swap;
      if (!swap.check(path.c_str())) return 1;
      const File in_place = swap.swap();
      if (!in_place) return 1;
      // put_back() closes the old file's descriptor and so gives up its lock; the check() below
      // waits for lock holders and would otherwise hang on it.
      if (!swap.put_back()) return 2;
    }
    FileSwap swap;
    if (!swap.check(path.c_str())) return 3;
    const File in_place = swap.swap();
    if (!in_place) return 3;
    swap.settle();
    return 0;
  });
  if (status == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  // Reading is allowed again before the directory is listed below, which its owner could not do
  // with 0300.
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
  EXPECT_EQ(status, 0) << "1, 3: not swapped, 2: not put back";
  EXPECT_EQ(dir.read("home/ID.DAT"), "");
  // The one entry left is ID.DAT: neither round leaves a swap name behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home), {}), 1);
}

// The new file takes the old one's owner where the superuser swaps, and its
// group where the user may give it that; where the group cannot be kept,
// the group's and others' rights go, never to a group the old file did not
// have.
TEST(FileSwap, TheNewFileTakesTheOldOnesOwnerGroupAndModeOrLessRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need the superuser";
  constexpr uid_t kOther = zeph::testing::kOtherUser;
  const struct {
    const char* what;
    uid_t owner;
    gid_t group;
    bool as_other_user;
    // In the last row giving the file to group 0 is refused, so the old 0640 is cut down with 0700
    // to 0600; the other two rows keep the group and with it 0640.
    mode_t mode;  // the new file's
  } cases[] = {
      {"the superuser swaps another user's file", kOther, kOther, false, 0640},
      {"the owner swaps a file of its own group", kOther, kOther, true, 0640},
      {"the owner swaps a file of a group it is not in", kOther, 0, true, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file("ID.DAT");
    dir.write("ID.DAT", "old");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const auto swapped = [&path] {
      FileSwap swap;
      // The returned File is a temporary and is closed at once. That is enough here, since
      // settle() works only with the old file and its name beside the entry.
      if (!swap.check(path.c_str()) || !swap.swap()) return 1;
      swap.settle();
      return 0;
    };
    const int status =
        c.as_other_user ? zeph::testing::run_unprivileged(dir.path(), swapped) : swapped();
    if (status == zeph::testing::kUnprivilegedUnreachable)
      GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
    ASSERT_EQ(status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_uid, c.owner);
    // An unprivileged swap ends with that user's own group, whether the old group was the same one
    // or could not be kept.
    EXPECT_EQ(st.st_gid, c.as_other_user ? kOther : c.group);
    // The mask also covers the set-user-ID, set-group-ID and sticky bits, so any of them on the
    // new file would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

}  // namespace
}  // namespace zeph::platform
