// Synthetic member lists for the benchmarks: Shift-JIS blocks of eight lines
// with CR LF line ends, shaped like a real list (ASCII and kana handles,
// kanji names, half-width katakana readings, kanji addresses).
#pragma once

#include <cstdint>
#include <string>

namespace zeph::bench {

// The eight lines of member `index` (no line ends); the same index always
// gives the same lines.
struct MemberBlock {
  std::string hash_line;
  std::string handle;
  std::string name_kanji;
  std::string name_kana;
  std::string address;
  std::string phone;
  std::string birthday;
  std::string password;
};
MemberBlock make_member_block(std::int32_t index);

// Writes `count` blocks, each followed by an empty line, to `path`. False
// when the file could not be written completely.
bool write_member_list(const std::string& path, std::int32_t count);

}  // namespace zeph::bench
