// How the process takes the signals that would end it in the middle of its
// work, for a program's start-up.
#pragma once

#include "zeph/platform/export.h"

namespace zeph::platform {

// Makes a write to a pipe or socket whose reading end is closed fail with
// EPIPE instead of ending the process by its signal, so that a program can
// finish what it stores and then say that its output was lost. It changes
// how the whole process takes that signal. False on failure.
ZEPH_API [[nodiscard]] bool ignore_broken_pipes();

}  // namespace zeph::platform
