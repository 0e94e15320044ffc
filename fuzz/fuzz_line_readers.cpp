// The line readers on arbitrary bytes and buffer sizes: the member list
// reader of the converter, and the utility library's next_nonblank_line and
// next_line_token. Each delivered line is compared with an independent model:
// the stream is cut into physical lines at LF, each cut to size - 1 bytes,
// empty ones skipped; at the end, the stream's count of its line ends too.
//
// With bit 1 of the flag byte a read error is injected at a byte of the file
// that the input chooses: each reader must deliver exactly the lines it could
// read before that byte, then stop with read_error() set, never taking the
// failure for the end.
//
// Input: a flag byte (bit 0: open in text mode, which drops CR and ends at
// Ctrl-Z; bit 1: inject a read error; bits 2-4: the size of the text
// stream's read blocks, 0 for its own 64 KiB, else one of kBlockSizes, so a
// short stream crosses block boundaries), the buffer size (one byte b gives 2 +
// b for b below 250; otherwise two more bytes give a size up to 32767), with
// bit 1 four bytes that choose the failing byte, then the stream's bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "converter/member_source.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/member_list_model.h"
#include "platform/fault.h"
#include "zeph/util/line_reader.h"

namespace zeph::fuzz {
namespace {

constexpr unsigned char kUntouched = 0xCC;
constexpr std::size_t kWatched = 512;

// The line cut at its first zero byte, space, tab or ';', as next_line_token
// leaves it in the buffer (the bytes behind that point stay).
std::string token_of(const std::string& line) {
  std::string expected = line;
  const std::size_t end = expected.find_first_of(std::string_view("\0 \t;", 4));
  if (end != std::string::npos) expected[end] = '\0';
  return expected;
}

// The buffer holds `expected` and a zero byte; the sanitizer watches its
// end. A binary stream writes nothing behind the zero byte (looked at for a
// stretch); a text stream may, within the buffer, as its reader copies the
// word that holds a line's end whole.
void check_buffer(const char* buffer, std::size_t size, const std::string& expected,
                  bool text_mode) {
  FUZZ_CHECK(expected.size() + 1 <= size);
  FUZZ_CHECK(std::memcmp(buffer, expected.data(), expected.size()) == 0);
  FUZZ_CHECK(buffer[expected.size()] == '\0');
  if (text_mode) return;
  static const std::string untouched(kWatched, static_cast<char>(kUntouched));
  const std::size_t watched = std::min(size, expected.size() + 1 + kWatched) - expected.size() - 1;
  FUZZ_CHECK(std::memcmp(buffer + expected.size() + 1, untouched.data(), watched) == 0);
}

enum class Reader { member_list, nonblank_line, line_token };

void run_reader(Reader reader, const std::string& path, bool text_mode, std::size_t size,
                const ListModel& model, std::size_t fault) {
  platform::File in = platform::File::open(path.c_str(), text_mode ? "r" : "rb");
  FUZZ_CHECK(in.is_open());
  if (fault != kNoFault) platform::fail_nth(platform::FileOp::read, static_cast<int>(fault + 1));
  // Exactly `size` bytes on the heap, so any access outside them is caught.
  const auto buffer = std::make_unique<char[]>(size);
  rosterin::RunState run(stdout, stderr);
  auto next = [&]() -> char* {
    std::memset(buffer.get(), kUntouched, size);
    switch (reader) {
      case Reader::member_list:
        return rosterin::read_nonblank_line(buffer.get(), static_cast<std::int16_t>(size), in, run);
      case Reader::nonblank_line:
        return next_nonblank_line(buffer.get(), static_cast<std::int32_t>(size), in);
      case Reader::line_token:
        return next_line_token(buffer.get(), static_cast<std::int32_t>(size), in);
    }
    return nullptr;
  };
  bool failed = false;
  for (const ListLine& line : model.lines) {
    char* got = next();
    if (line.need >= fault) {
      FUZZ_CHECK(got == nullptr);
      failed = true;
      break;
    }
    FUZZ_CHECK(got == buffer.get());
    const std::string bytes = line.bytes.substr(0, size - 1);
    check_buffer(got, size, reader == Reader::line_token ? token_of(bytes) : bytes, text_mode);
    if (reader == Reader::member_list) FUZZ_CHECK(run.line_count == line.number);
    FUZZ_CHECK(!in.read_error());
  }
  if (!failed) {
    FUZZ_CHECK(next() == nullptr);
    failed = model.end_need >= fault;
    if (reader == Reader::member_list && !failed) {
      FUZZ_CHECK(run.line_count == model.physical_lines + 1);
    }
    if (!failed) {
      const platform::File::LineEnds& ends = in.line_ends();
      FUZZ_CHECK(ends.line_feeds == model.line_feeds);
      FUZZ_CHECK(ends.lone_carriage_returns == model.lone_crs);
      FUZZ_CHECK(ends.first_lone_cr_line == model.first_lone_cr_line);
    }
  }
  platform::clear_faults();
  FUZZ_CHECK(in.read_error() == failed);
  // The end stays the end, and a failed stream stays failed.
  FUZZ_CHECK(next() == nullptr);
  FUZZ_CHECK(in.read_error() == failed);
}

// Sizes below 2 hold no line: null at once, and the stream is not touched.
void check_small_sizes(const std::string& path, bool text_mode, const ListModel& model) {
  platform::File in = platform::File::open(path.c_str(), text_mode ? "r" : "rb");
  FUZZ_CHECK(in.is_open());
  char one[1] = {'x'};
  FUZZ_CHECK(next_nonblank_line(one, 1, in) == nullptr);
  FUZZ_CHECK(one[0] == '\0');
  FUZZ_CHECK(next_line_token(one, 0, in) == nullptr);
  FUZZ_CHECK(next_nonblank_line(one, -7, in) == nullptr);
  if (model.lines.empty()) return;
  const std::string first = model.lines.front().delivered();
  const std::size_t size = first.size() + 1;
  const auto buffer = std::make_unique<char[]>(size + 1);
  FUZZ_CHECK(next_nonblank_line(buffer.get(), static_cast<std::int32_t>(size + 1), in) ==
             buffer.get());
  FUZZ_CHECK(std::memcmp(buffer.get(), first.data(), size - 1) == 0);
}

std::size_t take_size(InputReader& in) {
  const std::uint8_t b = in.byte();
  if (b < 250) return 2 + b;
  return 2 + in.u16() % 32766;
}

}  // namespace
}  // namespace zeph::fuzz

// Started as the superuser, the scratch work runs as an ordinary user.
ZEPH_FUZZ_INITIALIZE_UNPRIVILEGED()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph::fuzz;
  static ScratchDir dir;
  static const std::string path = dir.file("lines.txt");

  InputReader in(data, size);
  const std::uint8_t flags = in.byte();
  const bool text_mode = (flags & 1) != 0;
  static constexpr std::size_t kBlockSizes[] = {0, 16, 17, 31, 64, 255, 256, 4097};
  zeph::platform::set_text_block_size(kBlockSizes[(flags >> 2) & 7]);
  const std::size_t buffer_size = take_size(in);
  const std::uint32_t fault_choice = (flags & 2) != 0 ? in.u32() : 0;
  const std::string stream = in.rest();
  write_file(path, stream);

  const ListModel model = model_list(stream, text_mode);
  const std::size_t fault = (flags & 2) != 0 ? fault_choice % (model.end_need + 1) : kNoFault;
  run_reader(Reader::member_list, path, text_mode, buffer_size, model, fault);
  run_reader(Reader::nonblank_line, path, text_mode, buffer_size, model, fault);
  run_reader(Reader::line_token, path, text_mode, buffer_size, model, fault);
  check_small_sizes(path, text_mode, model);
  return 0;
}
