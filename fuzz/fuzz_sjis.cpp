// The Shift-JIS text routines on arbitrary bytes: to_half_width, copy_upper,
// copy_lower (plain, in place and span forms), fold_char at every position,
// contains_text and char_index. Every text is an exact-size heap copy, so a
// read past its zero byte or a write past the destination is caught. The
// half-width forms come from a model of the code charts of its own (never the
// library's table), checked against half_width_code for every code once; a
// span form must write exactly the longest prefix of whole characters that
// fits.
//
// Input: a byte that picks the span size, a byte for char_index, then the
// text, a zero byte, and the pattern.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zeph/util/sjis.h"
#include "zeph/util/text_scan.h"

namespace zeph::fuzz {
namespace {

using Copy = char* (*)(char*, const char*);
using SpanCopy = char* (*)(std::span<char>, const char*);

bool lead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool trail(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
unsigned char byte_at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

std::unique_ptr<char[]> heap_copy(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The half-width form of one double-byte code, or the code itself, worked out
// from the code charts rather than taken from the library's table: the row of
// full-width katakana and the half-width katakana are spelled by their
// sounds, and a voiced or small kana is matched to its plain sound by name.
class HalfWidthModel {
 public:
  HalfWidthModel() {
    add_run(0x824F, '0', 10);
    add_run(0x8260, 'A', 26);
    add_run(0x8281, 'a', 26);
    // The symbols of 0x20-0x7E and the marks, one pair per entry.
    static constexpr std::pair<std::uint16_t, std::uint8_t> kPairs[] = {
        {0x8140, ' '},  {0x8149, '!'},  {0x8168, '"'},  {0x8194, '#'},  {0x8190, '$'},
        {0x8193, '%'},  {0x8195, '&'},  {0x8166, '\''}, {0x8169, '('},  {0x816A, ')'},
        {0x8196, '*'},  {0x817B, '+'},  {0x8143, ','},  {0x817C, '-'},  {0x8144, '.'},
        {0x815E, '/'},  {0x8146, ':'},  {0x8147, ';'},  {0x8183, '<'},  {0x8181, '='},
        {0x8184, '>'},  {0x8148, '?'},  {0x8197, '@'},  {0x816D, '['},  {0x818F, '\\'},
        {0x816E, ']'},  {0x814F, '^'},  {0x8151, '_'},  {0x8165, '`'},  {0x816F, '{'},
        {0x8162, '|'},  {0x8170, '}'},  {0x8150, '~'},  {0x8142, 0xA1}, {0x8175, 0xA2},
        {0x8176, 0xA3}, {0x8141, 0xA4}, {0x8145, 0xA5}, {0x815B, 0xB0}, {0x814A, 0xDE},
        {0x814B, 0xDF},
    };
    for (const auto& [full, half] : kPairs) table_[full] = half;
    add_katakana();
    // Hiragana of the same sound: the katakana row moved down, around the
    // hole at 0x837F.
    for (std::uint16_t h = 0x829F; h <= 0x82F1; ++h) {
      const std::uint16_t katakana = h <= 0x82DD ? h + 0xA1 : h + 0xA2;
      table_[h] = table_.at(katakana);
    }
  }

  std::uint16_t operator()(std::uint16_t code) const {
    const auto it = table_.find(code);
    return it == table_.end() ? code : it->second;
  }

 private:
  void add_run(std::uint16_t first, char half, int count) {
    for (int i = 0; i < count; ++i) table_[first + i] = static_cast<std::uint8_t>(half + i);
  }

  // The plain sound a kana is written with in half-width: the voiced and
  // semi-voiced consonants lose their mark, the small and old kana that
  // have no half-width form of their own take the nearest plain one.
  static std::string plain_sound(std::string name) {
    static const std::map<std::string, std::string> kNearest = {
        {"xwa", "wa"}, {"wi", "i"}, {"we", "e"}, {"vu", "u"}, {"xka", "ka"}, {"xke", "ke"}};
    if (const auto it = kNearest.find(name); it != kNearest.end()) return it->second;
    static const std::map<char, char> kUnvoiced = {
        {'g', 'k'}, {'z', 's'}, {'d', 't'}, {'b', 'h'}, {'p', 'h'}};
    if (const auto it = kUnvoiced.find(name[0]); it != kUnvoiced.end()) name[0] = it->second;
    return name;
  }

  static std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      if (end > at) out.emplace_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  void add_katakana() {
    // The half-width katakana from 0xA6 on, in code order ("-" is the long
    // vowel mark, a leading x a small kana).
    const auto halves = words(
        "wo xa xi xu xe xo xya xyu xyo xtu - a i u e o ka ki ku ke ko sa si su se so "
        "ta ti tu te to na ni nu ne no ha hi hu he ho ma mi mu me mo ya yu yo "
        "ra ri ru re ro wa n");
    std::map<std::string, std::uint8_t> half_of;
    for (std::size_t i = 0; i < halves.size(); ++i) {
      half_of[halves[i]] = static_cast<std::uint8_t>(0xA6 + i);
    }
    FUZZ_CHECK(half_of.at("n") == 0xDD);
    // The full-width katakana from 0x8340 on, in code order; "#" is the code
    // 0x837F, which is no character.
    const auto fulls = words(
        "xa a xi i xu u xe e xo o ka ga ki gi ku gu ke ge ko go sa za si zi su zu se ze so zo "
        "ta da ti di xtu tu du te de to do na ni nu ne no "
        "ha ba pa hi bi pi hu bu pu he be pe ho bo po ma mi # mu me mo xya ya xyu yu xyo yo "
        "ra ri ru re ro xwa wa wi we wo n vu xka xke");
    FUZZ_CHECK(fulls.size() == 0x8396 - 0x8340 + 1);
    for (std::size_t i = 0; i < fulls.size(); ++i) {
      if (fulls[i] == "#") continue;
      table_[static_cast<std::uint16_t>(0x8340 + i)] = half_of.at(plain_sound(fulls[i]));
    }
  }

  std::map<std::uint16_t, std::uint8_t> table_;
};

const HalfWidthModel& half_width_model() {
  static const HalfWidthModel model;
  return model;
}

std::string model_half_width(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = byte_at(s, i);
    const unsigned char next = byte_at(s, i + 1);
    if (!lead(b) || next == 0) {
      out.push_back(static_cast<char>(b));
      i += 1;
      continue;
    }
    const auto code = static_cast<std::uint16_t>(b << 8 | next);
    const std::uint16_t half = trail(next) ? half_width_model()(code) : code;
    if (half != code) {
      out.push_back(static_cast<char>(half));
    } else {
      out.push_back(static_cast<char>(b));
      out.push_back(static_cast<char>(next));
    }
    i += 2;
  }
  return out;
}

std::string model_case(std::string_view s, bool to_upper) {
  std::string out(s);
  for (char& c : out) {
    if (to_upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!to_upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The longest prefix of `text` made of whole characters (a lead byte with
// its trail byte counts as one) that fits in `room` bytes.
std::size_t whole_prefix(std::string_view text, std::size_t room) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t width = lead(byte_at(text, i)) && trail(byte_at(text, i + 1)) ? 2 : 1;
    if (i + width > room) break;
    i += width;
  }
  return i;
}

// The plain form, in place, and the span form with a span of `span_size`.
void check_copy(Copy copy, SpanCopy span_copy, std::string_view text, const std::string& expected,
                std::size_t span_size) {
  FUZZ_CHECK(expected.size() <= text.size());

  auto source = heap_copy(text);
  auto dest = std::make_unique<char[]>(text.size() + 1);
  FUZZ_CHECK(copy(dest.get(), source.get()) == dest.get());
  FUZZ_CHECK(std::memcmp(dest.get(), expected.c_str(), expected.size() + 1) == 0);
  FUZZ_CHECK(std::memcmp(source.get(), text.data(), text.size()) == 0);

  FUZZ_CHECK(copy(source.get(), source.get()) == source.get());
  FUZZ_CHECK(std::memcmp(source.get(), expected.c_str(), expected.size() + 1) == 0);

  source = heap_copy(text);
  auto span = std::make_unique<char[]>(span_size);
  char* got = span_copy(std::span<char>(span.get(), span_size), source.get());
  FUZZ_CHECK(got == span.get());
  if (span_size == 0) return;
  const std::size_t n = strnlen(span.get(), span_size);
  // Exactly the whole characters that fit before the zero byte.
  FUZZ_CHECK(n == whole_prefix(expected, span_size - 1));
  FUZZ_CHECK(std::memcmp(span.get(), expected.data(), n) == 0);
}

std::int16_t model_fold(std::string_view s, std::size_t i) {
  const unsigned char b = byte_at(s, i);
  unsigned char result = b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
  if (lead(b)) {
    const unsigned char next = byte_at(s, i + 1);
    result = trail(next) ? static_cast<unsigned char>(
                               half_width_model()(static_cast<std::uint16_t>(b << 8 | next)) & 0xFF)
                         : b;
  }
  return static_cast<std::int8_t>(result);
}

std::int16_t model_contains(std::string_view text, std::string_view pattern) {
  for (std::size_t i = 0;;) {
    if (text.substr(i).starts_with(pattern)) return 1;
    if (i >= text.size()) return 0;
    i += lead(byte_at(text, i)) && byte_at(text, i + 1) != 0 ? 2 : 1;
  }
}

std::int16_t model_char_index(std::string_view text, int c) {
  const std::size_t at =
      std::string_view(text.data(), text.size() + 1).find(static_cast<char>(c & 0xFF));
  return at <= 32767 ? static_cast<std::int16_t>(at) : -1;
}

// Every one of the 65,536 codes converts as the model says.
bool check_code_table() {
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    const auto c = static_cast<std::uint16_t>(code);
    FUZZ_CHECK(half_width_code(c) == half_width_model()(c));
  }
  return true;
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  static const bool table_ok = check_code_table();
  FUZZ_CHECK(table_ok);

  InputReader in(data, size);
  const std::uint8_t span_pick = in.byte();
  const std::uint8_t index_char = in.byte();
  const std::string text = in.text_until(0);
  const std::string pattern = in.text_until(0);
  const std::size_t span_size = span_pick % (text.size() + 3);

  check_copy(to_half_width, to_half_width, text, model_half_width(text), span_size);
  check_copy(copy_upper, copy_upper, text, model_case(text, true), span_size);
  check_copy(copy_lower, copy_lower, text, model_case(text, false), span_size);

  const auto source = heap_copy(text);
  for (std::size_t i = 0; i <= text.size(); ++i) {
    FUZZ_CHECK(fold_char(source.get() + i) == model_fold(text, i));
  }
  const auto needle = heap_copy(pattern);
  FUZZ_CHECK(contains_text(source.get(), needle.get()) == model_contains(text, pattern));
  FUZZ_CHECK(contains_text(source.get(), nullptr) == 1);
  FUZZ_CHECK(contains_text(nullptr, needle.get()) == (pattern.empty() ? 1 : 0));
  FUZZ_CHECK(char_index(source.get(), index_char) == model_char_index(text, index_char));
  return 0;
}
