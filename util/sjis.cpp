#include "zeph/util/sjis.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace zeph {
namespace {

struct HalfWidthPair {
  std::uint16_t full;
  std::uint8_t half;
};

// The space and the symbols of 0x20-0x7E.
constexpr HalfWidthPair kSymbols[] = {
    {0x8140, 0x20},  // 　
    {0x8149, 0x21},  // ！
    {0x8168, 0x22},  // ”
    {0x8194, 0x23},  // ＃
    {0x8190, 0x24},  // ＄
    {0x8193, 0x25},  // ％
    {0x8195, 0x26},  // ＆
    {0x8166, 0x27},  // ’
    {0x8169, 0x28},  // （
    {0x816A, 0x29},  // ）
    {0x8196, 0x2A},  // ＊
    {0x817B, 0x2B},  // ＋
    {0x8143, 0x2C},  // ，
    {0x817C, 0x2D},  // －
    {0x8144, 0x2E},  // ．
    {0x815E, 0x2F},  // ／
    {0x8146, 0x3A},  // ：
    {0x8147, 0x3B},  // ；
    {0x8183, 0x3C},  // ＜
    {0x8181, 0x3D},  // ＝
    {0x8184, 0x3E},  // ＞
    {0x8148, 0x3F},  // ？
    {0x8197, 0x40},  // ＠
    {0x816D, 0x5B},  // ［
    {0x818F, 0x5C},  // ￥
    {0x816E, 0x5D},  // ］
    {0x814F, 0x5E},  // ＾
    {0x8151, 0x5F},  // ＿
    {0x8165, 0x60},  // ‘
    {0x816F, 0x7B},  // ｛
    {0x8162, 0x7C},  // ｜
    {0x8170, 0x7D},  // ｝
    {0x8150, 0x7E},  // ￣
};

// Japanese punctuation and the sound marks.
constexpr HalfWidthPair kMarks[] = {
    {0x8142, 0xA1},  // 。
    {0x8175, 0xA2},  // 「
    {0x8176, 0xA3},  // 」
    {0x8141, 0xA4},  // 、
    {0x8145, 0xA5},  // ・
    {0x815B, 0xB0},  // ー
    {0x814A, 0xDE},  // ゛
    {0x814B, 0xDF},  // ゜
};

// Half-width forms of the katakana 0x8340-0x8396 in code order, 0x837F (no
// character) left out. Voiced and semi-voiced kana lose their mark; kana
// without a half-width form take the nearest one.
constexpr std::uint16_t kFirstKatakana = 0x8340;
constexpr std::uint16_t kLastKatakana = 0x8396;
constexpr std::uint16_t kNoCharacter = 0x837F;
constexpr std::uint8_t kKatakana[] = {
    0xA7, 0xB1, 0xA8, 0xB2, 0xA9, 0xB3, 0xAA, 0xB4, 0xAB, 0xB5,  // ァアィイゥウェエォオ
    0xB6, 0xB6, 0xB7, 0xB7, 0xB8, 0xB8, 0xB9, 0xB9, 0xBA, 0xBA,  // カガキギクグケゲコゴ
    0xBB, 0xBB, 0xBC, 0xBC, 0xBD, 0xBD, 0xBE, 0xBE, 0xBF, 0xBF,  // サザシジスズセゼソゾ
    0xC0, 0xC0, 0xC1, 0xC1, 0xAF, 0xC2, 0xC2, 0xC3, 0xC3, 0xC4, 0xC4,  // タダチヂッツヅテデトド
    0xC5, 0xC6, 0xC7, 0xC8, 0xC9,                                      // ナニヌネノ
    0xCA, 0xCA, 0xCA, 0xCB, 0xCB, 0xCB, 0xCC, 0xCC, 0xCC,  // ハバパヒビピフブプ
    0xCD, 0xCD, 0xCD, 0xCE, 0xCE, 0xCE,                    // ヘベペホボポ
    0xCF, 0xD0,                                            // マミ (0x837F skipped)
    0xD1, 0xD2, 0xD3,                                      // ムメモ
    0xAC, 0xD4, 0xAD, 0xD5, 0xAE, 0xD6,                    // ャヤュユョヨ
    0xD7, 0xD8, 0xD9, 0xDA, 0xDB,                          // ラリルレロ
    0xDC, 0xDC, 0xB2, 0xB4, 0xA6, 0xDD,                    // ヮワヰヱヲン
    0xB3, 0xB6, 0xB9,                                      // ヴヵヶ
};
static_assert(std::size(kKatakana) == kLastKatakana - kFirstKatakana);  // one code skipped

// Hiragana move onto the katakana of the same sound, stepping over 0x837F.
constexpr std::uint16_t kFirstHiragana = 0x829F;
constexpr std::uint16_t kLastHiraganaBeforeGap = 0x82DD;  // + 0xA1 = 0x837E
constexpr std::uint16_t kLastHiragana = 0x82F1;           // + 0xA2 = 0x8393

// Every code that converts has lead byte 0x81, 0x82 or 0x83: one table entry
// per code of those rows, 0 for a code that stays.
constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kLastLead = 0x83;
using HalfWidthTable = std::array<std::uint8_t, (kLastLead - kFirstLead + 1) * 256>;

constexpr std::size_t slot(std::uint16_t code) {
  return static_cast<std::size_t>((code >> 8) - kFirstLead) * 256 + (code & 0xFF);
}

constexpr HalfWidthTable build_half_width_table() {
  HalfWidthTable table{};
  for (const HalfWidthPair& p : kSymbols) table[slot(p.full)] = p.half;
  for (const HalfWidthPair& p : kMarks) table[slot(p.full)] = p.half;
  for (unsigned i = 0; i < 10; ++i) table[slot(0x824F + i)] = static_cast<std::uint8_t>('0' + i);
  for (unsigned i = 0; i < 26; ++i) {
    table[slot(0x8260 + i)] = static_cast<std::uint8_t>('A' + i);
    table[slot(0x8281 + i)] = static_cast<std::uint8_t>('a' + i);
  }
  std::uint16_t code = kFirstKatakana;
  for (std::uint8_t half : kKatakana) {
    if (code == kNoCharacter) ++code;
    table[slot(code++)] = half;
  }
  for (std::uint16_t h = kFirstHiragana; h <= kLastHiragana; ++h) {
    const std::uint16_t katakana = h + (h <= kLastHiraganaBeforeGap ? 0xA1 : 0xA2);
    table[slot(h)] = table[slot(katakana)];
  }
  return table;
}

constexpr HalfWidthTable kHalfWidth = build_half_width_table();

static_assert(kHalfWidth[slot(0x8340)] == 0xA7 && kHalfWidth[slot(0x8396)] == 0xB9);
static_assert(kHalfWidth[slot(kNoCharacter)] == 0 && kHalfWidth[slot(0x8397)] == 0);
static_assert(kHalfWidth[slot(0x82A9)] == 0xB6);  // か
static_assert(kHalfWidth[slot(0x82F1)] == 0xDD);  // ん

constexpr std::uint16_t lookup(std::uint16_t code) {
  const unsigned lead = code >> 8;
  if (lead < kFirstLead || lead > kLastLead) return code;
  const std::uint8_t half = kHalfWidth[slot(code)];
  return half != 0 ? half : code;
}

unsigned char byte_at(const char* p) {
  return static_cast<unsigned char>(*p);
}

// The length of the text, or 0 for a null one.
std::size_t length_of(const char* text) {
  return text == nullptr ? 0 : std::strlen(text);
}

// The common walk of the case copies: one byte in, one byte out, never ahead
// of the input, so that `dest` may be `source`. Every byte is converted, also
// the second byte of a double-byte character, but a span that runs out ends
// the text before a character it cannot hold whole.
template <class Convert>
char* copy_bytes(std::span<char> dest, const char* source, Convert convert) {
  if (dest.empty()) return dest.data();
  const std::size_t room = dest.size() - 1;  // bytes before the zero byte
  std::size_t i = 0;
  while (source != nullptr && source[i] != '\0') {
    const bool pair = is_lead_byte(byte_at(source + i)) && is_trail_byte(byte_at(source + i + 1));
    const std::size_t width = pair ? 2 : 1;
    if (i + width > room) break;
    for (std::size_t end = i + width; i < end; ++i) {
      dest[i] = static_cast<char>(convert(byte_at(source + i)));
    }
  }
  dest[i] = '\0';
  return dest.data();
}

unsigned char upper(unsigned char b) {
  return b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b;
}
unsigned char lower(unsigned char b) {
  return b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b;
}

}  // namespace

std::uint16_t half_width_code(std::uint16_t code) {
  return lookup(code);
}

std::int16_t fold_char(const char* p) {
  if (p == nullptr) return 0;
  const unsigned char first = byte_at(p);
  unsigned char result = lower(first);
  if (is_lead_byte(first)) {
    const unsigned char second = byte_at(p + 1);
    result = is_trail_byte(second) ? static_cast<unsigned char>(lookup(first << 8 | second) & 0xFF)
                                   : first;
  }
  return static_cast<std::int16_t>(static_cast<std::int8_t>(result));
}

char* to_half_width(std::span<char> dest, const char* source) {
  if (dest.empty()) return dest.data();
  std::size_t in = 0;
  std::size_t out = 0;
  const std::size_t room = dest.size() - 1;  // bytes before the zero byte
  while (source != nullptr && source[in] != '\0') {
    const unsigned char first = byte_at(source + in);
    const unsigned char next = is_lead_byte(first) ? byte_at(source + in + 1) : 0;
    // A lead byte without its trail byte is a character of its own: copied
    // alone, so a cut never drops it together with the byte behind it.
    const unsigned char second = is_trail_byte(next) ? next : 0;
    if (second == 0) {  // a single byte, also a lead byte before the end
      if (out + 1 > room) break;
      dest[out++] = static_cast<char>(first);
      in += 1;
      continue;
    }
    const std::uint16_t code = static_cast<std::uint16_t>(first << 8 | second);
    const std::uint16_t half = lookup(code);
    if (half != code) {
      if (out + 1 > room) break;
      dest[out++] = static_cast<char>(half);
    } else {
      if (out + 2 > room) break;
      dest[out++] = static_cast<char>(first);
      dest[out++] = static_cast<char>(second);
    }
    in += 2;
  }
  dest[out] = '\0';
  return dest.data();
}

char* to_half_width(char* dest, const char* source) {
  if (dest == nullptr) return nullptr;
  return to_half_width(std::span<char>(dest, length_of(source) + 1), source);
}

char* copy_upper(std::span<char> dest, const char* source) {
  return copy_bytes(dest, source, upper);
}
char* copy_lower(std::span<char> dest, const char* source) {
  return copy_bytes(dest, source, lower);
}

char* copy_upper(char* dest, const char* source) {
  if (dest == nullptr) return nullptr;
  return copy_upper(std::span<char>(dest, length_of(source) + 1), source);
}

char* copy_lower(char* dest, const char* source) {
  if (dest == nullptr) return nullptr;
  return copy_lower(std::span<char>(dest, length_of(source) + 1), source);
}

}  // namespace zeph
