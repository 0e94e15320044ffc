#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <type_traits>

namespace zeph::platform {
namespace {

// Puts a terminal into byte-at-a-time mode without echo while it lives and
// restores the settings it found. Does nothing for a descriptor that is no
// terminal.
class RawMode {
 public:
  RawMode(int fd, cc_t min_bytes) : fd_(fd) {
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &saved_) != 0) return;
    termios raw = saved_;
    // No line editing, echo or signal keys: the program sees every key as
    // typed, Ctrl-C and Enter (13) included.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    raw.c_cc[VMIN] = min_bytes;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Constant-initialised and trivially destructible: usable from any start-up
// or exit hook.
constinit HostConsole host_console;
static_assert(std::is_trivially_destructible_v<HostConsole>);
// Atomic, so that a thread may swap it while others use it.
constinit std::atomic<Console*> current{nullptr};  // null: the host console

}  // namespace

bool HostConsole::key_ready() {
  RawMode raw(input_fd_, 0);
  pollfd p{input_fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || (p.revents & POLLIN) == 0) return false;
  // A pipe or file at its end polls as readable too; only bytes count.
  int waiting = 0;
  if (::ioctl(input_fd_, FIONREAD, &waiting) == 0) return waiting > 0;
  return true;
}

int HostConsole::read_key() {
  RawMode raw(input_fd_, 1);
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = ::read(input_fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? byte : kEndOfInputKey;
}

void HostConsole::put_byte(unsigned char byte) {
  std::FILE* out = output_ != nullptr ? output_ : stdout;
  // Through the stream, so that the byte keeps its place among the program's
  // other standard output, and flushed, since direct output is unbuffered.
  std::fputc(byte, out);
  std::fflush(out);
}

int ScriptedConsole::read_key() {
  if (next_ >= input_.size()) return kEndOfInputKey;
  return static_cast<unsigned char>(input_[next_++]);
}

Console& current_console() {
  Console* chosen = current.load();
  return chosen != nullptr ? *chosen : host_console;
}

Console* set_current_console(Console* console) {
  return current.exchange(console);
}

}  // namespace zeph::platform
