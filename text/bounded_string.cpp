/*
 * Puts new contents in place through replace, which fills a fresh zeroed buffer before it lets the
 * old one go, so a source may point into the string itself and a failed allocation changes nothing
 * by itself. The callers decide what failure means: assignment falls back to the empty string,
 * append keeps what was there, create returns null. copy_in and the two copy_out methods allocate
 * nothing and work within the present length.
 */
#include "zeph/text/bounded_string.h"

#include <cstring>
#include <new>
#include <utility>

#include "zeph/text/bounded_length.h"

namespace zeph {
namespace {

constexpr std::size_t kMax = BoundedString::kMaxLength;

std::size_t clamp_length(std::int16_t n) {
  // The sign is tested first because the cast would turn -5 into a huge size; -5 gives 0, 300
  // gives 255.
  if (n < 0) return 0;
  return static_cast<std::size_t>(n) > kMax ? kMax : static_cast<std::size_t>(n);
}

}  // namespace

BoundedString::BoundedString() {
  replace(0, nullptr, 0, nullptr, 0);
}

BoundedString::BoundedString(const char* text) {
  assign(text);
}

BoundedString::BoundedString(const BoundedString& other) {
  *this = other;
}

BoundedString& BoundedString::operator=(const BoundedString& other) {
  // The other's buffer may be ours: it stays alive until the copy is in place.
  const auto n = static_cast<std::size_t>(other.length_);
  const std::size_t t = bounded_length(other.text(), n);
  if (!replace(n, other.text(), t, nullptr, 0)) clear();
  return *this;
}

std::unique_ptr<BoundedString> BoundedString::create(const char* text) {
  std::unique_ptr<BoundedString> s(new (std::nothrow) BoundedString(text));
  // Even the empty text owns one byte, so an object without a buffer means that the inner
  // allocation failed.
  if (s && !s->heap_) return nullptr;
  return s;
}

std::unique_ptr<BoundedString> BoundedString::create(const BoundedString& other) {
  std::unique_ptr<BoundedString> s(new (std::nothrow) BoundedString(other));
  if (s && !s->heap_) return nullptr;
  return s;
}

void BoundedString::resize(std::int16_t n) {
  clear();  // the old text is gone anyway; free it before asking for more
  replace(clamp_length(n), nullptr, 0, nullptr, 0);
}

void BoundedString::assign(const char* text) {
  const std::size_t t = bounded_length(text, kMax);
  if (!replace(t, text, t, nullptr, 0)) clear();
}

void BoundedString::copy_in(const char* text) {
  const auto n = static_cast<std::size_t>(length_);
  const std::size_t t = bounded_length(text, n);
  char* d = data();
  if (t > 0) std::memmove(d, text, t);  // `text` may lie inside our buffer
  std::memset(d + t, 0, n - t);
  d[n] = '\0';
}

void BoundedString::append(const char* text) {
  const auto n = static_cast<std::size_t>(length_);
  // At length 250 at most 5 more bytes are taken; at 255 the limit is 0 and the call ends early.
  const std::size_t t = bounded_length(text, kMax - n);
  if (t == 0) return;
  replace(n + t, this->text(), n, text, t);  // `text` may lie inside our buffer
}

void BoundedString::copy_out(char* destination) const {
  if (destination == nullptr) return;
  const auto n = static_cast<std::size_t>(length_);
  const std::size_t t = bounded_length(text(), n);
  std::memmove(destination, text(), t);
  std::memset(destination + t, 0, n - t);
  destination[n] = '\0';
}

void BoundedString::copy_out_spaced(char* destination) const {
  if (destination == nullptr) return;
  const auto n = static_cast<std::size_t>(length_);
  const std::size_t t = bounded_length(text(), n);
  std::memmove(destination, text(), t);
  // Length 5 holding "AB" gives A, B, zero, two spaces, zero. When the text fills the length there
  // is no inner zero byte, and n - t - 1 would wrap around.
  if (t < n) {
    destination[t] = '\0';
    std::memset(destination + t + 1, ' ', n - t - 1);
  }
  destination[n] = '\0';
}

bool BoundedString::replace(std::size_t n, const char* head, std::size_t head_size,
                            const char* tail, std::size_t tail_size) {
  // The () zeroes all n + 1 bytes, which supplies the final zero byte and the fill behind head and
  // tail.
  std::unique_ptr<char[]> fresh(new (std::nothrow) char[n + 1]());
  if (!fresh) return false;
  if (head_size > 0) std::memcpy(fresh.get(), head, head_size);
  if (tail_size > 0) std::memcpy(fresh.get() + head_size, tail, tail_size);
  heap_ = std::move(fresh);
  length_ = static_cast<std::int16_t>(n);
  return true;
}

void BoundedString::clear() {
  heap_.reset();
  length_ = 0;
}

}  // namespace zeph
