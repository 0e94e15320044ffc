/*
 * Derives every line of a member from one 64-bit hash of its index: make_member_block shifts and
 * reduces that value to pick table entries and numbers, and format turns them into text.
 * write_member_list builds one block at a time and writes it before the next, so memory does not
 * grow with the count. No random state is kept between calls, so blocks can be made in any order.
 */
#include "bench/member_list.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace zeph::bench {
namespace {

// Shift-JIS pieces. Each is its own literal: a hex escape followed by a digit
// in the same literal would swallow the digit.
constexpr std::array<const char*, 8> kFamilyKanji = {
    "\x8e\x52\x93\x63",  // 山田
    "\x97\xe9\x96\xd8",  // 鈴木
    "\x8d\xb2\x93\xa1",  // 佐藤
    "\x8d\x82\x8b\xb4",  // 高橋
    "\x93\x63\x92\x86",  // 田中
    "\x88\xc9\x93\xa1",  // 伊藤
    "\x93\x6e\x95\xd3",  // 渡辺
    "\x92\x86\x91\xba",  // 中村
};
// Entry i is the reading of kFamilyKanji[i]; one index picks from both tables, so reorder or
// extend them together. The voiced mark is a byte of its own (0xDE).
constexpr std::array<const char*, 8> kFamilyKana = {
    "\xd4\xcf\xc0\xde",      // ﾔﾏﾀﾞ
    "\xbd\xbd\xde\xb7",      // ｽｽﾞｷ
    "\xbb\xc4\xb3",          // ｻﾄｳ
    "\xc0\xb6\xca\xbc",      // ﾀｶﾊｼ
    "\xc0\xc5\xb6",          // ﾀﾅｶ
    "\xb2\xc4\xb3",          // ｲﾄｳ
    "\xdc\xc0\xc5\xcd\xde",  // ﾜﾀﾅﾍﾞ
    "\xc5\xb6\xd1\xd7",      // ﾅｶﾑﾗ
};
constexpr std::array<const char*, 6> kGivenKanji = {
    "\x91\xbe\x98\x59",  // 太郎
    "\x89\xd4\x8e\x71",  // 花子
    "\x8c\x92\x93\xf1",  // 健二
    "\x94\xfc\x8d\xe7",  // 美咲
    "\xe3\xc4\x91\xbe",  // 翔太
    "\x97\x52\x94\xfc",  // 由美
};
// Paired by index with kGivenKanji, like the family names.
constexpr std::array<const char*, 6> kGivenKana = {
    "\xc0\xdb\xb3",      // ﾀﾛｳ
    "\xca\xc5\xba",      // ﾊﾅｺ
    "\xb9\xdd\xbc\xde",  // ｹﾝｼﾞ
    "\xd0\xbb\xb7",      // ﾐｻｷ
    "\xbc\xae\xb3\xc0",  // ｼｮｳﾀ
    "\xd5\xd0",          // ﾕﾐ
};
constexpr std::array<const char*, 6> kCities = {
    "\x93\x8c\x8b\x9e\x93\x73\x90\xe7\x91\xe3\x93\x63\x8b\xe6",          // 東京都千代田区
    "\x91\xe5\x8d\xe3\x95\x7b\x91\xe5\x8d\xe3\x8e\x73\x96\x6b\x8b\xe6",  // 大阪府大阪市北区
    "\x96\x6b\x8a\x43\x93\xb9\x8e\x44\x96\x79\x8e\x73\x92\x86\x89\x9b\x8b\xe6",  // 北海道札幌市中央区
    "\x88\xa4\x92\x6d\x8c\xa7\x96\xbc\x8c\xc3\x89\xae\x8e\x73\x92\x86\x8b\xe6",  // 愛知県名古屋市中区
    "\x95\x9f\x89\xaa\x8c\xa7\x95\x9f\x89\xaa\x8e\x73\x94\x8e\x91\xbd\x8b\xe6",  // 福岡県福岡市博多区
    "\x90\x5f\x93\xde\x90\xec\x8c\xa7\x89\xa1\x95\x6c\x8e\x73\x90\xbc\x8b\xe6",  // 神奈川県横浜市西区
};
constexpr const char* kOmotesando = "\x95\x5c\x8e\x51\x93\xb9";  // 表参道 (0x5C trail byte)
constexpr const char* kChome = "\x92\x9a\x96\xda";               // 丁目
constexpr const char* kHanako = "\x82\xcd\x82\xc8\x82\xb1";      // はなこ
constexpr const char* kKenji = "\x82\xaf\x82\xf1\x82\xb6";       // けんじ

// A well-mixed 64-bit value of the index (splitmix64 finaliser), so every
// block is independent of the others.
std::uint64_t mix(std::uint64_t x) {
  // Without this addition index 0 would hash to 0, since the shifts and multiplications below keep
  // zero.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

template <class... Args>
std::string format(const char* fmt, Args... args) {
  char buffer[128];
  // The arguments must match `fmt` exactly, hence the casts to int at the callers that pass parts
  // of the hash.
  const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
  if (n < 0) return std::string();
  // snprintf returns the length it wanted, not what it stored: for 200 wanted bytes, 127 are kept.
  return std::string(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Handles: mostly ASCII, some with kana, now and then longer than 18 bytes.
std::string make_handle(std::int32_t index, std::uint64_t r) {
  switch (r % 16) {
    case 0:
      return format("%s%d", kHanako, index);
    case 1:
      return format("%s_%d", kKenji, index);
    case 2:
      // 34 bytes long. The first 18, "member-with-a-long", are the same for every index, so
      // handles cut there no longer differ.
      return format("member-with-a-long-handle-%08d", index);
    default:
      return format("user%06d", index);
  }
}

std::string make_password(std::uint64_t r) {
  static constexpr char kChars[] = "abcdefghijkmnopqrstuvwxyz0123456789-&";
  // 6 to 12 characters, fixed before the loop changes r.
  const std::size_t length = 6 + (r % 7);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    r = mix(r);
    // The - 1 leaves out the literal's zero byte, which would end the line early in fputs.
    text.push_back(kChars[r % (sizeof kChars - 1)]);
  }
  return text;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

MemberBlock make_member_block(std::int32_t index) {
  const std::uint64_t r = mix(static_cast<std::uint64_t>(index));
  const std::size_t family = r % kFamilyKanji.size();
  const std::size_t given = (r >> 8) % kGivenKanji.size();
  const std::size_t city = (r >> 16) % kCities.size();
  MemberBlock block;
  // Numbers start at 1 while handles carry the index itself: index 0 gives "#1" and, in the
  // default form, "user000000".
  block.hash_line = format("#%d", index + 1);
  block.handle = make_handle(index, r >> 24);
  block.name_kanji = std::string(kFamilyKanji[family]) + kGivenKanji[given];
  block.name_kana = std::string(kFamilyKana[family]) + kGivenKana[given];
  block.address =
      std::string(kCities[city]) + ((r >> 28) % 5 == 0 ? kOmotesando : "") +
      format("%d", static_cast<int>(1 + (r >> 32) % 9)) + kChome +
      format("%d-%d", static_cast<int>(1 + (r >> 36) % 30), static_cast<int>(1 + (r >> 40) % 20));
  block.phone = format("0%d-%04d-%04d", static_cast<int>(1 + (r >> 44) % 99),
                       static_cast<int>((r >> 20) % 10000), static_cast<int>((r >> 4) % 10000));
  // Years run from 1940 to 2009; days stop at 28, so the date exists in every month.
  block.birthday =
      format("%04d/%02d/%02d", static_cast<int>(1940 + (r >> 48) % 70),
             static_cast<int>(1 + (r >> 52) % 12), static_cast<int>(1 + (r >> 56) % 28));
  block.password = make_password(r);
  return block;
}

bool write_member_list(const std::string& path, std::int32_t count) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    const MemberBlock b = make_member_block(i);
    // This order is the line order of the file.
    for (const std::string* line : {&b.hash_line, &b.handle, &b.name_kanji, &b.name_kana,
                                    &b.address, &b.phone, &b.birthday, &b.password}) {
      std::fputs(line->c_str(), file.get());
      std::fputs("\r\n", file.get());
    }
    std::fputs("\r\n", file.get());
  }
  // The error flag stays set once a write fails, so one check after the loop covers them all; it
  // must come before the stream is closed.
  const bool written = std::ferror(file.get()) == 0;
  // Closing flushes the last buffered bytes and can itself fail. It stands first so that it runs
  // even after a write error, and release() keeps FileCloser from closing twice.
  return std::fclose(file.release()) == 0 && written;
}

}  // namespace zeph::bench
