#include "platform/fault.h"

#include <array>

namespace zeph::platform {
namespace {

// Calls still to go before the armed failure, per op; 0 means disarmed.
// Trivially destructible, so it is safe to use from any exit hook.
std::array<int, static_cast<int>(FileOp::count_)> remaining{};
std::array<long, static_cast<int>(FileOp::count_)> calls{};

}  // namespace

void fail_nth(FileOp op, int nth) {
  remaining[static_cast<int>(op)] = nth > 0 ? nth : 0;
}

void clear_faults() {
  remaining.fill(0);
}

bool fault_now(FileOp op) {
  ++calls[static_cast<int>(op)];
  int& left = remaining[static_cast<int>(op)];
  if (left == 0) return false;
  return --left == 0;
}

long call_count(FileOp op) {
  return calls[static_cast<int>(op)];
}

void reset_call_counts() {
  calls.fill(0);
}

}  // namespace zeph::platform
