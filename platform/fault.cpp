/*
 * Counts down, per thread and kind of operation, to the call at which a hook runs, the process
 * ends or the call fails. fault_now reaches take_armed only while fault_detail::armed is not 0, so
 * whatever changes a countdown must also bring that total up to date.
 */
#include "platform/fault.h"

#if defined(ZEPH_TEST_HOOKS) && ZEPH_TEST_HOOKS

#include <cerrno>
#include <cstdlib>

namespace zeph::platform {
namespace {

constexpr int kOps = static_cast<int>(FileOp::count_);
using Hook = void (*)();

// Calls still to go before the armed failure, stop or hook, per op; 0 means
// disarmed. Each thread arms its own.
thread_local std::array<int, kOps> remaining{};
thread_local std::array<int, kOps> errors{};
thread_local std::array<int, kOps> stops{};
thread_local std::array<int, kOps> hooks_remaining{};
thread_local std::array<Hook, kOps> hooks{};

void count_armed() {
  fault_detail::armed = 0;
  for (int i = 0; i < kOps; ++i) {
    fault_detail::armed +=
        (remaining[i] != 0 ? 1 : 0) + (stops[i] != 0 ? 1 : 0) + (hooks_remaining[i] != 0 ? 1 : 0);
  }
}

// Counts one call down; true when this is the armed one.
bool fires(int& left) {
  // A disarmed 0 stays 0 instead of going negative. Armed with 3, the calls leave 2, 1 and 0, and
  // the third one fires.
  if (left == 0) return false;
  return --left == 0;
}

}  // namespace

void fail_nth(FileOp op, int nth, int error) {
  remaining[static_cast<int>(op)] = nth > 0 ? nth : 0;
  errors[static_cast<int>(op)] = error != 0 ? error : EIO;
  count_armed();
}

void stop_nth(FileOp op, int nth) {
  stops[static_cast<int>(op)] = nth > 0 ? nth : 0;
  count_armed();
}

void call_at_nth(FileOp op, int nth, Hook hook) {
  const auto i = static_cast<int>(op);
  hooks_remaining[i] = nth > 0 && hook != nullptr ? nth : 0;
  hooks[i] = hook;
  count_armed();
}

void clear_faults() {
  remaining.fill(0);
  stops.fill(0);
  hooks_remaining.fill(0);
  fault_detail::armed = 0;
}

bool fault_detail::take_armed(FileOp op) {
  const auto i = static_cast<int>(op);
  if (fires(hooks_remaining[i])) {
    count_armed();
    // The countdown is already 0 here, so a call of the same `op` made by the hook does not run it
    // again.
    hooks[i]();
  }
  if (fires(stops[i])) std::_Exit(kStoppedStatus);
  const bool fails = fires(remaining[i]);
  count_armed();
  // Set last, so that nothing in between can change the errno the caller reads.
  if (fails) errno = errors[i];
  return fails;
}

long call_count(FileOp op) {
  return fault_detail::calls[static_cast<int>(op)];
}

void reset_call_counts() {
  fault_detail::calls.fill(0);
}

}  // namespace zeph::platform

#endif  // ZEPH_TEST_HOOKS
