// BoundedString when memory runs out. This file replaces the global
// allocation functions of the text test program, so that the n-th next
// nothrow allocation can be made to fail; every other allocation behaves as
// usual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "testing/bytes.h"
#include "zeph/text/bounded_string.h"

namespace {

int nothrow_countdown = 0;  // 0: no failure armed

bool nothrow_fails_now() {
  return nothrow_countdown > 0 && --nothrow_countdown == 0;
}

void* allocate(std::size_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
  return allocate_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return nothrow_fails_now() ? nullptr : allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return nothrow_fails_now() ? nullptr : allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace zeph {
namespace {

using zeph::testing::bytes_of;

class BoundedStringOutOfMemory : public ::testing::Test {
 protected:
  // The n-th next nothrow allocation fails.
  static void fail_allocation(int n) { nothrow_countdown = n; }
  void TearDown() override { nothrow_countdown = 0; }
};

TEST_F(BoundedStringOutOfMemory, LengthChangesLeaveTheEmptyString) {
  fail_allocation(1);
  BoundedString fresh;
  EXPECT_EQ(bytes_of(fresh), std::string(1, '\0'));

  BoundedString resized("ABC");
  fail_allocation(1);
  resized.resize(10);
  EXPECT_EQ(resized.length(), 0);
  EXPECT_EQ(bytes_of(resized), std::string(1, '\0'));
  resized.copy_in("XYZ");  // length 0: nothing may land anywhere
  EXPECT_EQ(bytes_of(resized), std::string(1, '\0'));

  BoundedString assigned("ABC");
  fail_allocation(1);
  assigned.assign("LONGER TEXT");
  EXPECT_EQ(bytes_of(assigned), std::string(1, '\0'));

  const BoundedString source("SOURCE");
  fail_allocation(1);
  const BoundedString copy(source);
  EXPECT_EQ(bytes_of(copy), std::string(1, '\0'));

  // Memory is back: the string works as before.
  assigned.assign("AGAIN");
  EXPECT_EQ(bytes_of(assigned), std::string("AGAIN\0", 6));
}

TEST_F(BoundedStringOutOfMemory, AppendKeepsTheOldContents) {
  BoundedString s("AB");
  fail_allocation(1);
  s.append("CD");
  EXPECT_EQ(bytes_of(s), std::string("AB\0", 3));
}

TEST_F(BoundedStringOutOfMemory, FactoriesReturnNull) {
  const BoundedString source("SOURCE");
  for (int n : {1, 2}) {  // the object, then its buffer
    fail_allocation(n);
    EXPECT_EQ(BoundedString::create("TEXT"), nullptr) << n;
    fail_allocation(n);
    EXPECT_EQ(BoundedString::create(source), nullptr) << n;
  }
  fail_allocation(3);
  EXPECT_NE(BoundedString::create("TEXT"), nullptr);
}

}  // namespace
}  // namespace zeph
