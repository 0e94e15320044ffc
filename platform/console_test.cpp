/*
 * Checks the scripted and the host console against the same rules: keys come back in order as
 * 0-255, and a used-up input is not ready and reads as kEndOfInputKey. The host console runs on a
 * pipe, a temporary file and a pseudo-terminal, because readiness, end of input and raw mode show
 * up differently on each. The fixtures open the descriptors and close them in TearDown, as
 * HostConsole closes none itself. On the terminal the test types on the master side while the
 * console reads the slave side.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace zeph::platform {
namespace {

TEST(ScriptedConsole, PlaysBackInputAndRecordsOutput) {
  ScriptedConsole console("a\xFF");
  EXPECT_TRUE(console.key_ready());
  EXPECT_EQ(console.read_key(), 'a');
  // read_key converts through unsigned char; a signed char would give -1 here instead of 255.
  EXPECT_EQ(console.read_key(), 0xFF);
  EXPECT_FALSE(console.key_ready());
  EXPECT_EQ(console.read_key(), kEndOfInputKey);
  // The explicit length keeps the zero byte, which a plain literal would lose. Feeding works after
  // the end too, since a read past the end leaves the position where it was.
  console.feed(std::string("\0", 1));
  EXPECT_TRUE(console.key_ready());
  EXPECT_EQ(console.read_key(), 0);
  console.put_byte('x');
  console.put_byte(0x00);
  EXPECT_EQ(console.output(), std::string("x\0", 2));
}

TEST(CurrentConsole, IsTheHostConsoleUnlessSet) {
  ScriptedConsole scripted;
  Console& host = current_console();
  EXPECT_EQ(set_current_console(&scripted), nullptr);
  EXPECT_EQ(&current_console(), &scripted);
  // The setting is shared by the whole process, so it must be undone before `scripted` goes out of
  // scope, or it would point to a dead object.
  EXPECT_EQ(set_current_console(nullptr), &scripted);
  EXPECT_EQ(&current_console(), &host);
}

// Host console on a pipe: the shape of redirected input.
class HostConsoleOnPipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void write_bytes(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    ::close(fds_[1]);
    // Keeps TearDown from closing the number a second time, when it may already belong to another
    // descriptor.
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(HostConsoleOnPipe, ReportsWaitingBytesAndReadsThemInOrder) {
  HostConsole console(fds_[0]);
  // The writer is still open, so an empty pipe polls as not readable and key_ready answers at
  // once.
  EXPECT_FALSE(console.key_ready());
  write_bytes("a\xFF");
  EXPECT_TRUE(console.key_ready());
  EXPECT_EQ(console.read_key(), 'a');
  EXPECT_TRUE(console.key_ready());
  EXPECT_EQ(console.read_key(), 0xFF);
  EXPECT_FALSE(console.key_ready());
}

TEST_F(HostConsoleOnPipe, EndOfInputIsNotReadyAndReadsAsCtrlZ) {
  HostConsole console(fds_[0]);
  close_writer();
  EXPECT_FALSE(console.key_ready());  // polls readable, but no byte waits
  EXPECT_EQ(console.read_key(), kEndOfInputKey);
}

TEST(HostConsole, InputFromAFileIsReadyUntilItsEnd) {
  std::FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  // pwrite leaves the file position at 0, so read_key finds the 'z' without a seek.
  ASSERT_EQ(::pwrite(::fileno(in), "z", 1, 0), 1);
  HostConsole console(::fileno(in));
  EXPECT_TRUE(console.key_ready());
  EXPECT_EQ(console.read_key(), 'z');
  EXPECT_FALSE(console.key_ready());  // a file polls readable even at its end
  EXPECT_EQ(console.read_key(), kEndOfInputKey);
  std::fclose(in);
}

TEST(HostConsole, WritesEveryByteToItsStreamAtOnce) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HostConsole console(0, out);
  for (unsigned char b : std::string("A\r\n\0\x80", 5)) console.put_byte(b);
  // Already flushed: the descriptor sees every byte without another flush.
  char buffer[8] = {};
  // Reading through the descriptor bypasses the stream's buffer, and asking for 8 bytes would
  // reveal a surplus one.
  EXPECT_EQ(::pread(::fileno(out), buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), std::string("A\r\n\0\x80", 5));
  std::fclose(out);
}

// Host console on a pseudo-terminal: raw mode during the read, no echo, the
// settings restored afterwards.
class HostConsoleOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // TearDown still runs after a skip, which is why both descriptors start at -1.
    if (master_ < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    // Switches on flags that raw mode clears, so that a missing restore shows up in the tests.
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL;
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
  }
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool slave_is_raw() {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ICANON) == 0;
  }
  // Whatever the terminal sent back (echo) within a short wait.
  std::string echoed() {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    // Ends once 50 ms pass without a byte, so a silent terminal costs one such wait.
    while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
      char c;
      if (::read(master_, &c, 1) != 1) break;
      out.push_back(c);
    }
    return out;
  }
  // Types `key` while read_key waits, and returns what it read.
  int type_during_read(char key) {
    HostConsole console(slave_);
    int got = -1;
    std::thread reader([&] { got = console.read_key(); });
    // Bounded, so that a read that never goes raw fails instead of hanging.
    int waits = 0;
    while (!slave_is_raw() && ++waits < 10000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(slave_is_raw());
    // Typed only once the terminal is raw: in line mode a 'q' would wait for the end of the line,
    // and Ctrl-C would become a signal.
    EXPECT_EQ(::write(master_, &key, 1), 1);
    // `got` belongs to the reader thread until this join.
    reader.join();
    return got;
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(HostConsoleOnTerminal, ReadsOneKeyWithoutEchoAndRestoresTheSettings) {
  struct Case {
    char key;
    int code;
  } cases[] = {{'q', 'q'}, {'\r', 13}, {'\x03', 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(type_during_read(c.key), c.code);
    EXPECT_EQ(echoed(), "");
    termios t{};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
    EXPECT_NE(t.c_lflag & ISIG, 0u);
    EXPECT_NE(t.c_iflag & ICRNL, 0u);
  }
}

TEST_F(HostConsoleOnTerminal, SeesAKeyBeforeTheLineIsComplete) {
  HostConsole console(slave_);
  EXPECT_FALSE(console.key_ready());
  ASSERT_EQ(::write(master_, "k", 1), 1);
  echoed();  // the terminal was in line mode when the key came
  // Line mode holds the 'k' back until the line ends, so key_ready has to go raw before it polls.
  EXPECT_TRUE(console.key_ready());
  EXPECT_EQ(console.read_key(), 'k');
  EXPECT_FALSE(console.key_ready());
  EXPECT_FALSE(slave_is_raw());
}

}  // namespace
}  // namespace zeph::platform
