// The line readers on arbitrary bytes and buffer sizes: the member list
// reader of the converter, and the utility library's next_nonblank_line and
// next_line_token. Each delivered line is compared with an independent model:
// the stream is cut into physical lines at LF, each cut to size - 1 bytes,
// empty ones skipped.
//
// Input: a flag byte (bit 0: open in text mode, which drops CR and ends at
// Ctrl-Z), the buffer size (one byte b gives 2 + b for b below 250; otherwise
// two more bytes give a size up to 32767), then the stream's bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "converter/member_source.h"
#include "fuzz/fuzz_support.h"
#include "zeph/util/line_reader.h"

namespace zeph::fuzz {
namespace {

constexpr unsigned char kUntouched = 0xCC;
constexpr std::size_t kWatched = 512;

struct PhysicalLine {
  std::string bytes;  // already cut to size - 1
  std::int32_t number;
};

// The non-empty lines a reader with buffer `size` must deliver, and the
// number of physical lines of the stream.
std::vector<PhysicalLine> model_lines(std::string_view stream, bool text_mode, std::size_t size,
                                      std::int32_t* physical_lines) {
  std::vector<PhysicalLine> lines;
  std::string line;
  std::int32_t number = 0;
  auto end_line = [&] {
    ++number;
    if (!line.empty()) lines.push_back({line.substr(0, size - 1), number});
    line.clear();
  };
  for (const char c : stream) {
    if (text_mode && c == '\x1a') break;
    if (text_mode && c == '\r') continue;
    if (c == '\n') {
      end_line();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) end_line();
  *physical_lines = number;
  return lines;
}

// The line cut at its first zero byte, space, tab or ';', as next_line_token
// leaves it in the buffer (the bytes behind that point stay).
std::string token_of(const std::string& line) {
  std::string expected = line;
  const std::size_t end = expected.find_first_of(std::string_view("\0 \t;", 4));
  if (end != std::string::npos) expected[end] = '\0';
  return expected;
}

// The buffer holds `expected`, a zero byte, and nothing written behind it
// (looked at for a stretch behind the zero byte; the sanitizer watches the
// buffer's end).
void check_buffer(const char* buffer, std::size_t size, const std::string& expected) {
  FUZZ_CHECK(expected.size() + 1 <= size);
  FUZZ_CHECK(std::memcmp(buffer, expected.data(), expected.size()) == 0);
  FUZZ_CHECK(buffer[expected.size()] == '\0');
  const std::size_t end = std::min(size, expected.size() + 1 + kWatched);
  for (std::size_t i = expected.size() + 1; i < end; ++i) {
    FUZZ_CHECK(static_cast<unsigned char>(buffer[i]) == kUntouched);
  }
}

enum class Reader { member_list, nonblank_line, line_token };

void run_reader(Reader reader, const std::string& path, bool text_mode, std::size_t size,
                const std::vector<PhysicalLine>& expected, std::int32_t physical_lines) {
  platform::File in = platform::File::open(path.c_str(), text_mode ? "r" : "rb");
  FUZZ_CHECK(in.is_open());
  // Exactly `size` bytes on the heap, so any access outside them is caught.
  const auto buffer = std::make_unique<char[]>(size);
  auto next = [&]() -> char* {
    std::memset(buffer.get(), kUntouched, size);
    switch (reader) {
      case Reader::member_list:
        return rosterin::read_nonblank_line(buffer.get(), static_cast<std::int16_t>(size), in);
      case Reader::nonblank_line:
        return next_nonblank_line(buffer.get(), static_cast<std::int32_t>(size), in);
      case Reader::line_token:
        return next_line_token(buffer.get(), static_cast<std::int32_t>(size), in);
    }
    return nullptr;
  };
  rosterin::line_count = 0;
  for (const PhysicalLine& line : expected) {
    char* got = next();
    FUZZ_CHECK(got == buffer.get());
    FUZZ_CHECK(!line.bytes.empty());
    check_buffer(got, size, reader == Reader::line_token ? token_of(line.bytes) : line.bytes);
    if (reader == Reader::member_list) FUZZ_CHECK(rosterin::line_count == line.number);
  }
  FUZZ_CHECK(next() == nullptr);
  if (reader == Reader::member_list) FUZZ_CHECK(rosterin::line_count == physical_lines + 1);
  // The end stays the end.
  FUZZ_CHECK(next() == nullptr);
}

// Sizes below 2 hold no line: null at once, and the stream is not touched.
void check_small_sizes(const std::string& path, bool text_mode,
                       const std::vector<PhysicalLine>& expected) {
  platform::File in = platform::File::open(path.c_str(), text_mode ? "r" : "rb");
  FUZZ_CHECK(in.is_open());
  char one[1] = {'x'};
  FUZZ_CHECK(next_nonblank_line(one, 1, in) == nullptr);
  FUZZ_CHECK(one[0] == '\0');
  FUZZ_CHECK(next_line_token(one, 0, in) == nullptr);
  FUZZ_CHECK(next_nonblank_line(one, -7, in) == nullptr);
  if (expected.empty()) return;
  const std::size_t size = expected.front().bytes.size() + 1;
  const auto buffer = std::make_unique<char[]>(size + 1);
  FUZZ_CHECK(next_nonblank_line(buffer.get(), static_cast<std::int32_t>(size + 1), in) ==
             buffer.get());
  FUZZ_CHECK(std::memcmp(buffer.get(), expected.front().bytes.data(), size - 1) == 0);
}

std::size_t take_size(InputReader& in) {
  const std::uint8_t b = in.byte();
  if (b < 250) return 2 + b;
  return 2 + in.u16() % 32766;
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph::fuzz;
  static ScratchDir dir;
  static const std::string path = dir.file("lines.txt");

  InputReader in(data, size);
  const bool text_mode = (in.byte() & 1) != 0;
  const std::size_t buffer_size = take_size(in);
  const std::string stream = in.rest();
  write_file(path, stream);

  std::int32_t physical_lines = 0;
  const auto expected = model_lines(stream, text_mode, buffer_size, &physical_lines);
  run_reader(Reader::member_list, path, text_mode, buffer_size, expected, physical_lines);
  run_reader(Reader::nonblank_line, path, text_mode, buffer_size, expected, physical_lines);
  run_reader(Reader::line_token, path, text_mode, buffer_size, expected, physical_lines);
  check_small_sizes(path, text_mode, model_lines(stream, text_mode, 256, &physical_lines));
  return 0;
}
