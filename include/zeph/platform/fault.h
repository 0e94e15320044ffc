// Fault injection for the file streams, for tests only: make the n-th call of
// one kind of operation fail, or end the process right before it as a kill
// would, counted from the moment the fault is armed.
#pragma once

#include <array>

namespace zeph::platform {

// `lock`: taking a lock, shared or exclusive; `unlock`: giving one up.
// `truncate`: cutting a file written in place to its new length.
// `directory_sync`: syncing a directory after an entry was made or renamed in it.
enum class FileOp {
  open,
  seek,
  read,
  write,
  flush,
  sync,
  lock,
  unlock,
  rename,
  truncate,
  directory_sync,
  count_
};

// Arms a fault: the `nth` (1-based) next call of `op` fails, with errno set to
// `error` (EIO unless given, ENOSPC for a full disk). A later call for the
// same op re-arms it; n <= 0 disarms it.
void fail_nth(FileOp op, int nth, int error = 0);
// The status a process ends with when a stop fires.
inline constexpr int kStoppedStatus = 86;
// Arms a stop: at the `nth` next call of `op` the process ends at once with
// kStoppedStatus, before the call does anything and without any exit hook,
// flush or clean-up, as when it is killed there. For tests in a child.
void stop_nth(FileOp op, int nth);
// Disarms every fault.
void clear_faults();

namespace fault_detail {
// Trivially destructible, so they are safe to use from any exit hook.
inline std::array<long, static_cast<int>(FileOp::count_)> calls{};
inline int armed = 0;  // how many faults and stops are armed
bool take_armed(FileOp op);
}  // namespace fault_detail

// Called by the streams for every call of `op`: true when it must fail. While
// nothing is armed this is an increment and a test, inlined where it is used.
inline bool fault_now(FileOp op) {
  ++fault_detail::calls[static_cast<int>(op)];
  return fault_detail::armed != 0 && fault_detail::take_armed(op);
}

// How often `op` was called since the last reset, so a test can aim a fault
// at one particular call.
long call_count(FileOp op);
void reset_call_counts();

}  // namespace zeph::platform
