// Why a library operation failed: the system error or a cause of the suite's
// own, and the host path it concerned. The interface's results stay 0 / -1;
// this is what a program reads afterwards to say why.
//
// Each thread keeps its last failure. A library operation opens a
// FailureScope: the outermost scope clears the last failure, and inside it
// the first failure noted wins, so the clean-up that follows a failure (a
// close, an unlink, an unlock) never overwrites its cause.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zeph/platform/export.h"

namespace zeph::platform {

// The step of an operation that failed.
enum class Step : std::uint8_t {
  none,
  open,  // opening or creating a file
  read,
  write,
  seek,   // positioning, or asking the position or length
  flush,  // handing buffered output to the system
  sync,   // forcing data to disk, a directory's entries too
  lock,
  unlock,
  close,
  look,  // looking at a directory entry without opening it
  remove,
  rename,  // putting a replacement in place
  create,  // creating a directory
  set_time,
  copy,  // a copy as a whole
};

enum class Cause : std::uint8_t {
  none,
  system,          // `error` holds the errno
  deleted,         // the file was deleted or replaced since it was opened
  not_regular,     // a FIFO, a device or the like where a regular file was wanted
  is_input,        // the file to delete or write is the one being read
  planted_link,    // a symbolic link that another user put there
  planted_file,    // a file that another user put there
  short_file,      // fewer bytes than the file's fixed size
  same_file,       // a copy onto its own source
  path_too_long,   // the path does not fit the suite's path buffers
  exists,          // an entry of that name is in the way
  no_memory,       // memory ran out
  not_in_place,    // the path no longer names the file that was opened
  record_changed,  // a record read back is not the one that was written
  slot_mismatch,   // a record's slot holds another number (`number`)
  no_record,       // no whole record of that number (`number`) in the file
  not_configured,  // the member database has no path configured
  torn_down,       // the member database is gone (an exit hook after it)
  in_use,          // a Member is attached where none may be
};

struct Failure {
  Cause cause = Cause::none;
  int error = 0;       // the errno when cause is Cause::system
  std::string path{};  // the host path, "" when none applies (unless `named`)
  Step step = Step::none;
  // The record number a record cause names.
  std::int64_t number = 0;
  // The failing call named a path, also when it is "" (an empty name, or a
  // DOS path that maps to nothing); every noted failure names one.
  bool named = false;

  explicit operator bool() const { return cause != Cause::none; }
};

// The reason in words, independent of the user's locale: the C locale's
// strerror text for a system error, the suite's own words otherwise.
ZEPH_API [[nodiscard]] std::string failure_reason(const Failure& failure);
// "<path>: <reason>", or the reason alone when the path is empty (`named`
// tells whether a call named an empty one, for a program that shows it).
ZEPH_API [[nodiscard]] std::string describe_failure(const Failure& failure);
// The same with a program's own words for the reason.
ZEPH_API [[nodiscard]] std::string describe_failure(const Failure& failure,
                                                    std::string_view reason);

// This thread's last failure; empty (Cause::none) when the last operation
// succeeded or noted nothing. A path longer than the host's longest path is
// kept cut to that length.
ZEPH_API [[nodiscard]] Failure last_failure();
ZEPH_API void clear_last_failure();

// Notes a failure, unless the current operation has noted one already.
// Outside every scope each note replaces the last failure.
ZEPH_API void note_failure(Step step, Cause cause, std::string_view host_path);
// The same for a system error; an errno of 0 is noted as EIO, so that a
// failure never reads as a success.
ZEPH_API void note_system_failure(Step step, int error, std::string_view host_path);
// Notes `failure` as it is (one handed up as a value, noted where the
// operation fails).
ZEPH_API void note_failure(const Failure& failure);
// Notes a failure of `cause` (for Cause::system, the system error `error`)
// and gives false, for a caller to return at once; errno stays as it was.
ZEPH_API bool noted(Step step, Cause cause, int error, std::string_view host_path);
// The same for the system error `error`.
ZEPH_API bool noted(Step step, int error, std::string_view host_path);

// The current operation: a number that each outermost scope takes anew, 0
// outside every scope. An object that keeps a copy of its own failure keeps
// the first one of an operation, as the thread does.
ZEPH_API [[nodiscard]] std::uint64_t current_operation();

namespace failure_detail {
// The thread's depth of scopes, and whether its current operation has noted
// a failure: here, so that the scopes that every call of the library opens
// cost no call of their own. Trivially destructible, like the rest.
ZEPH_API inline thread_local int scope_depth = 0;
ZEPH_API inline thread_local bool noted_in_scope = false;
// The outermost scope's opening: a new operation, the last failure cleared.
ZEPH_API void open_operation();
}  // namespace failure_detail

// One library operation. The outermost scope of a thread clears the last
// failure when it opens; nested scopes belong to the operation around them.
class FailureScope {
 public:
  FailureScope() {
    if (failure_detail::scope_depth++ == 0) failure_detail::open_operation();
  }
  ~FailureScope() {
    if (--failure_detail::scope_depth == 0) failure_detail::noted_in_scope = false;
  }
  FailureScope(const FailureScope&) = delete;
  FailureScope& operator=(const FailureScope&) = delete;
};

}  // namespace zeph::platform
