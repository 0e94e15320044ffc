/*
 * Exercises SystemConfig against real directories: an image is saved and loaded back, and the
 * tests then compare bytes, modes, owners, inodes and the recorded failure. The fixtures build on
 * each other. SystemConfigFile gives a scratch home, AtomicSave puts an old image there and a new
 * one in memory, and InPlaceSave adds a second hard link so that the save must overwrite the file
 * itself. Faults are armed in the platform layer before a save or load and cleared before the
 * results are read. Steps that kill the process, lower its limits or drop its privileges run in a
 * child, and the parent judges what is left on disk. The last part covers homes ending in a 0x5C
 * byte, the choice of the home directory and the path builders.
 */
#include "zeph/config/system_config.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/home_dir.h"
#include "platform/replace.h"
#include "testing/bytes.h"
#include "testing/device_node.h"
#include "testing/fifo_wait.h"
#include "testing/planted.h"
#include "testing/primed_fifo.h"
#include "testing/scoped_env.h"
#include "testing/scoped_umask.h"
#include "testing/scratch_dir.h"
#include "testing/unprivileged.h"
#include "zeph/platform/file.h"
#include "zeph/text/copy_fixed.h"

namespace zeph {
namespace {

using zeph::testing::bytes_of;
using zeph::testing::ScopedEnv;
using zeph::testing::ScratchDir;

// The two header words as they lie in the file, low byte first: 293 is 0x0125, so 25 01, and 3 is
// 03 00. The length is given because the last byte is zero and a plain C string would end before
// it.
const std::string kHeader("\x25\x01\x03\x00", 4);

// 2048 bytes in which every offset holds a value of its own.
std::string pattern(std::size_t size = 2048, unsigned seed = 3) {
  // The byte at i is i * 7 + seed + i / 256, cut to eight bits. The last term tells blocks of 256
  // apart: with seed 3, offset 0 holds 3 and offset 256 holds 4, so data shifted by a whole block
  // is noticed. Another seed gives a different image.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + seed + i / 256) & 0xFF);
  return bytes;
}

// Copies sizeof image bytes whatever the string holds, so callers must pass at least 2048 bytes.
void fill_image(SystemConfigImage& image, const std::string& bytes) {
  std::memcpy(&image, bytes.data(), sizeof image);
}

// `dir` must stay declared before `config`: members are built in that order, and the configuration
// takes its home from the path of the directory.
class SystemConfigFile : public ::testing::Test {
 protected:
  // Armed faults belong to the platform layer, not to the fixture. A test that ends early through
  // an ASSERT would otherwise leave its fault for the next test in the process.
  void TearDown() override { platform::clear_faults(); }

  ScratchDir dir;
  SystemConfig config{dir.path().c_str()};
};

TEST_F(SystemConfigFile, FreshObjectIsZeroButTheHeaderWords) {
  // Four header bytes and 2044 zero bytes make up the 2048 of the image.
  EXPECT_EQ(bytes_of(config.image), kHeader + std::string(2044, '\0'));
  EXPECT_EQ(config.image.format_tag.get(), 293);
  EXPECT_EQ(config.image.format_revision.get(), 3);
  EXPECT_STREQ(config.home_dir.text(), dir.path().c_str());
  EXPECT_TRUE(config.home_dir_complete());
  EXPECT_EQ(config.spare_word, 0);
  EXPECT_EQ(config.spare_flag, 0);
  for (const auto& set : config.default_access_sets) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(set), sizeof set), std::string(33, '\0'));
  }
}

// The pattern begins 03 0A 11 18, not the header, so the file can only match if the save stamped
// the words over it.
TEST_F(SystemConfigFile, SaveThenLoadCarriesEveryByte) {
  const std::string bytes = pattern();
  fill_image(config.image, bytes);
  ASSERT_EQ(config.save(), 0);
  const std::string expected = kHeader + bytes.substr(4);
  EXPECT_EQ(dir.read("ZEPH.BIN"), expected);
  EXPECT_EQ(bytes_of(config.image), expected);  // stamped in memory too

  // A second object does the loading, so the bytes compared come from the file and not from the
  // memory they were saved from.
  SystemConfig loaded(dir.path().c_str());
  ASSERT_EQ(loaded.load(), 0);
  EXPECT_EQ(bytes_of(loaded.image), expected);
}

// Load asks for exactly one image: a longer file is accepted and its tail ignored, while one byte
// too few fails.
TEST_F(SystemConfigFile, LoadTakesTheFirst2048BytesOfTheFile) {
  // Header words other than 293 and 3 are taken as they are.
  const std::string bytes = std::string("\xFF\xFF\x07\x00", 4) + pattern().substr(4);
  struct Case {
    std::size_t size;
    int result;
  };
  const Case cases[] = {{2048, 0}, {3000, 0}, {2047, -1}, {0, -1}};
  for (const auto& c : cases) {
    // The joined string is 3048 bytes long, enough for the largest case, and its tail has another
    // seed. For size 3000 the last 952 bytes are the surplus that must not show up in the image.
    dir.write("ZEPH.BIN", (bytes + pattern(1000, 99)).substr(0, c.size));
    SystemConfig loaded(dir.path().c_str());
    EXPECT_EQ(loaded.load(), c.result) << c.size;
    if (c.result == 0) {
      EXPECT_EQ(bytes_of(loaded.image), bytes) << c.size;
      EXPECT_EQ(loaded.image.format_tag.get(), 0xFFFF);
      EXPECT_EQ(loaded.image.format_revision.get(), 7);
    }
  }
}

TEST_F(SystemConfigFile, LoadReadsOnlyARegularFileAndLeavesTheImageOtherwise) {
  namespace fs = std::filesystem;
  // Three seeds keep the outcomes apart: an untouched image matches `before`, a loaded one matches
  // `file`, and neither matches the default pattern.
  const std::string before = pattern(2048, 42);
  const std::string file = pattern(2048, 5);
  // A FIFO that already holds a whole image: a load that opened it would
  // take it at once, so the case fails instead of blocking.
  std::unique_ptr<zeph::testing::PrimedFifo> fifo;
  const struct {
    const char* kind;
    std::function<void(const ScratchDir&)> make;
    int result;
    const char* reason;  // of the failure, "" for none
  } cases[] = {
      {"missing", [](const ScratchDir&) {}, -1, "No such file or directory"},
      {"directory", [](const ScratchDir& d) { fs::create_directory(d.file("ZEPH.BIN")); }, -1,
       "Is a directory"},
      {"FIFO",
       [&](const ScratchDir& d) {
         fifo = std::make_unique<zeph::testing::PrimedFifo>(d.file("ZEPH.BIN"), file);
         // An ASSERT in a lambda returns from the lambda alone, so the case would still go on to
         // its load.
         ASSERT_TRUE(fifo->ok());
       },
       -1, "not a regular file"},
      // A device that would fill the image at once with zero bytes.
      {"device", [](const ScratchDir& d) { fs::create_symlink("/dev/zero", d.file("ZEPH.BIN")); },
       -1, "not a regular file"},
      {"link to a file",
       [&](const ScratchDir& d) {
         d.write("real", file);
         fs::create_symlink(d.file("real"), d.file("ZEPH.BIN"));
       },
       0, ""},
  };
  for (const auto& c : cases) {
    // A home of its own for each case, because the entries made are of different kinds and could
    // not simply be written over.
    ScratchDir home;
    c.make(home);
    SystemConfig loaded(home.path().c_str());
    // Filled before the load, so that a refused load can be shown to have left the image alone,
    // not merely zero.
    fill_image(loaded.image, before);
    EXPECT_EQ(loaded.load(), c.result) << c.kind;
    // A load that succeeds must leave no failure recorded, hence the comparison with the empty
    // string as well.
    const platform::Failure why = platform::last_failure();
    EXPECT_EQ(why ? platform::describe_failure(why) : "",
              c.result == 0 ? "" : home.file("ZEPH.BIN") + ": " + c.reason)
        << c.kind;
    EXPECT_EQ(bytes_of(loaded.image), c.result == 0 ? file : before) << c.kind;
    if (fifo) {
      EXPECT_TRUE(fifo->untouched()) << "the FIFO was read";
    }
    // Drops the FIFO before its directory goes at the end of the round, and keeps the check above
    // from running for the kinds that follow.
    fifo.reset();
  }
}

// Both ways of getting too few bytes: the read itself fails and its errno is named, or the file
// just ends and load notes the short file as the cause.
TEST_F(SystemConfigFile, LoadFailsWhenTheReadFailsOrTheFileIsShort) {
  const struct {
    const char* name;
    std::string bytes;
    int read_error;  // injected at the first read, 0 for none
    const char* reason;
  } cases[] = {
      {"read error", pattern(), ENXIO, "No such device or address"},
      {"five bytes", "ZEPH!", 0, "shorter than its fixed size"},
      {"one byte short", pattern(2047), 0, "shorter than its fixed size"},
      {"empty", "", 0, "shorter than its fixed size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("ZEPH.BIN", c.bytes);
    // Load opens the file and then reads it once, so the first read after this line is the one
    // that fails.
    if (c.read_error != 0) platform::fail_nth(platform::FileOp::read, 1, c.read_error);
    EXPECT_EQ(config.load(), -1);
    platform::clear_faults();
    // Asked after the faults were cleared: the failure record is kept apart from the armed faults
    // and outlives them.
    EXPECT_EQ(platform::describe_failure(platform::last_failure()),
              dir.file("ZEPH.BIN") + ": " + c.reason);
    EXPECT_EQ(platform::last_failure().step, platform::Step::read);
  }
}

TEST_F(SystemConfigFile, FailedOpenLeavesTheImageAndTheFileAlone) {
  dir.write("ZEPH.BIN", pattern());
  // The fresh image already carries the header words. The stamping at the start of save therefore
  // changes nothing, and only a stray read could.
  const std::string before = bytes_of(config.image);
  platform::fail_nth(platform::FileOp::open, 1);
  EXPECT_EQ(config.load(), -1);
  EXPECT_EQ(bytes_of(config.image), before);
  // Armed again because the load used up the first fault; the count starts anew with each call.
  platform::fail_nth(platform::FileOp::open, 1);
  EXPECT_EQ(config.save(), -1);
  // The file still begins with the bytes of the pattern and not with the header, so nothing of the
  // save reached it.
  EXPECT_EQ(dir.read("ZEPH.BIN"), pattern());  // not truncated
}

TEST(SystemConfig, PathsLongerThanTheirBufferAreRefused) {
  // The file exists, but "<home>\ZEPH.BIN" does not fit 80 bytes: a cut path
  // must never be opened instead.
  ScratchDir dir;
  // Makes the home exactly 71 bytes long: the scratch path, a slash and the filler. With the
  // backslash and the 8 bytes of ZEPH.BIN that is 80, and the zero byte makes 81, one more than
  // fits. The subtraction is unsigned, so the scratch path must not be longer than 70 bytes.
  const std::string home = dir.path() + "/" + std::string(70 - dir.path().size(), 'h');
  ASSERT_TRUE(std::filesystem::create_directory(home));
  SystemConfig config(home.c_str());
  const std::string before = bytes_of(config.image);
  ASSERT_EQ(config.save(), -1);
  // The failure names the home and not the file, since the full path was never built.
  const std::string too_long = home + ": path too long";
  EXPECT_EQ(platform::describe_failure(platform::last_failure()), too_long);
  EXPECT_FALSE(std::filesystem::exists(home + "/ZEPH.BIN"));
  { std::ofstream(home + "/ZEPH.BIN", std::ios::binary) << pattern(); }
  // Now the file does exist, so the failure can only come from the length of the path.
  EXPECT_EQ(config.load(), -1);
  EXPECT_EQ(platform::describe_failure(platform::last_failure()), too_long);
  EXPECT_EQ(bytes_of(config.image), before);
}

TEST_F(SystemConfigFile, SaveFailuresAreReported) {
  struct Case {
    const char* name;
    // Sets up the case and returns the home to use. It may also arm a fault, which then waits for
    // the save below.
    std::function<std::string(const ScratchDir&)> prepare;  // returns the home
    std::string failed;  // the path of the failure, within the scratch directory
    const char* reason;
  };
  const Case cases[] = {
      {"missing directory", [](const ScratchDir& d) { return d.file("missing"); },
       "missing/ZEPH.BIN", "No such file or directory"},
      {"a device",
       [](const ScratchDir& d) {
         const auto device =
             zeph::testing::make_device_node(d.file("full"), zeph::testing::Device::full);
         // Without a node of its own the case is left out: never the system's.
         if (device.skip_reason.empty()) {
           // The link leads to the device, so the save must look at what the name resolves to and
           // refuse that.
           std::filesystem::create_symlink(device.path, d.file("ZEPH.BIN"));
         }
         return d.path();
       },
       "full", "not a regular file"},
      {"short write",
       [](const ScratchDir& d) {
         platform::fail_nth(platform::FileOp::write, 1, EFBIG);
         return d.path();
       },
       "ZEPH.BIN", "File too large"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const std::string home = c.prepare(scratch);
    // The device case made no node here, so there is nothing to test; the other cases still run.
    if (c.failed == "full" && !std::filesystem::exists(scratch.file("full"))) continue;
    SystemConfig failing(home.c_str());
    // Clears the words the constructor stamped, so that finding them again below proves that save
    // itself writes them.
    failing.image.format_tag.set(0);
    failing.image.format_revision.set(0);
    EXPECT_EQ(failing.save(), -1) << c.name;
    // The link's target is the file written.
    const std::string failed = scratch.file(c.failed);
    EXPECT_EQ(platform::describe_failure(platform::last_failure()), failed + ": " + c.reason)
        << c.name;
    // The header words are stamped first, also when the save fails.
    EXPECT_EQ(bytes_of(failing.image).substr(0, 4), kHeader) << c.name;
    // Takes back a fault armed by `prepare`, so that none is carried into the next case.
    platform::clear_faults();
  }
}

// The number of names in a directory, without the entries for itself and its parent, which the
// iterator leaves out. The tests use it to find temporary files left behind.
std::size_t count_entries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

// The save of a new image over an old ZEPH.BIN, seen from the outside.
class AtomicSave : public SystemConfigFile {
 protected:
  // Disk and memory start out different: the old image lies in the file, the new one waits in
  // `config`.
  void SetUp() override {
    dir.write("ZEPH.BIN", old_image());
    fill_image(config.image, new_image());
  }
  // Seeds 9 and 4 make the two images differ by 5 in each byte after the header. A file that mixes
  // them equals neither, so a partial write cannot pass for a whole one.
  static std::string old_image() { return kHeader + pattern(2044, 9); }
  static std::string new_image() { return kHeader + pattern(2044, 4); }
  std::size_t entries() const { return count_entries(dir.path()); }
};

// Goes through a save in its order: create the temporary file, write, flush, sync, rename, sync
// the directory. Up to and including the rename a failure must leave the old image. Once the
// rename is done the new one is in place, and the save still reports -1 because its entry may not
// have reached the disk.
TEST_F(AtomicSave, AFailureAtAnyStepLeavesTheOldImageOrTheNewOneWhole) {
  const struct {
    const char* step;
    platform::FileOp op;
    int nth;
    // Zero leaves the choice of errno to the fault layer, which then reports EIO, as the check
    // below expects.
    int error;
    bool new_image;
    platform::Step failed;  // the step the failure names
  } cases[] = {
      {"temporary file", platform::FileOp::open, 1, 0, false, platform::Step::open},
      {"its write", platform::FileOp::write, 1, 0, false, platform::Step::write},
      {"its write, disk full", platform::FileOp::write, 1, ENOSPC, false, platform::Step::write},
      {"its flush, disk full", platform::FileOp::flush, 1, ENOSPC, false, platform::Step::flush},
      {"its sync", platform::FileOp::sync, 1, EDQUOT, false, platform::Step::sync},
      {"the rename", platform::FileOp::rename, 1, EXDEV, false, platform::Step::rename},
      {"the directory's sync", platform::FileOp::directory_sync, 1, 0, true, platform::Step::sync},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Written anew each round, because the case of the directory's sync leaves the new image
    // behind.
    dir.write("ZEPH.BIN", old_image());
    platform::fail_nth(c.op, c.nth, c.error);
    EXPECT_EQ(config.save(), -1);
    platform::clear_faults();
    // The fault's own errno, not one of the clean-up after it.
    const platform::Failure why = platform::last_failure();
    EXPECT_EQ(why.error, c.error != 0 ? c.error : EIO) << platform::describe_failure(why);
    EXPECT_EQ(why.step, c.failed);
    // A failure of the temporary file is reported under the name the caller wanted written; only
    // the directory's sync names the directory.
    EXPECT_EQ(why.path,
              c.op == platform::FileOp::directory_sync ? dir.path() : dir.file("ZEPH.BIN"));
    EXPECT_EQ(dir.read("ZEPH.BIN"), c.new_image ? new_image() : old_image());
    EXPECT_EQ(entries(), 1u);  // no temporary file stays
  }
  EXPECT_EQ(config.save(), 0);
  EXPECT_EQ(dir.read("ZEPH.BIN"), new_image());
  EXPECT_EQ(entries(), 1u);
}

// Like the failures above, but the process ends inside the step, so no clean-up code runs. What
// counts is the content of ZEPH.BIN alone; a temporary file may remain and is not counted here.
TEST_F(AtomicSave, AProcessKilledAtAnyStepLeavesTheOldImageOrTheNewOneWhole) {
  const struct {
    const char* step;
    platform::FileOp op;
    int nth;
    bool new_image;
  } cases[] = {
      {"creating the temporary file", platform::FileOp::open, 1, false},
      {"writing it", platform::FileOp::write, 1, false},
      {"flushing it", platform::FileOp::flush, 1, false},
      {"syncing it", platform::FileOp::sync, 1, false},
      {"renaming it", platform::FileOp::rename, 1, false},
      {"syncing the directory", platform::FileOp::directory_sync, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    dir.write("ZEPH.BIN", old_image());
    // The block runs in a child process. The stop is armed only there, so the parent has nothing
    // to clear, and a save that never reaches the step ends with status 0 and fails the check.
    EXPECT_EXIT(
        {
          platform::stop_nth(c.op, c.nth);
          (void)config.save();  // stopped inside
          std::exit(0);
        },
        ::testing::ExitedWithCode(platform::kStoppedStatus), "");
    EXPECT_EQ(dir.read("ZEPH.BIN"), c.new_image ? new_image() : old_image());
  }
}

TEST_F(AtomicSave, KeepsTheModeAndReplacesALinkAtItsTarget) {
  namespace fs = std::filesystem;
  // Mode 0640 differs from the 0600 that a new ZEPH.BIN gets, so it can only be there afterwards
  // if the save carried it over.
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(dir.file("ZEPH.BIN"), mode);
  ASSERT_EQ(config.save(), 0);
  EXPECT_EQ(fs::status(dir.file("ZEPH.BIN")).permissions() & fs::perms::all, mode);
  EXPECT_EQ(dir.read("ZEPH.BIN"), new_image());

  // A symbolic link stays one; its target takes the new image.
  ScratchDir elsewhere;
  elsewhere.write("real.bin", old_image());
  fs::remove(dir.file("ZEPH.BIN"));
  // A rename onto the link's own name would turn the link into a plain file. The save has to
  // resolve the link first and replace the file it leads to, here in another directory.
  fs::create_symlink(elsewhere.file("real.bin"), dir.file("ZEPH.BIN"));
  ASSERT_EQ(config.save(), 0);
  EXPECT_TRUE(fs::is_symlink(dir.file("ZEPH.BIN")));
  EXPECT_EQ(elsewhere.read("real.bin"), new_image());
  // Only the link is in the home: no temporary file was left beside it.
  EXPECT_EQ(entries(), 1u);

  // A link whose target is missing stays one too: the save creates the
  // target, as a plain write does.
  fs::remove(dir.file("ZEPH.BIN"));
  fs::create_symlink(elsewhere.file("new.bin"), dir.file("ZEPH.BIN"));
  ASSERT_EQ(config.save(), 0);
  EXPECT_TRUE(fs::is_symlink(dir.file("ZEPH.BIN")));
  EXPECT_EQ(elsewhere.read("new.bin"), new_image());
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicSave, WritesInPlaceWhereNoTemporaryFileCanBeMade) {
  namespace fs = std::filesystem;
  // A file of two names: renaming would part them, so both take the image.
  fs::create_hard_link(dir.file("ZEPH.BIN"), dir.file("ZEPH.LNK"));
  // After a rename ZEPH.BIN would be a new inode and ZEPH.LNK would keep the old image. Reading
  // the new image through the second name shows that the shared inode was written.
  ASSERT_EQ(config.save(), 0);
  EXPECT_EQ(dir.read("ZEPH.LNK"), new_image());
  fs::remove(dir.file("ZEPH.LNK"));

  // A directory that refuses new entries.
  dir.write("ZEPH.BIN", old_image());
  // The first open of a save is the one that creates the temporary file. EACCES there means that
  // the directory takes no new entries, and the save turns to writing in place. Another error at
  // the same step, such as the EIO of the failure test above, fails the save instead.
  platform::fail_nth(platform::FileOp::open, 1, EACCES);
  ASSERT_EQ(config.save(), 0);
  EXPECT_EQ(dir.read("ZEPH.BIN"), new_image());
  if (::geteuid() != 0) {  // the superuser may write any directory
    dir.write("ZEPH.BIN", old_image());
    // The same refusal from the real file system. Without write permission on the directory no
    // entry can be made in it, while the existing file can still be written.
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
    const std::int16_t saved = config.save();
    // Given back before the result is asserted: a failing ASSERT leaves the test at once, and the
    // directory would stay closed to the clean-up.
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(saved, 0);
    EXPECT_EQ(dir.read("ZEPH.BIN"), new_image());
  }
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicSave, AFileSystemThatCannotSyncDirectoriesDoesNotFailTheSave) {
  // EINVAL is how a file system says that it cannot sync a directory, so the save lets it pass.
  // Other errors at this step count as failures, as the EIO case above shows.
  platform::fail_nth(platform::FileOp::directory_sync, 1, EINVAL);
  EXPECT_EQ(config.save(), 0);
  EXPECT_EQ(dir.read("ZEPH.BIN"), new_image());
}

// A ZEPH.BIN of two names is written in place. The old file is longer than
// an image, so that a cut made too early shows.
class InPlaceSave : public AtomicSave {
 protected:
  void SetUp() override {
    // The base puts the new image into `config`; its plain old file is then replaced by the longer
    // one before the second name is made.
    AtomicSave::SetUp();
    dir.write("ZEPH.BIN", old_file());
    std::filesystem::create_hard_link(dir.file("ZEPH.BIN"), dir.file("ZEPH.LNK"));
  }
  // 2148 bytes, of which the last 100 belong to no image. They have to be gone after a good save
  // and back in place after a failed one.
  static std::string old_file() { return old_image() + std::string(100, '\x77'); }
  // The new image over the old file, not cut yet.
  static std::string uncut() { return new_image() + old_file().substr(2048); }
};

// Without a rename the save has to undo its own work: it locks the file, reads the old bytes,
// writes the new ones and cuts the surplus. A failure up to the cut puts the old bytes back. By
// the time of the sync the new image is complete, so it stays although -1 is returned.
TEST_F(InPlaceSave, AFailureAtAnyStepLeavesTheOldImageOrTheNewOneWhole) {
  const struct {
    const char* step;
    platform::FileOp op;
    bool new_image;
  } cases[] = {
      {"the open", platform::FileOp::open, false},
      {"the lock", platform::FileOp::lock, false},
      {"reading the old image", platform::FileOp::read, false},
      {"the write", platform::FileOp::write, false},
      {"the flush", platform::FileOp::flush, false},
      {"finding the new length", platform::FileOp::seek, false},
      {"the cut", platform::FileOp::truncate, false},
      {"the sync", platform::FileOp::sync, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Both names share one inode, so writing through ZEPH.LNK resets ZEPH.BIN too and keeps the
    // link count at two, which the in-place path depends on.
    dir.write("ZEPH.LNK", old_file());
    platform::fail_nth(c.op, 1);
    EXPECT_EQ(config.save(), -1);
    platform::clear_faults();
    EXPECT_EQ(dir.read("ZEPH.BIN"), c.new_image ? new_image() : old_file());
  }
  EXPECT_EQ(config.save(), 0);
  EXPECT_EQ(dir.read("ZEPH.LNK"), new_image());
  // The two hard links and nothing else.
  EXPECT_EQ(entries(), 2u);
}

// A killed process cannot put anything back, so a third outcome appears here. Between the write
// and the cut the file is 2148 bytes long: the new image and the old 100-byte tail. That still
// loads as the new image, since load takes only the first 2048 bytes.
TEST_F(InPlaceSave, AProcessKilledAtAnyStepLeavesTheOldImageOrTheNewOneWhole) {
  const struct {
    const char* step;
    platform::FileOp op;
    // A function for each case instead of a flag, because the file can be old, new but uncut, or
    // new.
    std::string (*expected)();
  } cases[] = {
      {"opening", platform::FileOp::open, old_file},
      {"locking", platform::FileOp::lock, old_file},
      {"reading the old image", platform::FileOp::read, old_file},
      {"writing", platform::FileOp::write, old_file},
      {"finding the new length", platform::FileOp::seek, uncut},
      {"cutting", platform::FileOp::truncate, uncut},
      {"syncing", platform::FileOp::sync, new_image},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    dir.write("ZEPH.LNK", old_file());
    EXPECT_EXIT(
        {
          platform::stop_nth(c.op, 1);
          (void)config.save();  // stopped inside
          std::exit(0);
        },
        ::testing::ExitedWithCode(platform::kStoppedStatus), "");
    EXPECT_EQ(dir.read("ZEPH.BIN"), c.expected());
  }
}

// The signal is ignored here, so the write past the limit returns an error instead of ending the
// child. The limit still holds while the old bytes go back, and that works because only the first
// 1024 bytes were overwritten.
TEST_F(InPlaceSave, AWriteThatFallsShortPutsTheOldImageBack) {
  // A file-size limit lets half the image through.
  EXPECT_EXIT(
      {
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 1024;
        std::signal(SIGXFSZ, SIG_IGN);
        std::exit(::setrlimit(RLIMIT_FSIZE, &limit) == 0 && config.save() == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(dir.read("ZEPH.BIN"), old_file());
}

// The child tells its outcome by exit status: 0 for a save that worked, 1 for a refusal with EFBIG
// at the write, 2 for another failure and 3 when the limit could not be set. A child ended by the
// signal has no exit status and so fails as well.
TEST_F(AtomicSave, AFileSizeLimitFailsTheSaveWholeAndEndsNoProcess) {
  // SIGXFSZ at its default, as a host that never set it has it: a write
  // that met the limit would end the process. In place, the old image is
  // put back as well; through a temporary file, that file goes.
  const struct {
    const char* what;
    bool in_place;
    // The largest size a file may reach. An image of 2048 bytes passes at 2048 and fails at 2047.
    rlim_t limit;
    bool saved;
  } cases[] = {
      {"through a temporary file, half the image", false, 1024, false},
      {"through a temporary file, one byte short", false, 2047, false},
      {"through a temporary file, the limit reached exactly", false, 2048, true},
      {"in place, half the image", true, 1024, false},
      {"in place, one byte short", true, 2047, false},
      {"in place, the limit reached exactly", true, 2048, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("ZEPH.BIN", old_image());
    // Takes away the second name from the round before, so that the save is free to rename again.
    // A missing name is no error.
    std::filesystem::remove(dir.file("ZEPH.LNK"));
    if (c.in_place) std::filesystem::create_hard_link(dir.file("ZEPH.BIN"), dir.file("ZEPH.LNK"));
    EXPECT_EXIT(
        {
          std::signal(SIGXFSZ, SIG_DFL);
          rlimit limit{};
          if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
          limit.rlim_cur = c.limit;
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
          if (config.save() == 0) std::_Exit(0);
          const platform::Failure why = platform::last_failure();
          std::_Exit(why.error == EFBIG && why.step == platform::Step::write ? 1 : 2);
        },
        ::testing::ExitedWithCode(c.saved ? 0 : 1), "");
    EXPECT_TRUE(dir.read("ZEPH.BIN") == (c.saved ? new_image() : old_image()));
    // In place the second name counts too; the other way ZEPH.BIN must be alone.
    EXPECT_EQ(entries(), c.in_place ? 2u : 1u);  // no temporary file stays
  }
}

// True once /proc/locks shows a process waiting for a lock on the inode.
bool lock_waited_for(ino_t inode) {
  std::ifstream locks("/proc/locks");
  // A line of /proc/locks names the file as major:minor:inode followed by a space. The colon and
  // the space keep inode 12 from matching 112 or 123.
  const std::string wanted = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    // The arrow marks a request that is still blocked; the line of the lock's holder has none and
    // is passed over.
    if (line.find("->") != std::string::npos && line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

TEST_F(InPlaceSave, WaitsForTheLockOfAnotherWriter) {
  // A run appending to the file holds its exclusive lock; the save must not
  // write until it is released. The child's wait shows in /proc/locks.
  if (!std::filesystem::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the wait";
  // Opened without truncating, so the old file stays whole while the lock is held.
  platform::File holder = platform::File::open(dir.file("ZEPH.BIN").c_str(), "r+b");
  ASSERT_TRUE(holder.lock_exclusive());
  struct stat st {};
  // The inode number is what the lock list is searched for.
  ASSERT_EQ(::fstat(holder.descriptor(), &st), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs neither the destructors of the fixture nor the rest
  // of the test program, which belong to the parent.
  if (child == 0) ::_exit(config.save() == 0 ? 0 : 1);
  bool waiting = false;
  bool ended = false;
  int raw = 0;
  // Bounded by a count of looks, not by time: a child whose wait never
  // shows (a file system whose inodes /proc/locks names otherwise) fails
  // the test instead of hanging it.
  for (long looks = 0; !waiting && !ended && looks < 1'000'000; ++looks) {
    waiting = lock_waited_for(st.st_ino);
    // The child is looked at only while no wait has shown. If it has ended it is reaped here with
    // its status in `raw`, and the loop stops, because a save that ended did not wait.
    ended = !waiting && ::waitpid(child, &raw, WNOHANG) == child;
    ::sched_yield();
  }
  // The child is still running although its wait was not seen. It is ended and reaped before the
  // assertion below leaves the test, so that no process stays behind.
  if (!waiting && !ended) {
    ::kill(child, SIGKILL);
    (void)zeph::testing::wait_status(child);
  }
  ASSERT_TRUE(waiting) << (ended ? "the save ended without waiting for the lock"
                                 : "the save's wait for the lock never showed");
  // Read while the child is blocked: not a byte may have changed before the lock is released.
  EXPECT_EQ(dir.read("ZEPH.BIN"), old_file());
  ASSERT_TRUE(holder.unlock());
  EXPECT_EQ(zeph::testing::wait_status(child), 0);
  EXPECT_EQ(dir.read("ZEPH.BIN"), new_image());
}

TEST_F(AtomicSave, AZephBinThatMayNotBeWrittenIsRefusedNotReplaced) {
  // A plain write cannot open a write-protected ZEPH.BIN; a rename, which
  // only asks the directory, must not replace it behind its mode either.
  namespace fs = std::filesystem;
  const fs::perms read_only =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(dir.file("ZEPH.BIN"), read_only);
  // save gives 0 or -1, so adding 1 gives 1 or 0, which keeps the result apart from a negative
  // value. The save has to run without privileges because the superuser may write the file
  // whatever its mode.
  const int saved = zeph::testing::run_unprivileged(dir.path(), [&] { return config.save() + 1; });
  if (saved == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  EXPECT_EQ(saved, 0);  // save gave -1
  EXPECT_EQ(dir.read("ZEPH.BIN"), old_image());
  EXPECT_EQ(fs::status(dir.file("ZEPH.BIN")).permissions() & fs::perms::all, read_only);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicSave, AZephBinOthersMayWriteInAStickyDirectoryIsWrittenInPlace) {
  // In a sticky directory (as /tmp) only a file's owner may rename over it,
  // while anyone may write a file of mode 0666: the save works as the plain
  // write always did, instead of failing at the rename.
  namespace fs = std::filesystem;
  // The test creates the file as the superuser and saves as someone else, which gives it the
  // foreign owner that the case needs.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user: run as the superuser";
  const std::string shared = dir.file("shared");
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  dir.write("shared/ZEPH.BIN", old_image());
  // Set explicitly, because the umask may have taken the write bits away when the file was
  // created.
  fs::permissions(shared + "/ZEPH.BIN", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::group_write |
                                            fs::perms::others_read | fs::perms::others_write);
  SystemConfig other(shared.c_str());
  fill_image(other.image, new_image());
  const int saved = zeph::testing::run_unprivileged(dir.path(), [&] { return other.save() + 1; });
  if (saved == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  EXPECT_EQ(saved, 1);  // save gave 0
  EXPECT_EQ(dir.read("shared/ZEPH.BIN"), new_image());
  // Counts the shared directory, where the save worked; entries() would look at the directory
  // above it.
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
}

// Homes whose names end in a Shift-JIS character with a 0x5C second byte:
// 表 (95 5C), ソ (83 5C), 能 (94 5C). Beside each lies the decoy directory a
// split at that byte would lead to (the name without its last byte).
class HomeEndingIn5C : public ::testing::Test {
 protected:
  struct Home {
    std::string path;
    std::string decoy;
  };
  Home make_home(const std::string& name) const {
    // The decoy drops only the last byte: the home 95 5C has the decoy 95. Taking 5C for a
    // backslash would turn the home's path into the decoy's.
    Home h{base.file(name), base.file(name.substr(0, name.size() - 1))};
    std::filesystem::create_directory(h.path);
    std::filesystem::create_directory(h.decoy);
    return h;
  }
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // What a save makes of an image: the header words replace its first four bytes and the other
  // 2044 stay.
  static std::string saved(const std::string& image) { return kHeader + image.substr(4); }

  ScratchDir base;
};

TEST_F(HomeEndingIn5C, AnExplicitHomeIsLoadedFromAndSavedIntoItself) {
  for (const char* name : {"\x95\x5C", "\x83\x5C", "\x94\x5C"}) {
    SCOPED_TRACE(name);
    const Home h = make_home(name);
    const std::string decoy = saved(pattern(2048, 1));
    // The decoy holds a complete file, so a load that went astray would succeed and be noticed,
    // instead of failing like a correct one.
    write(h.decoy + "/ZEPH.BIN", decoy);
    SystemConfig config(h.path.c_str());
    ASSERT_TRUE(config.home_dir_complete());
    // The home has no ZEPH.BIN yet, so only a load from the decoy could give 0.
    EXPECT_EQ(config.load(), -1);  // the decoy's file is not the home's
    fill_image(config.image, pattern(2048, 2));
    ASSERT_EQ(config.save(), 0);
    EXPECT_EQ(zeph::testing::slurp(h.path + "/ZEPH.BIN"), saved(pattern(2048, 2)));
    EXPECT_EQ(zeph::testing::slurp(h.decoy + "/ZEPH.BIN"), decoy);
    // A new object with the same home must find the file again, so loading and saving agree on the
    // directory.
    SystemConfig again(h.path.c_str());
    ASSERT_EQ(again.load(), 0);
    EXPECT_EQ(bytes_of(again.image), saved(pattern(2048, 2)));
  }
}

TEST_F(HomeEndingIn5C, ConfigurationsWithDifferentHomesLiveSideBySide) {
  const Home hyo = make_home("\x95\x5C");
  const Home so = make_home("\x83\x5C");
  const Home no = make_home("\x94\x5C");
  write(hyo.path + "/ZEPH.BIN", saved(pattern(2048, 1)));
  write(so.path + "/ZEPH.BIN", saved(pattern(2048, 2)));
  write(no.path + "/ZEPH.BIN", saved(pattern(2048, 3)));
  // One home named by the environment, the others given; one on the heap.
  const ScopedEnv named(kHomeVariable, hyo.path.c_str());
  SystemConfig from_env;
  SystemConfig given(so.path.c_str());
  const auto made = SystemConfig::create(no.path.c_str());
  ASSERT_NE(made, nullptr);
  // The loads come after all three objects exist, so a home that pushed out an earlier one would
  // show as a failed load.
  ASSERT_EQ(from_env.load(), 0);
  ASSERT_EQ(given.load(), 0);
  ASSERT_EQ(made->load(), 0);
  EXPECT_EQ(bytes_of(from_env.image), saved(pattern(2048, 1)));
  EXPECT_EQ(bytes_of(given.image), saved(pattern(2048, 2)));
  EXPECT_EQ(bytes_of(made->image), saved(pattern(2048, 3)));

  // Each 0x5C byte was read as part of its name; no file turned up under a shortened one.
  for (const Home& h : {hyo, so, no}) EXPECT_FALSE(std::filesystem::exists(h.decoy + "/ZEPH.BIN"));
}

// Each SystemConfig holds its own claim on its home, which is what makes the 0x5C byte count as
// part of the name. The test ends the claims one after another and checks that the objects left
// over still reach the directory.
TEST_F(HomeEndingIn5C, CopiesKeepTheHomeForTheirOwnLifetime) {
  const Home hyo = make_home("\x95\x5C");
  const Home so = make_home("\x83\x5C");
  // Held in optionals so that each object can be destroyed at a chosen point, before its scope
  // ends.
  std::optional<SystemConfig> original(std::in_place, hyo.path.c_str());
  std::optional<SystemConfig> copy(std::in_place, *original);
  SystemConfig moved(std::move(*original));
  original.reset();  // the first keeper of the home is gone
  fill_image(copy->image, pattern(2048, 4));
  ASSERT_EQ(copy->save(), 0);
  EXPECT_EQ(zeph::testing::slurp(hyo.path + "/ZEPH.BIN"), saved(pattern(2048, 4)));
  // With the original and the copy gone, the object that was moved to is the only one left to keep
  // the home for the load below.
  copy.reset();
  ASSERT_EQ(moved.load(), 0);
  EXPECT_EQ(bytes_of(moved.image), saved(pattern(2048, 4)));

  // An assigned configuration has the other's home, and keeps it.
  SystemConfig assigned(so.path.c_str());
  // Assignment has to replace the home text and the claim together; with the text alone the path
  // would be split once the other objects are gone.
  assigned = moved;
  EXPECT_STREQ(assigned.home_dir.text(), hyo.path.c_str());
  { const SystemConfig gone = std::move(moved); }
  // The source was moved into an object that has already been destroyed, so this save depends on
  // what `assigned` keeps by itself.
  fill_image(assigned.image, pattern(2048, 5));
  ASSERT_EQ(assigned.save(), 0);
  EXPECT_EQ(zeph::testing::slurp(hyo.path + "/ZEPH.BIN"), saved(pattern(2048, 5)));
  for (const Home& h : {hyo, so}) EXPECT_FALSE(std::filesystem::exists(h.decoy + "/ZEPH.BIN"));
  // The home that `assigned` began with was given up: the save went to the new one only.
  EXPECT_FALSE(std::filesystem::exists(so.path + "/ZEPH.BIN"));
}

// Every open maps its path through the kept homes, while other threads make
// and drop configurations, and so change the list of them.
class SystemConfigThreads : public HomeEndingIn5C {};

TEST_F(SystemConfigThreads, ConfigurationsMadeCopiedAndDroppedWhileOtherThreadsOpenFiles) {
  const Home hyo = make_home("\x95\x5C");
  const Home so = make_home("\x83\x5C");
  const Home no = make_home("\x94\x5C");
  write(hyo.path + "/ZEPH.BIN", saved(pattern(2048, 1)));
  // Opens only while this home is kept: split at its 0x5C byte, the path
  // leads into the decoy, which holds no ZEPH.BIN.
  const SystemConfig keeper(hyo.path.c_str());
  // The literal adds one backslash, so the path holds two 5C bytes in a row: the second byte of
  // the character and the real separator.
  const std::string dos_path = hyo.path + "\\ZEPH.BIN";
  constexpr int kRounds = 2000;
  std::atomic<int> opened{0};
  std::atomic<int> kept{0};
  std::vector<std::thread> threads;
  // Two threads with different homes. Each round makes three configurations and reassigns one, so
  // the list of kept homes grows and shrinks the whole time.
  for (const Home* h : {&so, &no}) {
    threads.emplace_back([h, &kept] {
      for (int i = 0; i < kRounds; ++i) {
        const SystemConfig made(h->path.c_str());
        SystemConfig copy(made);
        // create may return null when memory runs out; the round then goes on with the plain copy.
        const auto on_heap = SystemConfig::create(h->path.c_str());
        if (on_heap != nullptr) copy = *on_heap;
        if (copy.home_dir_complete()) ++kept;
      }
    });
  }
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back([&dos_path, &opened] {
      for (int i = 0; i < kRounds; ++i) {
        // The file opened is a temporary and closes again within the condition, so descriptors do
        // not pile up over the rounds.
        if (platform::File::open_regular(dos_path.c_str())) ++opened;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Two threads of 2000 opens each must give 4000. A single moment in which the kept home could
  // not be found would make the count fall short.
  EXPECT_EQ(opened.load(), 2 * kRounds);
  EXPECT_EQ(kept.load(), 2 * kRounds);
  for (const Home& h : {hyo, so, no}) EXPECT_FALSE(std::filesystem::exists(h.decoy + "/ZEPH.BIN"));
}

TEST_F(AtomicSave, NeverWritesThroughAZephBinAnotherUserPlantedInASharedStickyHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's entry needs the superuser";
  ScratchDir elsewhere;
  for (const auto& c : zeph::testing::kPlantedCases) {
    SCOPED_TRACE(c.what);
    // Written again each round, since a case in which the link may be followed leaves the new
    // image here.
    elsewhere.write("secret", old_image());
    ASSERT_TRUE(zeph::testing::share_directory(dir.path(), c.sharing));
    ASSERT_TRUE(
        zeph::testing::plant_entry(dir.path(), "ZEPH.BIN", c.plant, elsewhere.file("secret")));
    const bool link = c.plant == zeph::testing::Plant::link;
    EXPECT_EQ(config.save(), c.refused ? -1 : 0);
    if (c.refused) {
      EXPECT_EQ(platform::last_failure().cause,
                link ? platform::Cause::planted_link : platform::Cause::planted_file);
      EXPECT_EQ(platform::last_failure().path, dir.file("ZEPH.BIN"));
    }
    // The file outside changes in one case alone: the entry is a link and following it is allowed.
    // A refused save must not touch it, and a planted plain file does not lead to it.
    EXPECT_EQ(elsewhere.read("secret"), c.refused || !link ? old_image() : new_image());
    // After a refusal the read shows what was planted: through a link the old image of the file
    // outside, otherwise the planted file, which is empty. A save that was allowed shows the new
    // image either way.
    EXPECT_EQ(dir.read("ZEPH.BIN"), c.refused ? (link ? old_image() : "") : new_image());
    EXPECT_EQ(entries(), 1u);
  }
}

// The counterpart of the refusals above. In a sticky directory open to all, a link is followed
// when it belongs to the user of the process or to the owner of the directory.
TEST_F(AtomicSave, FollowsALinkOfTheUserOrOfTheHomesOwnerInASharedStickyHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving an entry to another user needs the superuser";
  ScratchDir elsewhere;
  const struct {
    const char* what;
    uid_t home_owner;
    uid_t link_owner;
  } cases[] = {
      {"the process's own link", zeph::testing::kOtherUser, 0},
      {"the home owner's link", zeph::testing::kOtherUser, zeph::testing::kOtherUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    elsewhere.write("real.bin", old_image());
    std::filesystem::remove(dir.file("ZEPH.BIN"));
    ASSERT_EQ(::symlink(elsewhere.file("real.bin").c_str(), dir.file("ZEPH.BIN").c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away the target, leaving the
    // owner that matters here as it was.
    ASSERT_EQ(::lchown(dir.file("ZEPH.BIN").c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), c.home_owner, c.home_owner), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    EXPECT_EQ(config.save(), 0);
    EXPECT_EQ(elsewhere.read("real.bin"), new_image());
  }
}

TEST_F(SystemConfigFile, ANewZephBinIsPrivate) {
  // Under umask 022 a file created with the usual 0666 would come out as 0644, so 0600 shows that
  // the save asks for a private mode itself.
  const zeph::testing::ScopedUmask umask(022);
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "created in place" : "through a temporary file");
    std::filesystem::remove(dir.file("ZEPH.BIN"));
    // A directory that refuses the temporary file.
    if (in_place) platform::fail_nth(platform::FileOp::open, 1, EACCES);
    // The new entry is synced either way: a failing sync fails the save.
    platform::fail_nth(platform::FileOp::directory_sync, 1);
    // The sync fails after the file got its name, so -1 is returned although ZEPH.BIN exists, and
    // its mode can still be checked below.
    EXPECT_EQ(config.save(), -1);
    platform::clear_faults();
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("ZEPH.BIN").c_str(), &st), 0);
    // The mask drops the file type from st_mode and leaves the permission bits with setuid, setgid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// Who a file belongs to and which file it is. The inode tells the two ways of saving apart: a
// rename brings in a new one, writing in place keeps it.
struct FileIdentity {
  uid_t owner;
  gid_t group;
  mode_t mode;
  ino_t inode;
};

FileIdentity identity_of(const std::string& path) {
  struct stat st {};
  // An EXPECT, because an ASSERT cannot be used in a function that returns a value. If stat fails,
  // the zeros from the initializer are returned.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777, st.st_ino};
}

// Replacing a file by a rename keeps its owner and group only if the process may give them to the
// temporary file. The superuser may give both, and an owner may give its own group. Any other
// combination has to be written in place, such as a file of user 0 saved by a mere member of its
// group.
TEST_F(AtomicSave, KeepsOwnerGroupAndModeOrWritesInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need the superuser";
  constexpr uid_t kOther = zeph::testing::kOtherUser;
  const struct {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool as_other_user;  // the save runs as kOther, a member of group kOther
    bool in_place;       // only then can the owner and group stay
  } cases[] = {
      {"the superuser saves another user's file", kOther, kOther, 0640, false, false},
      {"a group member saves another member's file", 0, kOther, 0664, true, true},
      {"the owner saves a file of a group it is not in", kOther, 0, 0664, true, true},
      {"the owner saves a file of its own group", kOther, kOther, 0660, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("ZEPH.BIN", old_image());
    const std::string path = dir.file("ZEPH.BIN");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const FileIdentity before = identity_of(path);
    // Both arms yield save's result plus 1, so one check serves the run without privileges and the
    // direct one.
    const int saved = c.as_other_user ? zeph::testing::run_unprivileged(
                                            dir.path(), [&] { return config.save() + 1; })
                                      : config.save() + 1;
    if (saved == zeph::testing::kUnprivilegedUnreachable)
      GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
    EXPECT_EQ(saved, 1);  // save gave 0
    EXPECT_EQ(dir.read("ZEPH.BIN"), new_image());
    const FileIdentity after = identity_of(path);
    EXPECT_EQ(after.owner, c.owner);
    EXPECT_EQ(after.group, c.group);
    EXPECT_EQ(after.mode, c.mode);
    // The temporary file is made while the old one still exists, so the two cannot share an inode
    // number and the comparison is reliable.
    EXPECT_EQ(after.inode == before.inode, c.in_place);
    EXPECT_EQ(entries(), 1u);
  }
}

// A directory under one of the roots whose file system keeps user
// attributes on files; empty when none does.
std::string directory_with_user_attributes(std::unique_ptr<ScratchDir>& scratch) {
  for (const std::string& root :
       {zeph::testing::scratch_root(), std::string("/dev/shm"), std::string("/tmp")}) {
    // The caller owns the directory through `scratch`, and the path returned is good only as long
    // as that lives. Trying the next root replaces the directory of the one before.
    scratch = std::make_unique<ScratchDir>(root);
    if (scratch->path().empty()) continue;
    scratch->write("probe", "");
    // Support is found out by setting a real attribute, since the same path may lie on different
    // file systems from host to host.
    if (::setxattr(scratch->file("probe").c_str(), "user.probe", "1", 1, 0) == 0) {
      return scratch->path();
    }
  }
  return "";
}

// The value of an extended attribute, or "(none)" when it cannot be read. A value longer than the
// 256 bytes of the buffer is reported that way too.
std::string attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(n));
}

// An access ACL in the system's attribute form: the owner rw-, user 65534
// r--, the group r--, mask r--, others ---.
std::string access_acl() {
  std::string acl;
  // The attribute is little-endian whatever the host is, so the bytes are put down one by one
  // instead of copying an integer.
  auto le16 = [&](unsigned v) {
    acl.push_back(static_cast<char>(v & 0xFF));
    acl.push_back(static_cast<char>(v >> 8));
  };
  // An entry takes eight bytes: tag, permissions and a 32-bit id written as two halves, the low
  // one first. With the four bytes of the version, five entries make 44 bytes.
  auto entry = [&](unsigned tag, unsigned perm, std::uint32_t id) {
    le16(tag);
    le16(perm);
    le16(id & 0xFFFF);
    le16(id >> 16);
  };
  le16(2);
  le16(0);  // version 2
  // Entries without a user or group of their own carry the id 0xFFFFFFFF. The tags must ascend,
  // because the kernel refuses a list in another order.
  entry(0x01, 6, 0xFFFFFFFF);
  entry(0x02, 4, 65534);
  entry(0x04, 4, 0xFFFFFFFF);
  entry(0x10, 4, 0xFFFFFFFF);
  entry(0x20, 0, 0xFFFFFFFF);
  return acl;
}

TEST(SystemConfigAttributes, ASaveKeepsUserAttributesAndTheAccessAcl) {
  std::unique_ptr<ScratchDir> scratch;
  const std::string home = directory_with_user_attributes(scratch);
  if (home.empty()) GTEST_SKIP() << "no file system here keeps user attributes";
  const std::string path = home + "/ZEPH.BIN";
  scratch->write("ZEPH.BIN", std::string(2048, 'o'));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "sysop", 5, 0), 0);
  const std::string acl = access_acl();
  // Not every file system takes an ACL. The answer is kept for later, so that the user attribute
  // is still tested where ACLs are missing.
  const bool has_acl =
      ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  // Read back instead of using `acl` itself, so that the later comparison is between two values
  // given by the system.
  const std::string acl_before = attribute(path, "system.posix_acl_access");
  struct stat before {};
  // Taken after the ACL was set, because an access ACL and the mode share the group bits: the mask
  // of the ACL shows up there.
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  SystemConfig config(home.c_str());
  ASSERT_EQ(config.save(), 0);
  EXPECT_EQ(scratch->read("ZEPH.BIN").substr(0, 4), kHeader);
  EXPECT_EQ(attribute(path, "user.origin"), "sysop");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // The checks above have already run and count; the skip only reports that the last one could not
  // be made.
  if (!has_acl) GTEST_SKIP() << "the file system keeps no ACLs; the user attribute was kept";
  EXPECT_EQ(attribute(path, "system.posix_acl_access"), acl_before);
}

TEST_F(AtomicSave, ASaveStoppedBeforeItsRenameLeavesNothingBehindTheNextSave) {
  EXPECT_EXIT(
      {
        platform::stop_nth(platform::FileOp::rename, 1);
        (void)config.save();  // stopped inside
        std::exit(0);
      },
      ::testing::ExitedWithCode(platform::kStoppedStatus), "");
  // Being killed at the rename left the finished temporary file without its final name.
  ASSERT_EQ(entries(), 2u);  // ZEPH.BIN and the temporary file
  EXPECT_EQ(config.save(), 0);
  // The next save swept the leftover away: the process that held it is gone, and with it the lock
  // that marks a temporary file as live.
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(dir.read("ZEPH.BIN"), new_image());
}

TEST_F(AtomicSave, ASecondSaveAtTheFirstOnesRenameTakesNoLiveTemporaryFileForStale) {
  // The second save, by the same user, runs between the first one's commit
  // and its rename; its start sweeps the directory for stale temporary files.
  struct Moment {
    SystemConfig second;
    std::string dir;
    std::size_t entries = 0;  // ZEPH.BIN and the first save's temporary file
    int saved = 1;
  };
  // The count and the result keep the defaults given in the struct. A `saved` of 1 is a value save
  // never returns, so it would show that the hook did not run.
  Moment moment{SystemConfig{dir.path().c_str()}, dir.path()};
  fill_image(moment.second.image, kHeader + pattern(2044, 6));
  // The lambda captures nothing, as it has to become a plain function pointer, and gets `moment`
  // through the context argument. Its first act is to remove the hook; otherwise the rename of the
  // second save would call it again.
  platform::replace_detail::before_rename = {[](void* context) {
                                               platform::replace_detail::before_rename = {};
                                               auto& m = *static_cast<Moment*>(context);
                                               // Counted before the second save starts: at this
                                               // point the first one's temporary file is complete
                                               // but not yet renamed.
                                               m.entries = count_entries(m.dir);
                                               m.saved = m.second.save();
                                             },
                                             &moment};
  const int first = config.save();
  // Cleared once more in case the first save failed before its rename; the hook would otherwise
  // point to a local object after the test.
  platform::replace_detail::before_rename = {};
  EXPECT_EQ(moment.entries, 2u);
  EXPECT_EQ(moment.saved, 0);
  // none
  EXPECT_EQ(first, 0) << platform::describe_failure(platform::last_failure());
  // The first save's rename came last.
  EXPECT_EQ(dir.read("ZEPH.BIN"), new_image());
  // Neither save left a temporary file, and neither removed the other's.
  EXPECT_EQ(entries(), 1u);
}

// Each save first clears out what killed saves left behind. A file goes only if it is a regular
// file of the same user, has a name of the right form and is locked by nobody; each case but the
// first breaks one of these conditions.
TEST_F(AtomicSave, RemovesOnlyStaleTemporaryFilesOfItsUser) {
  namespace fs = std::filesystem;
  // Declared outside the cases so that the lock lasts until after the save; closing the file would
  // release it.
  platform::File held;  // a live replacement's temporary file, locked
  const struct {
    const char* what;
    const char* name;
    std::function<void(const std::string&)> make;
    bool removed;
  } cases[] = {
      {"stale", "~Z0A1B2C.TMP", [](const std::string& p) { std::ofstream(p) << "old"; }, true},
      {"held by a live replacement", "~ZLIVE00.TMP",
       [&](const std::string& p) {
         std::ofstream(p) << "live";
         held = platform::File::open(p.c_str(), "rb");
         ASSERT_TRUE(held.lock_exclusive());
       },
       false},
      {"of another user", "~ZOTHER0.TMP",
       [](const std::string& p) {
         std::ofstream(p) << "theirs";
         // Only the superuser can give a file away. For anyone else the file stays the user's own,
         // counts as stale and is expected to be removed.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(p.c_str(), zeph::testing::kOtherUser, 0), 0);
         }
       },
       ::geteuid() != 0},
      {"a link", "~ZLINK00.TMP",
       [&](const std::string& p) { fs::create_symlink(dir.file("ZEPH.BIN"), p); }, false},
      {"a FIFO", "~ZFIFO00.TMP",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"not of the pattern", "~ZABC.TMP", [](const std::string& p) { std::ofstream(p) << "x"; },
       false},
      {"lower case", "~Zabcdef.TMP", [](const std::string& p) { std::ofstream(p) << "x"; }, false},
  };
  // All entries are in place before the one save, so a single sweep has to tell them apart.
  for (const auto& c : cases) c.make(dir.file(c.name));
  ASSERT_EQ(config.save(), 0);
  for (const auto& c : cases) {
    // symlink_status looks at the entry itself. Following the link would find ZEPH.BIN, which
    // exists whether or not the link was removed.
    EXPECT_EQ(fs::symlink_status(dir.file(c.name)).type() == fs::file_type::not_found, c.removed)
        << c.what;
  }
}

// Only a trailing backslash counts as a separator, so the host root "/" still gets one:
// "/\ID.DAT". A null home behaves like an empty one, and the name then stands alone.
TEST(SystemConfig, PathInHome) {
  struct Case {
    const char* home;
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\BBS", "ZEPH.BIN", "C:\\BBS\\ZEPH.BIN"},
      {"C:", "ID.DAT", "C:\\ID.DAT"},
      {"", "ID.DAT", "ID.DAT"},
      {nullptr, "ID.DAT", "ID.DAT"},
      {"/", "ID.DAT", "/\\ID.DAT"},
  };
  for (const auto& c : cases) {
    const SystemConfig config(c.home);
    char out[80];
    ASSERT_EQ(config.path_in_home(out, c.name), out);
    EXPECT_EQ(std::string(out), c.expected);
  }
  const SystemConfig config(
      platform::derive_home_dir("C:\\BBS\\ROSTERIN.EXE", platform::PathStyle::dos).c_str());
  char out[80];
  EXPECT_STREQ(config.path_in_home(out, "ZEPH.BIN"), "C:\\BBS\\ZEPH.BIN");
  // The path has 15 characters and needs 16 bytes. A buffer of 8 gets null and an empty string,
  // not a cut path that could be opened by mistake.
  char small[8];
  EXPECT_EQ(config.path_in_home(small, "ZEPH.BIN"), nullptr);
  EXPECT_EQ(small[0], '\0');
}

// The length given is measured up to one byte past the limit and compared with what was kept. For
// 300 bytes that is 256 against 255, so the home is reported as incomplete while its first 255
// bytes remain.
TEST(SystemConfig, HomeDirLongerThan255BytesIsCutAndReported) {
  const std::string fits(255, 'a');
  const std::string too_long(300, 'b');
  const SystemConfig whole(fits.c_str());
  EXPECT_TRUE(whole.home_dir_complete());
  EXPECT_EQ(std::string(whole.home_dir.text()), fits);
  const SystemConfig cut(too_long.c_str());
  EXPECT_FALSE(cut.home_dir_complete());
  EXPECT_EQ(std::string(cut.home_dir.text()), too_long.substr(0, 255));
}

TEST(SystemConfig, DefaultHomeIsTheDirectoryOfTheExecutable) {
  // A null value removes the variable for the time of the test, so a setting of the surrounding
  // shell cannot change the result.
  const ScopedEnv unset(kHomeVariable, nullptr);
  const std::string expected = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const SystemConfig config;
  EXPECT_TRUE(config.home_dir_complete());
  EXPECT_EQ(std::string(config.home_dir.text()), expected);
  EXPECT_EQ(bytes_of(config.image), kHeader + std::string(2044, '\0'));

  const auto made = SystemConfig::create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made->home_dir.text()), expected);
  const auto given = SystemConfig::create("C:\\BBS");
  ASSERT_NE(given, nullptr);
  EXPECT_STREQ(given->home_dir.text(), "C:\\BBS");
}

// A home named by the variable is taken as it is written: links are not resolved, and a directory
// that does not exist is kept and only reported. Incomplete means that the text was cut, missing
// that no directory was found there; the two are independent.
TEST(SystemConfig, ZephHomeNamesTheHomeDirectory) {
  ScratchDir dir;
  dir.write("plain", "");
  std::filesystem::create_symlink(dir.path(), dir.file("link"));
  // Longer than the 255 bytes that can be kept, and no such directory exists either. Both faults
  // apply at once, and the case checks which of them is named.
  const std::string long_dir = dir.path() + "/" + std::string(300, 'z');
  const struct {
    std::string value;
    std::string home;
    bool complete;
    bool missing;
    std::string why;  // home_failure(), described
  } cases[] = {
      {dir.path(), dir.path(), true, false, ""},
      {dir.file("link"), dir.file("link"), true, false, ""},
      {dir.file("absent"), dir.file("absent"), true, true,
       dir.file("absent") + ": No such file or directory"},
      {dir.file("plain"), dir.file("plain"), true, true,  // a file is no directory
       dir.file("plain") + ": Not a directory"},
      {"", "", true, true, "No such file or directory"},
      // Too long to keep: that is its cause, whatever the look found.
      {long_dir, long_dir.substr(0, 255), false, true, long_dir + ": path too long"},
  };
  for (const auto& c : cases) {
    // Set for one round only, and before create, which reads the variable while it builds the
    // object.
    const ScopedEnv home(kHomeVariable, c.value.c_str());
    const auto config = SystemConfig::create();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(std::string(config->home_dir.text()), c.home) << c.value;
    EXPECT_EQ(config->home_dir_complete(), c.complete) << c.value;
    EXPECT_EQ(config->home_dir_missing(), c.missing) << c.value;
    // A reference into the configuration, usable only while `config` lives, which is to the end of
    // the round.
    const platform::Failure& why = config->home_failure();
    EXPECT_EQ(why ? platform::describe_failure(why) : "", c.why) << c.value;
  }
  // A home given to the constructor is taken as it is.
  const ScopedEnv home(kHomeVariable, dir.path().c_str());
  EXPECT_STREQ(SystemConfig("C:\\BBS").home_dir.text(), "C:\\BBS");
}

// Each builder must read its own field, so the six directories all differ. Two of them also test
// the join: dir2 already ends in a backslash and gets no second one, and the empty dir3 gives the
// bare name.
TEST(SystemConfig, PathsInTheDirectoriesOfTheImage) {
  SystemConfig config("");
  copy_fixed(config.image.dir1, "A:\\ONE");
  copy_fixed(config.image.dir2, "A:\\TWO\\");
  copy_fixed(config.image.dir3, "");
  copy_fixed(config.image.dir4, "A:\\FOUR");
  copy_fixed(config.image.dir5, "A:\\FIVE");
  copy_fixed(config.image.dir6, "A:\\SIX");
  using Builder = char* (SystemConfig::*)(std::span<char>, const char*) const;
  struct Case {
    Builder build;
    std::string expected;
  };
  const Case cases[] = {
      {&SystemConfig::path_in_dir1, "A:\\ONE\\F.DAT"},
      {&SystemConfig::path_in_dir2, "A:\\TWO\\F.DAT"},
      {&SystemConfig::path_in_dir3, "F.DAT"},
      {&SystemConfig::path_in_dir4, "A:\\FOUR\\F.DAT"},
      {&SystemConfig::path_in_dir5, "A:\\FIVE\\F.DAT"},
      {&SystemConfig::path_in_dir6, "A:\\SIX\\F.DAT"},
  };
  for (const auto& c : cases) {
    char out[80];
    // The parentheses are needed, because a call binds more tightly than the operator that picks
    // the member function.
    ASSERT_EQ((config.*c.build)(std::span<char>(out), "F.DAT"), out) << c.expected;
    EXPECT_EQ(std::string(out), c.expected);
  }
}

TEST(SystemConfig, DirectoryFieldWithoutZeroByteIsReadWithinItsField) {
  SystemConfig config("");
  // Fills all 69 bytes and leaves no zero byte, as an image loaded from a file may have it.
  std::memset(config.image.dir3, 'D', sizeof config.image.dir3);
  // dir4 follows dir3 directly in the image, so a read that ran past the field would bring NEXT
  // into the path.
  copy_fixed(config.image.dir4, "NEXT");
  char out[100];
  ASSERT_EQ(config.path_in_dir3(out, "F"), out);
  EXPECT_EQ(std::string(out), std::string(69, 'D') + "\\F");
  char short_out[80];  // 69 + 1 + 10 + 1 bytes would be needed
  EXPECT_EQ(config.path_in_dir3(short_out, "0123456789"), nullptr);
}

// The width of four is a minimum and includes the sign: 7 becomes 0007, -1 becomes -001, and 12345
// keeps its five digits. Both ends of the 16-bit range are tried, as they give the longest names.
TEST(SystemConfig, TempFilePath) {
  SystemConfig config("");
  copy_fixed(config.image.dir5, "D:\\TMP");
  struct Case {
    std::int16_t n;
    std::string expected;
  };
  const Case cases[] = {
      {7, "D:\\TMP\\TEMP0007.BIN"},        {0, "D:\\TMP\\TEMP0000.BIN"},
      {12345, "D:\\TMP\\TEMP12345.BIN"},   {32767, "D:\\TMP\\TEMP32767.BIN"},
      {-1, "D:\\TMP\\TEMP-001.BIN"},       {-9999, "D:\\TMP\\TEMP-9999.BIN"},
      {-32768, "D:\\TMP\\TEMP-32768.BIN"},
  };
  for (const auto& c : cases) {
    char out[80];
    ASSERT_EQ(config.temp_file_path(out, c.n), out) << c.n;
    EXPECT_EQ(std::string(out), c.expected);
  }
  copy_fixed(config.image.dir5, "");
  char out[80];
  EXPECT_STREQ(config.temp_file_path(out, 7), "TEMP0007.BIN");
}

TEST_F(AtomicSave, AZephBinItsOwnerMadeReadOnlyIsRefusedNotReplaced) {
  // The owner may rename over its own file, but a file it made read-only is
  // refused as a plain write refuses it.
  if (::geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs the superuser";
  const std::string path = dir.file("ZEPH.BIN");
  constexpr uid_t kOther = zeph::testing::kOtherUser;
  // The owner is the very user the save runs as, so the refusal has to come from the mode and not
  // from the ownership.
  ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const FileIdentity before = identity_of(path);
  const int saved = zeph::testing::run_unprivileged(dir.path(), [&] {
    // 0: refused as a plain write is refused, 1: saved, 2: refused otherwise.
    if (config.save() == 0) return 1;
    // Asked inside the function, where the save has just run, so the cause is read by the same
    // process that recorded it.
    return platform::last_failure().error == EACCES ? 0 : 2;
  });
  if (saved == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(dir.read("ZEPH.BIN"), old_image());
  const FileIdentity after = identity_of(path);
  // The same inode shows that the file was left where it was, not replaced by one of equal
  // content.
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.mode, 0444u);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(SystemConfigFile, ASaveOverAFifoNobodyHasOpenIsRefusedWithoutWaiting) {
  // Nobody holds the FIFO open, so an open that may block would wait for a
  // reader there for ever.
  const std::string path = dir.file("ZEPH.BIN");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Runs the save while watching the FIFO for an open that blocks, so a save that would hang is
  // reported through `waited` instead of stopping the whole test program.
  const zeph::testing::FifoWait run = zeph::testing::run_watching_fifo(
      [&] {
        if (config.save() == 0) return 1;
        return platform::describe_failure(platform::last_failure()) == path + ": not a regular file"
                   ? 0
                   : 2;
      },
      path);
  EXPECT_FALSE(run.waited) << "the save waited for the FIFO's reader";
  EXPECT_EQ(run.status, 0) << "1: saved, 2: refused for another reason";
  struct stat st {};
  // lstat looks at the entry without opening it. The FIFO must still be there, neither replaced by
  // a file nor removed.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST_F(InPlaceSave, AFailedSaveOverAShorterFileCutsItBackToItsOldLength) {
  // The whole new image is down, longer than the old file, when the step
  // after it fails: the old bytes go back and what the image added goes.
  const std::string short_file = kHeader + pattern(96, 11);
  const struct {
    const char* step;
    platform::FileOp op;
  } cases[] = {
      {"finding the new length", platform::FileOp::seek},
      {"the cut", platform::FileOp::truncate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // The old file has 100 bytes, the new image 2048. Undoing the save therefore takes two steps:
    // the old 100 bytes are written back, and the 1948 added ones are cut off.
    dir.write("ZEPH.LNK", short_file);
    // Only the first call fails. In the case of the cut, the second truncation, the one that
    // restores the old length, has to work.
    platform::fail_nth(c.op, 1);
    EXPECT_EQ(config.save(), -1);
    platform::clear_faults();
    EXPECT_EQ(dir.read("ZEPH.BIN"), short_file);
  }
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
}  // namespace zeph
