#include "platform/fault.h"

#include <array>
#include <cerrno>
#include <cstdlib>

namespace zeph::platform {
namespace {

// Calls still to go before the armed failure, per op; 0 means disarmed.
// Trivially destructible, so it is safe to use from any exit hook.
std::array<int, static_cast<int>(FileOp::count_)> remaining{};
std::array<int, static_cast<int>(FileOp::count_)> errors{};
std::array<int, static_cast<int>(FileOp::count_)> stops{};
std::array<long, static_cast<int>(FileOp::count_)> calls{};

// Counts one call down; true when this is the armed one.
bool fires(int& left) {
  if (left == 0) return false;
  return --left == 0;
}

}  // namespace

void fail_nth(FileOp op, int nth, int error) {
  remaining[static_cast<int>(op)] = nth > 0 ? nth : 0;
  errors[static_cast<int>(op)] = error != 0 ? error : EIO;
}

void stop_nth(FileOp op, int nth) {
  stops[static_cast<int>(op)] = nth > 0 ? nth : 0;
}

void clear_faults() {
  remaining.fill(0);
  stops.fill(0);
}

bool fault_now(FileOp op) {
  const auto i = static_cast<int>(op);
  ++calls[i];
  if (fires(stops[i])) std::_Exit(kStoppedStatus);
  if (!fires(remaining[i])) return false;
  errno = errors[i];
  return true;
}

long call_count(FileOp op) {
  return calls[static_cast<int>(op)];
}

void reset_call_counts() {
  calls.fill(0);
}

}  // namespace zeph::platform
