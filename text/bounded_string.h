// BoundedString: a heap-held text of 0 to 255 bytes. Its buffer always holds
// exactly length + 1 bytes and ends in a zero byte; longer texts are cut
// byte by byte, lengths outside 0-255 are clamped. A null text is the empty
// text everywhere.
#pragma once

#include <cstdint>
#include <memory>

namespace zeph {

class BoundedString {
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

  // Heap construction: null when memory runs out.
  static std::unique_ptr<BoundedString> create(const char* text);
  static std::unique_ptr<BoundedString> create(const BoundedString& other);

  // New length n (clamped to 0-255) and a new all-zero buffer.
  void resize(std::int16_t n);
  // `resize` to the text's length, then `copy_in` of the text.
  void assign(const char* text);
  // Copies the text into the buffer without changing the length.
  void copy_in(const char* text);
  // Puts the text behind the present contents, cut at 255 bytes in all.
  void append(const char* text);
  // Writes exactly length + 1 bytes: the contents, zero-filled, a zero byte.
  void copy_out(char* destination) const;
  // Like copy_out, but space-filled behind the text's zero byte.
  void copy_out_spaced(char* destination) const;

  const char* text() const { return buffer_.get(); }
  std::int16_t length() const { return length_; }

 private:
  std::int16_t length_ = 0;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace zeph
