/*
 * Ignores SIGPIPE process-wide, so writes to a broken pipe fail with EPIPE.
 */
#include "zeph/platform/process_signals.h"

#include <csignal>

namespace zeph::platform {

bool ignore_broken_pipes() {
  return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

}  // namespace zeph::platform
