#include "zeph/platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/host_open.h"
#include "platform/replace.h"
#include "testing/device_node.h"
#include "testing/scratch_dir.h"
#include "testing/unprivileged.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;

// Stops at a negative value, which stands for the end, a Ctrl-Z in text mode or a read error
// alike; a caller that cares which must ask read_error().
std::string read_all(File& f) {
  std::string out;
  for (int c; (c = f.get_byte()) >= 0;) out.push_back(static_cast<char>(c));
  return out;
}

TEST(File, TextModeDropsEveryCrAndStopsAtCtrlZForGood) {
  ScratchDir dir;
  // The literal is split after \x1A because the escape would otherwise take the "af" of "after" as
  // further hex digits.
  dir.write("t.txt", std::string("a\r\nb\rc\n\r\r\nd\x1A"
                                 "after\n",
                                 17));
  File f = File::open(dir.file("t.txt").c_str(), "r");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f.text_mode());
  // Traced: "a\r\n" gives "a\n", "b\rc\n" gives "bc\n", "\r\r\n" gives a lone "\n", and "d" is the
  // last byte before the Ctrl-Z.
  EXPECT_EQ(read_all(f), "a\nbc\n\nd");
  EXPECT_EQ(f.get_byte(), -1);  // still ended: the text after Ctrl-Z never shows
  // Positioning starts a new reading: the end met before is not inherited.
  ASSERT_TRUE(f.seek(0, SeekFrom::start));
  EXPECT_EQ(read_all(f), "a\nbc\n\nd");
  File moved = std::move(f);
  EXPECT_EQ(moved.get_byte(), -1);  // a move carries the ended state along
}

// The sizes are chosen around the block limit. With 65535 bytes of 'x' the Ctrl-Z is the last byte
// of the first block, so both counted bytes lie in the next one. The last case leaves 3 * 65536 +
// 7 = 196615 bytes to count, which takes several reads.
TEST(File, WhatFollowsTheCtrlZIsCountedNeverHandedOut) {
  constexpr std::size_t kBlock = 64 * 1024;  // what a text stream reads at once
  const struct {
    std::string name;
    std::string bytes;
    std::int64_t past;
  } cases[] = {
      {"no Ctrl-Z", "ab\r\ncd\n", 0},
      {"Ctrl-Z last", "ab\n\x1A", 0},
      {"CR, LF and a further Ctrl-Z count as bytes", "a\x1A\r\nb\x1A\n", 5},
      {"Ctrl-Z ends the first block", std::string(kBlock - 1, 'x') + "\x1A" + "yz", 2},
      {"the rest spans blocks", "#\n\x1A" + std::string(3 * kBlock + 7, 'y'), 3 * kBlock + 7},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("t.txt", c.bytes);
    File f = File::open(dir.file("t.txt").c_str(), "r");
    ASSERT_TRUE(f);
    const std::string read = read_all(f);
    // In the cases that contain a 'y' it stands only behind the Ctrl-Z, so finding one would mean
    // that hidden text leaked out.
    EXPECT_EQ(read.find('y'), std::string::npos);
    EXPECT_EQ(f.count_past_ctrl_z(), c.past);
    EXPECT_EQ(f.count_past_ctrl_z(), c.past);  // counted once, kept
    EXPECT_EQ(f.get_byte(), -1);
    EXPECT_FALSE(f.read_error());
    // A positioning starts a new reading, with nothing counted yet.
    ASSERT_TRUE(f.seek(0, SeekFrom::start));
    // The count read the file on to its end, so this shows that positioning brings back both the
    // data and the Ctrl-Z state.
    EXPECT_EQ(read_all(f), read);
    EXPECT_EQ(f.count_past_ctrl_z(), c.past);
  }
  // A binary stream has no Ctrl-Z that ends it.
  File binary = File::open(dir.file("t.txt").c_str(), "rb");
  ASSERT_TRUE(binary);
  read_all(binary);
  EXPECT_EQ(binary.count_past_ctrl_z(), 0);
}

// Reads as the line readers do: what the block holds a line at a time, the
// rest byte by byte.
std::string read_by_lines(File& f) {
  std::string out;
  char line[300];
  for (;;) {
    const File::LineBytes taken = f.take_line_bytes(line, sizeof line);
    out.append(line, taken.stored);
    if (taken.line_feed) {
      out.push_back('\n');
      continue;
    }
    const int c = f.get_byte();
    if (c < 0) return out;
    out.push_back(static_cast<char>(c));
  }
}

TEST(File, TextModeCountsTheLineEndsItHandsOut) {
  constexpr std::size_t kBlock = 64 * 1024;  // what a text stream reads at once
  const std::string list_line = "#0000 a member of the list\r\n";
  std::string long_list;  // CR LF lines over more than one block
  while (long_list.size() < kBlock + 100) long_list += list_line;
  const auto long_lines = static_cast<std::int64_t>(long_list.size() / list_line.size());
  const struct {
    const char* name;
    std::string bytes;
    File::LineEnds ends;  // LFs handed out, CRs no LF followed, the first one's line
  } cases[] = {
      {"LF", "a\nb\n", {2, 0, 0}},
      {"CR LF", "a\r\nb\r\n", {2, 0, 0}},
      {"CR only", "a\rb\rc\r", {0, 3, 1}},
      {"CRs inside lines 3 and 4", "a\r\nb\nta\rro\r\nc\rd\n", {4, 2, 3}},
      {"CR CR LF", "x\r\r\n", {1, 1, 1}},
      {"a CR before the Ctrl-Z", "a\n\r\x1A\n", {1, 1, 2}},
      {"a CR at the end", "a\nb\r", {1, 1, 2}},
      {"CR LF across two blocks", std::string(kBlock - 1, 'x') + "\r\ny\n", {2, 0, 0}},
      {"a CR that ends a block", std::string(kBlock - 1, 'x') + "\ry\n", {1, 1, 1}},
      {"a CR after lines over a block", long_list + "a\rb\n", {long_lines + 1, 1, long_lines + 1}},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("t.txt", c.bytes);
    File f = File::open(dir.file("t.txt").c_str(), "r");
    ASSERT_TRUE(f);
    auto expect_ends = [&](const char* reading) {
      SCOPED_TRACE(reading);
      const File::LineEnds& ends = f.line_ends();
      EXPECT_EQ(ends.line_feeds, c.ends.line_feeds);
      EXPECT_EQ(ends.lone_carriage_returns, c.ends.lone_carriage_returns);
      EXPECT_EQ(ends.first_lone_cr_line, c.ends.first_lone_cr_line);
    };
    const std::string bytes = read_all(f);
    expect_ends("byte by byte");
    // Through the line readers' bulk path, then with a fault armed that
    // never fires, which sends every byte through the byte path.
    for (const bool armed : {false, true}) {
      ASSERT_TRUE(f.seek(0, SeekFrom::start));
      EXPECT_EQ(f.line_ends().line_feeds, 0);  // a positioning starts a new count
      if (armed) fail_nth(FileOp::seek, 1000);
      EXPECT_EQ(read_by_lines(f), bytes);
      clear_faults();
      expect_ends(armed ? "by lines, a fault armed" : "by lines");
    }
    File binary = File::open(dir.file("t.txt").c_str(), "rb");
    ASSERT_TRUE(binary);
    read_all(binary);
    EXPECT_EQ(binary.line_ends().line_feeds, 0);
    EXPECT_EQ(binary.line_ends().lone_carriage_returns, 0);
  }
}

TEST(File, AReadErrorWhileCountingPastTheCtrlZIsNoCount) {
  ScratchDir dir;
  // Longer than one 64 KiB block, so that counting has to read again after the block in which the
  // Ctrl-Z was found.
  dir.write("t.txt", "a\x1A" + std::string(100 * 1024, 'y'));
  File f = File::open(dir.file("t.txt").c_str(), "r");
  ASSERT_TRUE(f);
  EXPECT_EQ(read_all(f), "a");
  // Armed only after read_all, so the reads made up to the Ctrl-Z are not counted towards the 2.
  fail_nth(FileOp::read, 2);  // the second block read past the Ctrl-Z
  // The bytes counted before the error are not reported as a partial result; -1 keeps a failed
  // count apart from a true 0.
  EXPECT_EQ(f.count_past_ctrl_z(), -1);
  clear_faults();
  EXPECT_TRUE(f.read_error());
}

TEST(File, TextStreamHandsOutWhatAPipeHasWithoutWaitingForMore) {
  ScratchDir dir;
  const std::string fifo = dir.file("feed");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing all along: the reader never meets the end.
  const int writer = ::open(fifo.c_str(), O_RDWR);
  // On Linux, opening a FIFO for reading and writing does not wait for a peer. It also gives the
  // reader opened next its writer, so that open does not block either.
  ASSERT_GE(writer, 0);
  File f = File::open(fifo.c_str(), "r");
  ASSERT_TRUE(f);
  // The pieces are far shorter than a block. A stream that insisted on filling its buffer would
  // hang here, as the writer never closes while the loop runs.
  for (const std::string piece : {"ab\r\n", "c\n"}) {
    ASSERT_EQ(::write(writer, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    std::string got;
    while (got.empty() || got.back() != '\n') got.push_back(static_cast<char>(f.get_byte()));
    EXPECT_EQ(got, piece == "c\n" ? "c\n" : "ab\n");
  }
  ::close(writer);
}

TEST(File, BinaryModesPassEveryByte) {
  ScratchDir dir;
  // The length is given because the NUL would end a plain literal. The 0xFF byte checks that
  // get_byte returns 255 for it and not -1, which read_all would take for the end.
  const std::string bytes("\r\n\x1A\0\xFF", 5);
  dir.write("b.bin", bytes);
  File f = File::open(dir.file("b.bin").c_str(), "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(read_all(f), bytes);
}

TEST(File, AReadErrorIsNotTheEndAndEndsTheInputInEveryMode) {
  ScratchDir dir;
  dir.write("d.bin", "abcdef");
  for (const char* mode : {"r", "rb", "r+b"}) {
    SCOPED_TRACE(mode);
    File f = File::open(dir.file("d.bin").c_str(), mode);
    ASSERT_TRUE(f);
    EXPECT_EQ(f.get_byte(), 'a');
    // Armed after one good byte, so the error strikes in the middle of the input with "bcdef"
    // still unread.
    fail_nth(FileOp::read, 1);
    EXPECT_EQ(f.get_byte(), -1);
    EXPECT_TRUE(f.read_error());
    // Nothing after the error is read, by bytes or by blocks.
    EXPECT_EQ(f.get_byte(), -1);
    char buffer[8];
    // The injected fault has already fired, so this 0 comes from the stream's remembered error and
    // not from a second fault.
    EXPECT_EQ(f.read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(f.read_error());
    // A positioning starts afresh.
    ASSERT_TRUE(f.seek(0, SeekFrom::start));
    EXPECT_FALSE(f.read_error());
    // Eight bytes are asked for and the file has six: the short count must not be mistaken for an
    // error.
    EXPECT_EQ(f.read(buffer, sizeof buffer), 6u);
    EXPECT_FALSE(f.read_error());  // a short read at the end is the end
    EXPECT_EQ(f.get_byte(), -1);
    EXPECT_FALSE(f.read_error());
  }
  clear_faults();
}

TEST(File, ReadErrorsOfTheSystemAreReported) {
  // Reading the process's own memory at offset 0 fails with EIO: no page
  // is mapped there.
  for (const char* mode : {"r", "rb"}) {
    SCOPED_TRACE(mode);
    File f = File::open("/proc/self/mem", mode);
    ASSERT_TRUE(f);
    EXPECT_EQ(f.get_byte(), -1);
    EXPECT_TRUE(f.read_error());
    // Clears the error met by get_byte, so the block read below has to run into the system's error
    // by itself.
    ASSERT_TRUE(f.seek(0, SeekFrom::start));
    char buffer[16];
    EXPECT_EQ(f.read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(f.read_error());
  }
}

TEST(File, ModesCreateOpenAndRefuse) {
  ScratchDir dir;
  const std::string path = dir.file("m.bin");
  // Update mode never creates the file; only the "w" modes used below do.
  EXPECT_FALSE(File::open(path.c_str(), "r+b"));  // must exist
  {
    File f = File::open(path.c_str(), "w+b");
    ASSERT_TRUE(f);
    EXPECT_EQ(f.write("hello", 5), 5u);
    EXPECT_TRUE(f.seek(0, SeekFrom::end));
    EXPECT_EQ(f.tell(), 5);
    EXPECT_TRUE(f.commit());
  }
  {
    // The '+' may stand before or after the 'b'; both spellings open for update.
    File f = File::open(path.c_str(), "rb+");
    ASSERT_TRUE(f);
    // Update mode keeps the contents: two bytes written at offset 1 turn "hello" into "hELlo" and
    // leave the length at 5.
    EXPECT_TRUE(f.seek(1, SeekFrom::start));
    EXPECT_EQ(f.write("EL", 2), 2u);
  }
  EXPECT_EQ(dir.read("m.bin"), "hELlo");
  EXPECT_FALSE(File::open(path.c_str(), "a"));         // not a DOS mode of this layer
  EXPECT_FALSE(File::open(dir.path().c_str(), "rb"));  // a directory is no file
}

TEST(File, SizeCountsBufferedOutputAndKeepsThePosition) {
  ScratchDir dir;
  // The second pass opens the same name again with "w+b", which empties it, so the size starts at
  // 0 in both passes.
  for (bool unbuffered : {false, true}) {
    File f = File::open(dir.file("s.bin").c_str(), "w+b");
    ASSERT_TRUE(f);
    if (unbuffered) {
      ASSERT_TRUE(f.set_unbuffered());
    }
    EXPECT_EQ(f.size(), 0);
    EXPECT_EQ(f.write("abcdef", 6), 6u);
    // In the buffered pass these six bytes may not have reached the file yet; a size taken from
    // the descriptor alone could answer 0.
    EXPECT_EQ(f.size(), 6);
    ASSERT_TRUE(f.seek(2, SeekFrom::start));
    EXPECT_EQ(f.size(), 6);
    // Finding the size must put the position back to 2, or the "XY" below would land at the end
    // and give eight bytes.
    EXPECT_EQ(f.tell(), 2);
    EXPECT_EQ(f.write("XY", 2), 2u);
    EXPECT_EQ(f.size(), 6);
    // The size is found by positioning, so a seek fault makes it -1, not a stale or partial
    // length.
    fail_nth(FileOp::seek, 1);
    EXPECT_EQ(f.size(), -1);
    EXPECT_TRUE(f.close());
    EXPECT_EQ(dir.read("s.bin"), "abXYef");
  }
}

// Positioned writes and cuts act on the file itself, past the stream's buffer. If the buffer were
// written out after them, "abcdef" would overwrite the "XY" or bring back the bytes cut off.
TEST(File, PositionedTransfersAndTheCutComeAfterTheBufferedOutput) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::function<bool(File&)> step;
    std::string file;
  };
  const Case cases[] = {
      {"a positioned write", [](File& f) { return f.write_at("XY", 2, 1) == 2; }, "aXYdef"},
      {"a positioned read",
       [](File& f) {
         char got[6];
         return f.read_at(got, 6, 0) == 6 && std::string(got, 6) == "abcdef";
       },
       "abcdef"},
      {"a cut", [](File& f) { return f.truncate(2); }, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File f = File::open(dir.file("p.bin").c_str(), "w+b");
    ASSERT_TRUE(f);
    ASSERT_EQ(f.write("abcdef", 6), 6u);  // still in the stream's own buffer
    EXPECT_TRUE(c.step(f));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(dir.read("p.bin"), c.file);
  }
}

TEST(File, DosPathsMapToHostPaths) {
  ScratchDir dir;
  dir.write("x.txt", "x");
  // A DOS spelling of the scratch file: a drive letter in front and, after the loop, backslashes
  // for all the slashes. Opening it shows that the drive is dropped and the separators are mapped
  // back.
  std::string dos = "C:" + dir.path() + "\\x.txt";
  for (char& c : dos) c = c == '/' ? '\\' : c;
  File f = File::open(dos.c_str(), "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(f.get_byte(), 'x');
}

// The device name counts in any directory, in either case and after either separator, but the
// directory has to be there.
TEST(File, NullDeviceOpensOnlyInsideAnExistingDirectory) {
  ScratchDir dir;
  EXPECT_TRUE(File::open((dir.path() + "\\NUL").c_str(), "r"));
  EXPECT_TRUE(File::open((dir.path() + "/nul").c_str(), "r"));
  EXPECT_TRUE(File::open("NUL", "r"));  // the current directory
  EXPECT_FALSE(File::open((dir.path() + "\\missing\\NUL").c_str(), "r"));
  // Here the parent exists but is a plain file, which is refused just as a missing one is.
  dir.write("plain", "p");
  EXPECT_FALSE(File::open((dir.path() + "\\plain\\NUL").c_str(), "r"));
}

TEST(File, RemoveFileRemovesFilesOnly) {
  ScratchDir dir;
  dir.write("f", "1");
  EXPECT_TRUE(remove_file(dir.file("f").c_str()));
  // The second call finds nothing and must say so: a missing file is not reported as removed.
  EXPECT_FALSE(remove_file(dir.file("f").c_str()));
  ASSERT_TRUE(make_directory(dir.file("sub").c_str()));
  EXPECT_FALSE(remove_file(dir.file("sub").c_str()));
  EXPECT_FALSE(make_directory(dir.file("sub").c_str()));
}

// The two streams come from separate opens, so their flock locks can conflict although one process
// holds both.
TEST(File, SharedLocksCoexistAndAnyStreamMayHoldAnExclusiveOne) {
  ScratchDir dir;
  dir.write("locked", "data");
  File a = File::open(dir.file("locked").c_str(), "rb");
  File b = File::open(dir.file("locked").c_str(), "rb");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a.lock_shared());
  EXPECT_TRUE(b.lock_shared());  // would wait forever if the first were exclusive
  // Both shared locks have to go before the exclusive request, which would otherwise wait on this
  // same thread without end.
  EXPECT_TRUE(a.unlock());
  EXPECT_TRUE(b.unlock());
  EXPECT_TRUE(b.lock_exclusive());  // also a read-only stream
  EXPECT_TRUE(b.unlock());
  // A stream that was never opened has no descriptor to lock, so both calls report failure.
  File closed;
  EXPECT_FALSE(closed.lock_shared());
  EXPECT_FALSE(closed.unlock());
}

TEST(File, ALockAndAnUnlockFailEachAsTheirOwnKind) {
  ScratchDir dir;
  dir.write("locked", "data");
  File f = File::open(dir.file("locked").c_str(), "rb");
  ASSERT_TRUE(f);
  // Lock and unlock faults are counted separately. The lock fault survives the unlock and fires at
  // lock_shared; the unlock fault survives lock_exclusive and fires at the first unlock, after
  // which the second one succeeds.
  fail_nth(FileOp::lock, 1);
  EXPECT_TRUE(f.unlock());  // an unlock does not count as a lock
  EXPECT_FALSE(f.lock_shared());
  fail_nth(FileOp::unlock, 1);
  EXPECT_TRUE(f.lock_exclusive());
  EXPECT_FALSE(f.unlock());
  EXPECT_TRUE(f.unlock());
  clear_faults();
}

TEST(File, RemoveFileLockedRemovesARegularFileOnlyUnderItsExclusiveLock) {
  ScratchDir dir;
  const std::string path = dir.file("ID.DAT");
  dir.write("ID.DAT", "records");
  // Without the lock a writer may be between finding the length and its
  // commit: the file stays.
  fail_nth(FileOp::lock, 1);
  EXPECT_FALSE(remove_file_locked(path.c_str()));
  clear_faults();
  EXPECT_EQ(dir.read("ID.DAT"), "records");
  EXPECT_TRUE(remove_file_locked(path.c_str()));
  // access, a plain system call, confirms the removal, so the test does not rest on the function's
  // own answer.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_FALSE(remove_file_locked(path.c_str()));  // nothing there
  // Another kind of entry goes without being opened; a directory never.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_TRUE(remove_file_locked(path.c_str()));
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  ASSERT_TRUE(make_directory(path.c_str()));
  EXPECT_FALSE(remove_file_locked(path.c_str()));
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
}

// Permission bits do not stop root, so the removal runs through a helper as an unprivileged user;
// as root the open would succeed and the test would prove nothing.
TEST(File, RemoveFileLockedLeavesAFileItCannotOpenForTheLock) {
  ScratchDir dir;
  dir.write("ID.DAT", "records");
  const std::string path = dir.file("ID.DAT");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // The directory is the user's, so only the file's own mode keeps it.
  const int status = zeph::testing::run_unprivileged(
      dir.path(), [&] { return remove_file_locked(path.c_str()) ? 1 : 0; });
  if (status == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  EXPECT_EQ(status, 0);
  // The mode 0 set above would also keep the test itself from reading the file back when it is not
  // run by root.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(dir.read("ID.DAT"), "records");
}

TEST(File, InjectedFaultsFailTheNthCall) {
  ScratchDir dir;
  const std::string path = dir.file("fault.bin");
  // The count starts here: the first open passes, the second fails and the third passes again.
  fail_nth(FileOp::open, 2);
  EXPECT_TRUE(File::open(path.c_str(), "wb"));
  EXPECT_FALSE(File::open(path.c_str(), "wb"));
  EXPECT_TRUE(File::open(path.c_str(), "wb"));  // a fault fires once

  File f = File::open(path.c_str(), "w+b");
  ASSERT_TRUE(f);
  fail_nth(FileOp::write, 1);
  // A failed write reports no bytes taken, and the stream stays usable: the same write succeeds
  // right after it.
  EXPECT_EQ(f.write("ab", 2), 0u);
  EXPECT_EQ(f.write("ab", 2), 2u);
  fail_nth(FileOp::seek, 1);
  EXPECT_FALSE(f.seek(0, SeekFrom::end));
  // A commit is a flush followed by a sync, and either one failing makes it fail. Each fault is
  // used up by its own commit, so the third commit succeeds.
  fail_nth(FileOp::sync, 1);
  EXPECT_FALSE(f.commit());
  fail_nth(FileOp::flush, 1);
  EXPECT_FALSE(f.commit());
  EXPECT_TRUE(f.commit());
  // Armed before the seek on purpose: positioning does not use up a read fault, so it is still
  // pending for the read below.
  fail_nth(FileOp::read, 1);
  ASSERT_TRUE(f.seek(0, SeekFrom::start));
  char buffer[2];
  EXPECT_EQ(f.read(buffer, 2), 0u);
  clear_faults();
}

// The system hands out the lowest free descriptor, so with 0 to 2 closed a plain open would return
// 0, and later output meant for a standard stream would end up in the file. The ways of opening
// listed here must return 3 or more, with close-on-exec set.
TEST(File, NoOpenPutsAFileOnAStandardDescriptor) {
  ScratchDir dir;
  dir.write("old.bin", "old");
  dir.write("linked.bin", "old");
  // Gives linked.bin a second name, which sets up the case called "in place" below.
  ASSERT_EQ(::link(dir.file("linked.bin").c_str(), dir.file("second.bin").c_str()), 0);
  const std::string old_file = dir.file("old.bin");
  const std::string new_file = dir.file("new.bin");
  const std::string linked = dir.file("linked.bin");
  struct Case {
    const char* what;
    std::function<File()> open;
  };
  const Case cases[] = {
      {"read", [&] { return File::open(old_file.c_str(), "rb"); }},
      {"text", [&] { return File::open(old_file.c_str(), "r"); }},
      {"update", [&] { return File::open(old_file.c_str(), "r+b"); }},
      {"create", [&] { return File::open(new_file.c_str(), "wb"); }},
      {"regular", [&] { return File::open_regular(old_file.c_str()); }},
      {"private, existing", [&] { return File::open_or_create_private(old_file.c_str()); }},
      {"private, created", [&] { return File::open_or_create_private(new_file.c_str()); }},
      {"temporary file", [&] { return std::move(FileReplacement(old_file.c_str(), 0600).out()); }},
      {"in place", [&] { return std::move(FileReplacement(linked.c_str(), 0600).out()); }},
      {"host path", [&] { return File::open_host_regular(old_file.c_str()); }},
  };
  // The new file is removed before each case, so the creating modes really create it and do not
  // find what an earlier case left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(new_file.c_str());
    // In a child whose standard descriptors are all closed, as a program
    // started with them closed has them.
    EXPECT_EXIT(
        {
          for (int fd = 0; fd <= 2; ++fd) ::close(fd);
          const File f = c.open();
          const int flags = ::fcntl(f.descriptor(), F_GETFD);
          std::_Exit(f.descriptor() >= 3 && flags >= 0 && (flags & FD_CLOEXEC) != 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// What a child started with the descriptors `closed` closed finds after the
// library's first open, `open`, which returns the file it keeps open (a
// closed one for an open that keeps none): the number of the first check
// that fails, 0 when all hold.
int standard_descriptors_after_first_open(const std::vector<int>& closed,
                                          const std::function<File()>& open) {
  struct stat root {};
  struct stat kept[3]{};
  if (::stat("/", &root) != 0) return 1;
  for (int fd = 0; fd <= 2; ++fd) (void)::fstat(fd, &kept[fd]);
  for (const int fd : closed) ::close(fd);
  const File file = open();
  if (file.is_open() && file.descriptor() <= 2) return 2;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return 3;
    if (std::find(closed.begin(), closed.end(), fd) == closed.end()) {
      if (!same_file(now, kept[fd])) return 4;  // an open one is left alone
      continue;
    }
    if (!same_file(now, root)) return 5;
    const int fd_flags = ::fcntl(fd, F_GETFD);
    if (fd_flags < 0 || (fd_flags & FD_CLOEXEC) == 0) return 6;
#ifdef O_PATH
    const int fl_flags = ::fcntl(fd, F_GETFL);
    if (fl_flags < 0 || (fl_flags & O_PATH) == 0) return 7;
#endif
    errno = 0;
    if (::write(fd, "x", 1) != -1 || errno != EBADF) return 8;
  }
  // The host's own opens never get a standard descriptor either.
  if (::open("/dev/null", O_RDONLY) <= 2) return 9;
  // A program's start-up puts the null device where the placeholders were,
  // inherited as a standard stream is.
  struct stat null_device {};
  if (!fill_standard_descriptors() || ::stat("/dev/null", &null_device) != 0) return 10;
  for (const int fd : closed) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !same_file(now, null_device)) return 11;
    if (::write(fd, "x", 1) != 1 || (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) return 12;
  }
  return 0;
}

TEST(File, TheFirstOpenHoldsEachClosedStandardDescriptorWithAPlaceholder) {
  // The child must be a fresh process: the placeholders are put at the
  // library's first open of the process, and this one has opened before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir dir;
  dir.write("ID.DAT", "old");
  const std::string data = dir.file("ID.DAT");
  const std::string dir_path = dir.path();
  struct Case {
    const char* what;
    std::function<File()> open;
  };
  const Case openers[] = {
      {"ID.DAT", [&] { return File::open_or_create_private(data.c_str()); }},
      {"a stream", [&] { return File::open(data.c_str(), "rb"); }},
      {"a replacement", [&] { return std::move(FileReplacement(data.c_str(), 0600).out()); }},
      {"a directory's sync",
       [&] {
         (void)sync_host_directory(dir_path);
         return File();
       }},
  };
  const std::vector<int> closed_sets[] = {{0, 1, 2}, {1}, {0, 2}};
  for (const Case& c : openers) {
    for (const std::vector<int>& closed : closed_sets) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << closed.size() << " closed");
      EXPECT_EXIT(std::_Exit(standard_descriptors_after_first_open(closed, c.open)),
                  ::testing::ExitedWithCode(0), "");
    }
  }
}

TEST(File, LinksAreFollowedOneByOneFromTheirOwnDirectories) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  // ID.DAT -> sub/next -> ../DATA.BIN, each relative to its own directory.
  ASSERT_EQ(::symlink("sub/next", dir.file("ID.DAT").c_str()), 0);
  // Relative to "sub" this leads to DATA.BIN in the scratch directory; taken from the directory of
  // ID.DAT it would point outside it.
  ASSERT_EQ(::symlink("../DATA.BIN", dir.file("sub/next").c_str()), 0);
  File created = File::open_or_create_private(dir.file("ID.DAT").c_str());
  ASSERT_TRUE(created);
  EXPECT_EQ(created.write("abc", 3), 3u);
  ASSERT_TRUE(created.close());
  EXPECT_EQ(dir.read("DATA.BIN"), "abc");
  // The second open follows the same chain to the file made above. Its size of 3 shows that it was
  // neither created anew nor emptied.
  EXPECT_EQ(File::open_or_create_private(dir.file("ID.DAT").c_str()).size(), 3);
  // A loop of links leads nowhere.
  ASSERT_EQ(::symlink("LOOP.B", dir.file("LOOP.A").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP.A", dir.file("LOOP.B").c_str()), 0);
  EXPECT_FALSE(File::open_or_create_private(dir.file("LOOP.A").c_str()));
}

TEST(File, ACreationWhoseDirectoryCannotBeSyncedIsUndone) {
  ScratchDir dir;
  const std::string path = dir.file("ID.DAT");
  // EINVAL: the file system has no directory sync, which is no failure.
  fail_nth(FileOp::directory_sync, 1, EINVAL);
  EXPECT_TRUE(File::open_or_create_private(path.c_str()));
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  ::unlink(path.c_str());
  // With EIO the new name may not survive a crash, so the creation fails as a whole and the file
  // is taken away again.
  fail_nth(FileOp::directory_sync, 1, EIO);
  EXPECT_FALSE(File::open_or_create_private(path.c_str()));
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the file created stays behind";
  // An existing file needs no directory sync, and is never removed.
  dir.write("ID.DAT", "kept");
  // Opening an existing file adds no directory entry, so this fault is never reached and stays
  // armed until clear_faults.
  fail_nth(FileOp::directory_sync, 1, EIO);
  EXPECT_TRUE(File::open_or_create_private(path.c_str()));
  clear_faults();
  EXPECT_EQ(dir.read("ID.DAT"), "kept");
}

TEST(File, ADirectoryClosedToReadingStillTakesNewFilesAndReplacements) {
  // Write and search without read: the directory cannot be opened to be
  // synced, so its new entries are synced through the file system.
  ScratchDir dir;
  const std::string sub = dir.file("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  dir.write("sub/OLD.DAT", "old");
  if (::geteuid() == 0) {
    for (const std::string& own : {sub, sub + "/OLD.DAT"}) {
      ASSERT_EQ(::lchown(own.c_str(), 65534, 65534), 0);
    }
  }
  ASSERT_EQ(::chmod(sub.c_str(), 0300), 0);
  const int status = zeph::testing::run_unprivileged(dir.path(), [&] {
    for (const char* name : {"/OLD.DAT", "/NEW.DAT"}) {
      FileReplacement replacement((sub + name).c_str(), 0600);
      if (!replacement.out() || !replacement.atomic()) return 1;
      if (replacement.out().write("new", 3) != 3 || !replacement.finish()) return 2;
    }
    return File::open_or_create_private((sub + "/ID.DAT").c_str()) ? 0 : 3;
  });
  if (status == zeph::testing::kUnprivilegedUnreachable)
    GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
  ASSERT_EQ(::chmod(sub.c_str(), 0700), 0);
  EXPECT_EQ(status, 0) << "1: not a replacement through a temporary, 2: not written, 3: not made";
  EXPECT_EQ(dir.read("sub/OLD.DAT"), "new");
  EXPECT_EQ(dir.read("sub/NEW.DAT"), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), {}), 3)
      << "a temporary file was left behind";
}

// What an operation that failed left as the thread's last failure and in the
// file it failed on.
struct FailureCase {
  const char* name;
  // Runs the failing operation; returns the file it concerned (closed for a
  // failed open) and whether the operation's result said it failed.
  std::function<File(const ScratchDir&, bool&)> run;
  // Null for the device and /proc cases, whose paths lie outside the scratch directory; the test
  // then compares with the file's own path.
  const char* file;  // the host path noted, within the scratch directory
  Step step;
  Cause cause;
  // Holds an errno for Cause::system and 0 for the causes that the layer or its caller determined,
  // such as not_regular.
  int error;
};

File opened(const ScratchDir& dir, const char* name, const char* mode) {
  return File::open(dir.file(name).c_str(), mode);
}

TEST(FileFailure, EachFailingOperationNotesItsStepCauseAndPath) {
  const FailureCase cases[] = {
      {"missing file",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "missing", "rb");
         failed = !f;
         return f;
       },
       "missing", Step::open, Cause::system, ENOENT},
      {"a directory opened as a file",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "sub", "rb");
         failed = !f;
         return f;
       },
       "sub", Step::open, Cause::system, EISDIR},
      {"a FIFO where a regular file is wanted",
       [](const ScratchDir& dir, bool& failed) {
         File f = File::open_regular(dir.file("fifo").c_str());
         failed = !f;
         return f;
       },
       "fifo", Step::open, Cause::not_regular, 0},
      {"a directory to update",
       [](const ScratchDir& dir, bool& failed) {
         File f = File::open_or_create_private(dir.file("sub").c_str());
         failed = !f;
         return f;
       },
       "sub", Step::open, Cause::system, EISDIR},
      {"injected open fault",
       [](const ScratchDir& dir, bool& failed) {
         fail_nth(FileOp::open, 1, EMFILE);
         File f = File::open_or_create_private(dir.file("new").c_str());
         failed = !f;
         return f;
       },
       "new", Step::open, Cause::system, EMFILE},
      {"disk full at a write",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "r+b");
         fail_nth(FileOp::write, 1, ENOSPC);
         failed = f.write("x", 1) != 1;
         return f;
       },
       "data", Step::write, Cause::system, ENOSPC},
      {"disk full at a positioned write",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "r+b");
         fail_nth(FileOp::write, 1, ENOSPC);
         failed = f.write_at("x", 1, 0) != 1;
         return f;
       },
       "data", Step::write, Cause::system, ENOSPC},
      {"a device that takes no byte",
       [](const ScratchDir&, bool& failed) {
         File f = File::open("/dev/full", "wb");
         failed = f.write("x", 1) != 1 || !f.flush();
         return f;
       },
       nullptr, Step::flush, Cause::system, ENOSPC},
      {"injected read fault, binary",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "rb");
         fail_nth(FileOp::read, 1, EIO);
         char c;
         failed = f.read(&c, 1) != 1;
         return f;
       },
       "data", Step::read, Cause::system, EIO},
      {"injected read fault, text",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "r");
         fail_nth(FileOp::read, 1, ENXIO);
         failed = f.get_byte() < 0;
         return f;
       },
       "data", Step::read, Cause::system, ENXIO},
      {"a read the system refuses",
       [](const ScratchDir&, bool& failed) {
         File f = File::open("/proc/self/mem", "r");
         failed = f.get_byte() < 0;
         return f;
       },
       nullptr, Step::read, Cause::system, EIO},
      {"injected positioning fault",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "rb");
         fail_nth(FileOp::seek, 1, EOVERFLOW);
         failed = f.size() < 0;
         return f;
       },
       "data", Step::seek, Cause::system, EOVERFLOW},
      {"injected lock fault",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "rb");
         fail_nth(FileOp::lock, 1, ENOLCK);
         failed = !f.lock_exclusive();
         return f;
       },
       "data", Step::lock, Cause::system, ENOLCK},
      {"injected sync fault",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "r+b");
         fail_nth(FileOp::sync, 1, EDQUOT);
         failed = !f.commit();
         return f;
       },
       "data", Step::sync, Cause::system, EDQUOT},
      {"a cause the caller found",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "rb");
         f.note_cause(Step::write, Cause::deleted);
         failed = true;
         return f;
       },
       "data", Step::write, Cause::deleted, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("data", "abc");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    bool failed = false;
    File f = c.run(dir, failed);
    clear_faults();
    EXPECT_TRUE(failed);
    const Failure expected{c.cause, c.error, c.file != nullptr ? dir.file(c.file) : f.path(),
                           c.step};
    const Failure got = last_failure();
    EXPECT_EQ(got.cause, expected.cause);
    EXPECT_EQ(got.error, expected.error) << describe_failure(got);
    EXPECT_EQ(got.path, expected.path);
    EXPECT_EQ(got.step, expected.step);
  }
}

TEST(FileFailure, TheFirstFailureOfAnOperationIsItsCause) {
  // A commit on a device that takes nothing: the flush fails first (ENOSPC),
  // the sync after it for another reason.
  File f = File::open("/dev/full", "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(f.write("x", 1), 1u);
  EXPECT_FALSE(f.commit());
  EXPECT_EQ(describe_failure(last_failure()), "/dev/full: No space left on device");
  EXPECT_EQ(last_failure().step, Step::flush);
  // The next failing operation of the file is the thread's failure from then on.
  fail_nth(FileOp::seek, 1, ESPIPE);
  EXPECT_FALSE(f.seek(0, SeekFrom::start));
  EXPECT_EQ(last_failure().error, ESPIPE);
  // A size that fails, then one that succeeds: nothing stale is left.
  fail_nth(FileOp::seek, 1, EOVERFLOW);
  EXPECT_EQ(f.size(), -1);
  EXPECT_EQ(last_failure().error, EOVERFLOW);
  EXPECT_GE(f.size(), 0);
  EXPECT_FALSE(last_failure());
}

TEST(FileFailure, ASucceedingOperationLeavesNoFailureAndClosingNothingKeepsIt) {
  ScratchDir dir;
  dir.write("data", "abc");
  File missing = opened(dir, "missing", "rb");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.close());  // nothing to close: the open's failure stays
  EXPECT_EQ(last_failure().error, ENOENT);
  File f = opened(dir, "data", "rb");
  ASSERT_TRUE(f);
  EXPECT_FALSE(last_failure());
}

TEST(FileFailure, RemovalAndLooksSayWhy) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::function<bool(const char*)> failing;
    const char* entry;
    Step step;
    int error;
  } cases[] = {
      {"remove a missing file", remove_file, "missing", Step::remove, ENOENT},
      {"remove a directory", remove_file, "sub", Step::remove, EISDIR},
      {"locked removal of a missing file", remove_file_locked, "missing", Step::look, ENOENT},
      {"locked removal of a directory", remove_file_locked, "sub", Step::remove, EISDIR},
      {"a level that exists", make_directory, "sub", Step::create, EEXIST},
      {"a level in a missing one", make_directory, "missing/sub", Step::create, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.failing(dir.file(c.entry).c_str()));
    const Failure got = last_failure();
    EXPECT_EQ(got.cause, Cause::system);
    EXPECT_EQ(got.error, c.error) << describe_failure(got);
    EXPECT_EQ(got.path, dir.file(c.entry));
    EXPECT_EQ(got.step, c.step);
  }
}

// Refusals of the system itself, which no fault hook stands in for: each
// is noted as the operation's failure, never taken as success.
TEST(FileFailure, WhatTheSystemRefusesIsNoted) {
  const FailureCase cases[] = {
      {"a positioned read of a stream opened for writing only",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "wb");
         char c;
         failed = f.read_at(&c, 1, 0) != 1;
         return f;
       },
       "data", Step::read, Cause::system, EBADF},
      {"a cut of a stream opened for reading only",
       [](const ScratchDir& dir, bool& failed) {
         File f = opened(dir, "data", "rb");
         failed = !f.truncate(1);
         return f;
       },
       "data", Step::write, Cause::system, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("data", "abc");
    bool failed = false;
    File f = c.run(dir, failed);
    EXPECT_TRUE(failed);
    const Failure got = last_failure();
    EXPECT_EQ(got.cause, c.cause);
    EXPECT_EQ(got.error, c.error) << describe_failure(got);
    EXPECT_EQ(got.path, dir.file(c.file));
    EXPECT_EQ(got.step, c.step);
  }
}

// The bytes still in the stream's buffer go down at the close: when the
// device takes none, the close fails and says why.
TEST(FileFailure, ACloseThatCannotWriteTheBufferedBytesFails) {
  ScratchDir dir;
  const zeph::testing::DeviceNode full =
      zeph::testing::make_device_node(dir.file("full"), zeph::testing::Device::full);
  if (full.path.empty()) GTEST_SKIP() << full.skip_reason;
  File f = File::open(full.path.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(f.write("x", 1), 1u);  // held in the buffer
  EXPECT_FALSE(f.close());
  const Failure got = last_failure();
  EXPECT_EQ(got.error, ENOSPC) << describe_failure(got);
  EXPECT_EQ(got.step, Step::close);
  EXPECT_EQ(got.path, full.path);
}

TEST(File, ThePrivateOpenOfANulDeviceCreatesNothing) {
  ScratchDir dir;
  File f = File::open_or_create_private(dir.file("NUL").c_str());
  EXPECT_FALSE(f);
  EXPECT_EQ(last_failure().cause, Cause::not_regular);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

// In a child: the host closes 0 after the first open, which held every
// standard descriptor; the next open lands on 0 and is moved above 2,
// closed on exec like every descriptor of the library. 0 when it is.
int moved_descriptors_in_child(const std::string& dir) {
  File first = File::open((dir + "/a").c_str(), "rb");
  if (!first) return 10;
  ::close(0);
  File moved = File::open((dir + "/a").c_str(), "rb");
  const int flags = moved ? ::fcntl(moved.descriptor(), F_GETFD) : -1;
  if (!moved || moved.descriptor() <= 2 || flags < 0 || (flags & FD_CLOEXEC) == 0) return 11;
  if (!moved.close()) return 12;
  return 0;
}

TEST(File, ADescriptorMovedAboveTwoIsClosedOnExec) {
  ScratchDir dir;
  dir.write("a", "a");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(moved_descriptors_in_child(dir.path()));
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

// The soft descriptor limit that leaves exactly `free_slots` of the numbers
// above 2 free, with the descriptors open now.
rlim_t limit_leaving_free(int free_slots) {
  int fd = 3;
  for (int counted = 0; counted < free_slots; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ++counted;
  }
  return static_cast<rlim_t>(fd);
}

// In a child: the host closes 0 after the first open, so each later open of
// the library lands on 0 and must move above 2. With ever more free numbers
// above 2, some open of the creation meets none; with one, the walk of a
// name in the current directory holds it and the create itself meets none.
// Whichever step failed, the file created is removed again. 0 when no
// failed attempt left the file behind and one with enough numbers
// succeeded.
int creations_without_a_free_descriptor_in_child(const std::string& dir) {
  const char* const path = "ID.DAT";
  if (::chdir(dir.c_str()) != 0 || !File::open("a", "rb")) return 10;
  ::close(0);
  struct rlimit limits {};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 11;
  for (int free_slots = 0; free_slots < 8; ++free_slots) {
    limits.rlim_cur = limit_leaving_free(free_slots);
    if (::setrlimit(RLIMIT_NOFILE, &limits) != 0) return 12;
    File created = File::open_or_create_private(path);
    if (created) return free_slots > 1 && created.descriptor() > 2 ? 0 : 13;
    if (::access(path, F_OK) == 0) return 20 + free_slots;
  }
  return 14;
}

TEST(File, ACreatedFileThatCannotMoveAboveTwoIsRemoved) {
  ScratchDir dir;
  dir.write("a", "a");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(creations_without_a_free_descriptor_in_child(dir.path()));
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << "20 + n: left behind with n free descriptors above 2";
}

// A link in the current directory with a relative target leads to the file
// beside it. In a child that cannot write "/" (the superuser's becomes
// another user), so that a walk that went wrong creates nothing there.
TEST(File, ARelativeLinkInTheCurrentDirectoryLeadsToTheFileBesideIt) {
  struct Case {
    const char* what;
    const char* link;    // the DOS path opened, relative
    const char* target;  // of the link ID.DAT
    // Writes "new" through `link` in the current directory: 0 when it did,
    // with the file known by the path the walk reached.
    std::function<int(const char*)> write;
  };
  // The private open of the link, the file known by the path `shown`.
  const auto written_privately = [](std::string shown) {
    return [shown](const char* link) {
      File f = File::open_or_create_private(link);
      if (!f) return 1;
      if (f.path() != shown) return 2;
      return f.write("new", 3) == 3 && f.close() ? 0 : 3;
    };
  };
  const Case cases[] = {
      {"ID.DAT", "ID.DAT", "real.dat", written_privately("real.dat")},
      {"a link to it", "NEXT.DAT", "real.dat", written_privately("real.dat")},
      {"a target through ./", "ID.DAT", "./real.dat", written_privately("./real.dat")},
      {"a replacement", "ID.DAT", "real.dat",
       [](const char* link) {
         FileReplacement replacement(link, 0600);
         if (!replacement.out()) return 1;
         if (replacement.out().write("new", 3) != 3) return 3;
         return replacement.finish() ? 0 : 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("real.dat", "old");
    ASSERT_EQ(::symlink(c.target, dir.file("ID.DAT").c_str()), 0);
    ASSERT_EQ(::symlink("ID.DAT", dir.file("NEXT.DAT").c_str()), 0);
    if (::geteuid() == 0) {
      for (const char* name : {"real.dat", "ID.DAT", "NEXT.DAT"}) {
        ASSERT_EQ(::lchown(dir.file(name).c_str(), 65534, 65534), 0);
      }
    }
    const std::string path = dir.path();
    const int written = zeph::testing::run_unprivileged(
        path, [&] { return ::chdir(path.c_str()) == 0 ? c.write(c.link) : 10; });
    if (written == zeph::testing::kUnprivilegedUnreachable)
      GTEST_SKIP() << "the scratch directory is closed to an unprivileged user";
    EXPECT_EQ(written, 0) << "1: not opened, 2: another path reached, 3 and 4: not written";
    EXPECT_EQ(dir.read("real.dat"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("ID.DAT")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
  }
}

TEST(File, AStreamOpenedWithWPlusBReadsBackWhatItWrote) {
  ScratchDir dir;
  dir.write("old.bin", "old content");
  for (const char* name : {"old.bin", "new.bin"}) {
    SCOPED_TRACE(name);
    File f = File::open(dir.file(name).c_str(), "w+b");
    ASSERT_TRUE(f);
    EXPECT_EQ(f.size(), 0);  // an existing file is emptied
    ASSERT_EQ(f.write("hello", 5), 5u);
    ASSERT_TRUE(f.seek(0, SeekFrom::start));
    char back[8] = {};
    EXPECT_EQ(f.read(back, sizeof back), 5u);
    EXPECT_FALSE(f.read_error());
    EXPECT_EQ(std::string(back, 5), "hello");
    EXPECT_EQ(f.read_at(back, 3, 2), 3u);
    EXPECT_EQ(std::string(back, 3), "llo");
  }
}

TEST(File, EachByteGetByteTakesCountsAsOneReadCall) {
  // A CR and the Ctrl-Z are taken too, and the attempt that finds the end is
  // one more call. Asked again, an ended text stream makes no call; a binary
  // one looks again, as its file may have grown.
  const struct {
    const char* mode;
    std::string input;
    std::string handed_out;
    long calls;
  } cases[] = {
      {"r", "ab\r\ncdefghijk\n\rl", "ab\ncdefghijk\nl", 16 + 1},
      {"r",
       "ab\x1A"
       "cd",
       "ab", 3},
      {"rb",
       "ab\r\n\x1A"
       "cd",
       "ab\r\n\x1A"
       "cd",
       7 + 1 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " " << c.input.size());
    ScratchDir dir;
    dir.write("in.txt", c.input);
    File in = File::open(dir.file("in.txt").c_str(), c.mode);
    ASSERT_TRUE(in);
    reset_call_counts();
    EXPECT_EQ(read_all(in), c.handed_out);
    EXPECT_EQ(in.get_byte(), -1);
    EXPECT_EQ(call_count(FileOp::read), c.calls);
  }
}

}  // namespace
}  // namespace zeph::platform
