// BoundedString: a heap-held text of 0 to 255 bytes. Its buffer always holds
// exactly length + 1 bytes and ends in a zero byte; longer texts are cut
// byte by byte, lengths outside 0-255 are clamped. A null text is the empty
// text everywhere.
//
// Every text argument may also point into the string's own buffer: the new
// buffer is filled before the old one is released.
//
// Running out of memory: when a new buffer cannot be allocated, `resize`,
// `assign`, the constructors and assignment leave the empty string (length 0,
// `text()` is "", held in a one-byte buffer inside the object), and `append`
// leaves the string as it was. `text()` never returns null, and no operation
// ever writes outside the buffer. The `create` factories return null instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zeph/platform/export.h"

namespace zeph {

class ZEPH_API BoundedString {
 public:
  static constexpr std::int16_t kMaxLength = 255;

  // The empty string.
  BoundedString();
  // `assign` of `text`.
  explicit BoundedString(const char* text);
  // Same length, same text up to its first zero byte, zero bytes behind.
  BoundedString(const BoundedString& other);
  BoundedString& operator=(const BoundedString& other);
  ~BoundedString() = default;

  // Heap construction: null when memory runs out, for the object or for its
  // buffer.
  [[nodiscard]] static std::unique_ptr<BoundedString> create(const char* text);
  [[nodiscard]] static std::unique_ptr<BoundedString> create(const BoundedString& other);

  // New length n (clamped to 0-255) and a new all-zero buffer.
  void resize(std::int16_t n);
  // `resize` to the text's length, then `copy_in` of the text.
  void assign(const char* text);
  // Copies the text into the buffer without changing the length: at most
  // `length()` bytes, zero-filled behind.
  void copy_in(const char* text);
  // Puts the text behind the present contents, cut at 255 bytes in all.
  void append(const char* text);
  // Writes exactly length + 1 bytes: the contents, zero-filled, a zero byte.
  void copy_out(char* destination) const;
  // Like copy_out, but space-filled behind the text's zero byte; that zero
  // byte itself stays in front of the spaces.
  void copy_out_spaced(char* destination) const;

  // The buffer as a zero-terminated text; never null.
  const char* text() const { return heap_ ? heap_.get() : fallback_; }
  std::int16_t length() const { return length_; }

 private:
  char* data() { return heap_ ? heap_.get() : fallback_; }
  // Installs a new buffer of n + 1 bytes holding `head` (head_size bytes),
  // then `tail` (tail_size bytes), zero-filled; the old buffer is released
  // only afterwards. False, with the string unchanged, when memory runs out.
  bool replace(std::size_t n, const char* head, std::size_t head_size, const char* tail,
               std::size_t tail_size);
  // Drops the buffer and leaves the empty string.
  void clear();

  std::int16_t length_ = 0;
  std::unique_ptr<char[]> heap_;
  // The empty string's buffer when no heap block could be had; always zero.
  char fallback_[1] = {};
};

}  // namespace zeph
