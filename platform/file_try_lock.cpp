// The lock that never waits, apart from the locks that do.
#include <sys/file.h>

#include "platform/host_open.h"
#include "zeph/platform/file.h"

namespace zeph::platform {

bool File::try_lock_shared() {
  FailureScope scope;
  const int error = lock_descriptor(descriptor(), LOCK_SH | LOCK_NB);
  return error == 0 || fail(Step::lock, error);
}

}  // namespace zeph::platform
