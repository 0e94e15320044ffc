// Test helper: sets the process's umask for a scope and puts the old one
// back however the scope ends (an ASSERT that returns early included).
#pragma once

#include <sys/stat.h>

namespace zeph::testing {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace zeph::testing
