// The console: input status, raw key input and direct output, behind an
// interface so that tests can script it.
//
// The host console works on descriptors: input status by polling, a key read
// byte by byte without echo (a terminal is put into raw mode for the read and
// restored afterwards), output straight to its stream. Keys come through as
// the bytes the terminal sends; nothing turns escape sequences into scan
// codes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "zeph/platform/export.h"

namespace zeph::platform {

// What a key read returns once the input has ended or cannot be read: Ctrl-Z,
// the end-of-file character of DOS, so that no caller waits for ever.
inline constexpr int kEndOfInputKey = 0x1A;

// Not deleted through this interface: the destructor stays trivial, so the
// host console lives as constant-initialised static data that is still there
// for any exit hook.
class Console {
 public:
  // True when a character is waiting; never waits itself.
  virtual bool key_ready() = 0;
  // Waits for one character and returns it, 0-255, without echo.
  virtual int read_key() = 0;
  // Writes one byte to the console at once.
  virtual void put_byte(unsigned char byte) = 0;

 protected:
  constexpr Console() = default;
  ~Console() = default;
  Console(const Console&) = default;
  Console& operator=(const Console&) = default;
};

// The console of the process: descriptor 0 for input, stdout for output
// (a null `output` means stdout).
class HostConsole final : public Console {
 public:
  constexpr explicit HostConsole(int input_fd = 0, std::FILE* output = nullptr)
      : input_fd_(input_fd), output_(output) {}

  bool key_ready() override;
  int read_key() override;
  void put_byte(unsigned char byte) override;

 private:
  int input_fd_;
  std::FILE* output_;
};

// A console that plays back given input and records every byte written.
class ScriptedConsole final : public Console {
 public:
  explicit ScriptedConsole(std::string_view input = {}) : input_(input) {}

  // Appends bytes to the input still to come.
  void feed(std::string_view bytes) { input_.append(bytes); }
  const std::string& output() const { return output_; }

  bool key_ready() override { return next_ < input_.size(); }
  // The next scripted byte; kEndOfInputKey once the script is used up.
  int read_key() override;
  void put_byte(unsigned char byte) override { output_.push_back(static_cast<char>(byte)); }

 private:
  std::string input_;
  std::size_t next_ = 0;
  std::string output_;
};

// The console the library's console routines use: the host console unless
// another was set.
ZEPH_PLATFORM_INTERNAL Console& current_console();
// Makes `console` the current one (null: the host console again); returns the
// previous setting (null when it was the host console). The caller keeps
// `console` alive while it is set.
Console* set_current_console(Console* console);

}  // namespace zeph::platform
