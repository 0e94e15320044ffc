// Fault injection for the file streams, for tests only: make the n-th call of
// one kind of operation fail, counted from the moment the fault is armed.
#pragma once

namespace zeph::platform {

enum class FileOp { open, seek, read, write, flush, sync, lock, count_ };

// Arms a fault: the `nth` (1-based) next call of `op` fails. A later call for
// the same op re-arms it; n <= 0 disarms it.
void fail_nth(FileOp op, int nth);
// Disarms every fault.
void clear_faults();
// Called by the streams for every call of `op`: true when it must fail.
bool fault_now(FileOp op);

// How often `op` was called since the last reset, so a test can aim a fault
// at one particular call.
long call_count(FileOp op);
void reset_call_counts();

}  // namespace zeph::platform
