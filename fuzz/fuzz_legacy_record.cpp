// convert_legacy_record over arbitrary record images of the older layout.
//
// The source lies at the very end of a heap block of exactly its size, so a
// read past the image is an address-sanitizer report. Each of the eight text
// fields must arrive as its bytes up to the first zero byte, cut at the
// field's width, and zero-filled to the end of the destination field; the
// time stamp and the 256 words arrive bit for bit; every other byte of the
// destination keeps its value. The byte at each source text's last position
// is never read: flipping all of them changes nothing in the result.
//
// Input: a selector byte (bit 0 set: the destination is a freshly reset
// Member's record, so its reserved areas must stay zero; clear: it is filled
// with the fill byte), the fill byte, then the image (cut or zero-padded to
// its size).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "zeph/member/legacy_record.h"
#include "zeph/member/member_record.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kImage = sizeof(LegacyMemberRecord);

// A text field of the older layout and where it lands.
struct FieldMove {
  std::size_t from;
  std::size_t to;
  std::size_t width;  // the field holds width + 1 bytes
};

// Written from the layout table, not from the struct, so a wrong member
// offset in either layout shows.
constexpr FieldMove kTextFields[] = {
    {1, 4, 18},    {20, 23, 18},   {39, 77, 18},   {58, 96, 18},
    {77, 115, 64}, {142, 180, 18}, {161, 199, 64}, {226, 264, 10},
};
constexpr std::size_t kStampFrom = 237, kStampTo = 275;
constexpr std::size_t kWordsFrom = 241, kWordsTo = 289, kWordsBytes = 512;

// The destination expected from `before` and the image `src`.
MemberRecord expected_record(const MemberRecord& before, const std::uint8_t* src) {
  MemberRecord out = before;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&out);
  for (const FieldMove& f : kTextFields) {
    std::size_t n = 0;
    while (n < f.width && src[f.from + n] != 0) ++n;
    std::memcpy(bytes + f.to, src + f.from, n);
    std::memset(bytes + f.to + n, 0, f.width + 1 - n);
  }
  std::memcpy(bytes + kStampTo, src + kStampFrom, 4);
  std::memcpy(bytes + kWordsTo, src + kWordsFrom, kWordsBytes);
  return out;
}

// The image in a heap block of exactly its size.
std::unique_ptr<std::uint8_t[]> image_block(const std::uint8_t* data, std::size_t size) {
  auto block = std::make_unique<std::uint8_t[]>(kImage);
  std::memset(block.get(), 0, kImage);
  std::memcpy(block.get(), data, std::min(size, kImage));
  return block;
}

MemberRecord converted(const MemberRecord& before, const std::uint8_t* image) {
  MemberRecord dest = before;
  convert_legacy_record(dest, *reinterpret_cast<const LegacyMemberRecord*>(image));
  return dest;
}

bool same(const MemberRecord& a, const MemberRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool all_zero(const std::uint8_t* bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; });
}

void check_fresh_record(const MemberRecord& r, const Member& fresh) {
  FUZZ_CHECK(r.record_no.get() == -2);
  FUZZ_CHECK(r.level.get() == 1);
  FUZZ_CHECK(r.encoded == 0);
  FUZZ_CHECK(r.last_access_at.get() == fresh.record.last_access_at.get());
  FUZZ_CHECK(r.aux_stamp.get() == fresh.record.aux_stamp.get());
  FUZZ_CHECK(all_zero(r.reserved_1005, sizeof r.reserved_1005));
  FUZZ_CHECK(all_zero(r.reserved_1015, sizeof r.reserved_1015));
  FUZZ_CHECK(all_zero(r.reserved_1072, sizeof r.reserved_1072));
  FUZZ_CHECK(all_zero(r.reserved_1081, sizeof r.reserved_1081));
}

}  // namespace
}  // namespace zeph::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph;
  using namespace zeph::fuzz;
  InputReader in(data, size);
  const std::uint8_t selector = in.byte();
  const std::uint8_t fill = in.byte();
  const std::size_t skipped = std::min<std::size_t>(size, 2);
  const auto image = image_block(data + skipped, size - skipped);

  static Member fresh;  // never attached: no member file is configured
  MemberRecord before;
  if ((selector & 1) != 0) {
    reset(fresh, nullptr);
    before = fresh.record;
  } else {
    std::memset(&before, fill, sizeof before);
  }

  const MemberRecord result = converted(before, image.get());
  FUZZ_CHECK(same(result, expected_record(before, image.get())));
  if ((selector & 1) != 0) check_fresh_record(result, fresh);

  // The last byte of every source text is not read.
  auto flipped = image_block(image.get(), kImage);
  for (const FieldMove& f : kTextFields) flipped[f.from + f.width] ^= 0xFF;
  FUZZ_CHECK(same(converted(before, flipped.get()), result));
  return 0;
}
