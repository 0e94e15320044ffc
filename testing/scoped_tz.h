// Test helper: TZ set (or, given null, removed) for one scope, the former
// value (or its absence) restored afterwards.
#pragma once

#include "testing/scoped_env.h"

namespace zeph::testing {

class ScopedTz : public ScopedEnv {
 public:
  explicit ScopedTz(const char* tz) : ScopedEnv("TZ", tz) {}
};

}  // namespace zeph::testing
