// Test helper: a member record as ID.DAT stores it, in bytes. The record mask
// is put on and taken off here, by the file format's own rule and not
// through the library's mask_record, so that a test of the library checks
// the bytes against the format rather than against the code under test;
// the fields a test looks at by offset are named, as the format lays them
// out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "zeph/format_constants.h"

namespace zeph::testing {

inline constexpr std::size_t kStoredRecordSize = 2048;
// The record mask covers bytes 0-1023 of an encoded record.
inline constexpr std::size_t kMaskedBytes = 1024;

// Where a field lies in the stored record, and its size in bytes.
struct StoredField {
  std::size_t offset;
  std::size_t size;
};

namespace stored {
inline constexpr StoredField kRecordNo{0, 4};
inline constexpr StoredField kHandle{4, 19};
inline constexpr StoredField kPassword{23, 19};
inline constexpr StoredField kNameKana{77, 19};
inline constexpr StoredField kNameKanji{96, 19};
inline constexpr StoredField kAddress{115, 65};
inline constexpr StoredField kPhone{180, 19};
inline constexpr StoredField kBirthday{264, 11};
inline constexpr StoredField kRegisteredAt{275, 4};
inline constexpr StoredField kLastAccessAt{279, 4};
inline constexpr StoredField kAuxStamp{283, 4};
inline constexpr StoredField kLevel{287, 2};
inline constexpr StoredField kAccessSets{801, 132};
inline constexpr StoredField kMemberSettings{1007, 8};
inline constexpr StoredField kSecondPassword{1053, 19};
inline constexpr StoredField kEncoded{1078, 1};  // 1: the first half is masked
inline constexpr StoredField kScrambleWordCopy{1079, 2};
}  // namespace stored

// XORs the masked bytes of the record image at `image` (`size` bytes of it
// there, 2048 for a whole one) with the record mask: puts the mask on a
// plain image, or takes it off a stored one.
inline void toggle_record_mask(void* image, std::size_t size = kStoredRecordSize) {
  auto* bytes = static_cast<unsigned char*>(image);
  for (std::size_t i = 0; i < std::min(size, kMaskedBytes); ++i) bytes[i] ^= format::kRecordMask;
}

// A plain record image as an encoded record stores it.
inline std::string masked(std::string image) {
  toggle_record_mask(image.data(), image.size());
  return image;
}
// A stored, encoded record image made plain.
inline std::string unmasked(std::string image) {
  return masked(std::move(image));
}

// Byte `offset` of an encoded record as stored, for the plain byte `plain`.
inline char stored_byte(std::size_t offset, char plain) {
  return offset < kMaskedBytes ? static_cast<char>(plain ^ format::kRecordMask) : plain;
}

}  // namespace zeph::testing
