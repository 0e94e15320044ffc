#include "zeph/platform/forks.h"

#include <pthread.h>

namespace zeph::platform {
namespace {

void bump_generation() {
  ++fork_detail::generation;
}

}  // namespace

bool watch_forks() {
  // A function-local bool is trivially destructible; the handler is
  // registered at most once whatever the number of calls.
  static const bool registered = ::pthread_atfork(nullptr, nullptr, bump_generation) == 0;
  return registered;
}

}  // namespace zeph::platform
