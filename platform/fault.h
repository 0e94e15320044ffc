// Fault injection for the file streams, for tests only: make the n-th call of
// one kind of operation fail, or end the process right before it as a kill
// would, counted from the moment the fault is armed. Counters and faults
// belong to the thread that arms and makes the calls: another thread's calls
// neither count nor fire here (a forked child starts with the forking
// thread's).
//
// Compiled in only with the build setting ZEPH_TEST_HOOKS (the tests, fuzz
// targets and benchmarks); without it fault_now is a constant false and the
// library has none of the functions below, so the shipped library carries
// no hook and no counter.
#pragma once

#include <array>
#include <cstddef>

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

#if defined(ZEPH_TEST_HOOKS) && ZEPH_TEST_HOOKS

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
// Arms a hook: at the `nth` next call of `op`, `hook` runs before the call
// does anything (and before a fault armed for the same call fires), so a test
// can hold one thread right inside an operation. n <= 0 or a null hook
// disarms it.
void call_at_nth(FileOp op, int nth, void (*hook)());
// Disarms every fault, stop and hook of this thread.
void clear_faults();

namespace fault_detail {
// Per thread, constant-initialised and trivially destructible, so they are
// safe to use from any exit hook and cost no initialisation call.
inline thread_local std::array<long, static_cast<int>(FileOp::count_)> calls{};
inline thread_local int armed = 0;                    // how many faults, stops and hooks are armed
inline thread_local std::size_t text_block_size = 0;  // 0: the streams' own
bool take_armed(FileOp op);
}  // namespace fault_detail

// Called by the streams for every call of `op`: true when it must fail. While
// nothing is armed this is an increment and a test of the thread's own
// counters, inlined where it is used.
inline bool fault_now(FileOp op) {
  ++fault_detail::calls[static_cast<int>(op)];
  return fault_detail::armed != 0 && fault_detail::take_armed(op);
}

// Makes the text streams that this thread reads from now on fill blocks of
// `bytes` (at least 16; 0 restores the streams' own size), so that a short
// input reaches the block boundaries: a CR LF split across two blocks, a line
// running over one.
inline void set_text_block_size(std::size_t bytes) {
  fault_detail::text_block_size = bytes == 0 || bytes >= 16 ? bytes : 16;
}

// How often this thread called `op` since its last reset, so a test can aim
// a fault at one particular call.
long call_count(FileOp op);
void reset_call_counts();

#else

inline constexpr bool fault_now(FileOp) {
  return false;
}

#endif

}  // namespace zeph::platform
