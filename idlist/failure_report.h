// idlist's failure lines on standard error, and the last check of its
// output.
#pragma once

#include <cerrno>
#include <cstdio>

#include "idlist/idlist.h"
#include "zeph/platform/failure.h"
#include "zeph/util/output_check.h"

namespace zeph::idlist {

// "idlist: PATH: reason" on `err`, as the library noted the failure: the C
// library's text in the C locale, or the suite's own words for a logical
// cause. Every failure message of the program is made here.
inline int report_failure(std::FILE* err, const platform::Failure& failure) {
  std::fprintf(err, "idlist: %s\n", platform::describe_failure(failure).c_str());
  return kExitFailure;
}

// `status`, unless `out` could not take every byte: that is a failure of
// its own, with the reason of the failed flush (errno is cleared before it,
// so that no earlier failure of another kind is taken for it).
inline int with_output_checked(int status, std::FILE* out, std::FILE* err) {
  errno = 0;
  return zeph::with_output_checked(status, out, [err] {
    // A write that failed before the flush leaves no errno of its own.
    const int error = errno != 0 ? errno : EIO;
    return report_failure(err, platform::Failure{platform::Cause::system, error, "standard output",
                                                 platform::Step::write});
  });
}

}  // namespace zeph::idlist
