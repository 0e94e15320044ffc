/*
 * Keeps one failure record per thread and turns it into words. The note functions all end in
 * store, which keeps the first failure while a scope is open and the latest one outside any scope.
 * Opening an operation clears the record and gives the operation a new number; last_failure then
 * copies the record out, also after the scope has closed. The scope depth and the flag that
 * something was noted are shared with the header through failure_detail.
 */
#include "zeph/platform/failure.h"

#include <limits.h>
#include <locale.h>
#include <string.h>

#include <algorithm>
#include <cerrno>

namespace zeph::platform {
namespace {

// Trivially destructible, so that an exit hook that fails after the
// thread's objects are gone still finds it in place.
struct StoredFailure {
  Cause cause;
  Step step;
  int error;
  std::int64_t number;
  // The path is not null-terminated; only this many bytes of it count.
  std::size_t path_length;
  // A fixed array keeps the record trivially destructible and lets a failure be noted without
  // allocating, even when memory has run out.
  char path[PATH_MAX];
};
thread_local StoredFailure stored{};
// Raised before its first use, so 0 is left to mean that no operation is open.
thread_local std::uint64_t operations = 0;
using failure_detail::noted_in_scope;
using failure_detail::scope_depth;

// Made once and never freed: the reason texts do not follow the user's
// locale, whatever the program set.
locale_t c_locale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

const char* own_words(Cause cause) {
  switch (cause) {
    case Cause::none:
      return "no failure";
    case Cause::system:
      return "system error";
    case Cause::deleted:
      return "deleted or replaced since it was opened";
    case Cause::not_regular:
      return "not a regular file";
    case Cause::is_input:
      return "is the file being read";
    case Cause::planted_link:
      return "a link planted by another user";
    case Cause::planted_file:
      return "a file planted by another user";
    case Cause::short_file:
      return "shorter than its fixed size";
    case Cause::same_file:
      return "source and destination are the same file";
    case Cause::path_too_long:
      return "path too long";
    case Cause::exists:
      return "exists";
    case Cause::no_memory:
      return "out of memory";
    case Cause::not_in_place:
      return "no longer the file the path names";
    case Cause::record_changed:
      return "a record read back differs from the one written";
    case Cause::slot_mismatch:
      // This text and the one for no_record end in a space, because failure_reason appends the
      // number.
      return "the slot holds record ";
    case Cause::no_record:
      return "holds no whole record ";
    case Cause::not_configured:
      return "no member database configured";
    case Cause::torn_down:
      return "the member database is gone";
    case Cause::in_use:
      return "in use by an attached Member";
  }
  return "unknown failure";
}

// Whether the words of `cause` end in the failure's number.
bool names_number(Cause cause) {
  return cause == Cause::slot_mismatch || cause == Cause::no_record;
}

void store(Step step, Cause cause, int error, std::string_view host_path, std::int64_t number = 0) {
  if (scope_depth > 0 && noted_in_scope) return;
  // Outside a scope this stays false, so the next note overwrites this one.
  noted_in_scope = scope_depth > 0;
  stored.cause = cause;
  stored.step = step;
  stored.error = error;
  stored.number = number;
  // A path longer than the array is cut to its first PATH_MAX bytes.
  stored.path_length = std::min(host_path.size(), sizeof stored.path);
  std::copy_n(host_path.data(), stored.path_length, stored.path);
}

}  // namespace

std::string failure_reason(const Failure& failure) {
  // A slot_mismatch with number 7 reads "the slot holds record 7".
  if (names_number(failure.cause)) {
    return own_words(failure.cause) + std::to_string(failure.number);
  }
  if (failure.cause != Cause::system) return own_words(failure.cause);
  const locale_t locale = c_locale();
  // Without a C locale the bare number is given, rather than a text in the program's own locale.
  if (locale == static_cast<locale_t>(nullptr)) return "error " + std::to_string(failure.error);
  return ::strerror_l(failure.error, locale);
}

std::string describe_failure(const Failure& failure) {
  return describe_failure(failure, failure_reason(failure));
}

std::string describe_failure(const Failure& failure, std::string_view reason) {
  // Without a path the reason stands alone, with no leading ": ".
  if (failure.path.empty()) return std::string(reason);
  return std::string(failure.path).append(": ").append(reason);
}

Failure last_failure() {
  Failure failure;
  failure.cause = stored.cause;
  failure.step = stored.step;
  failure.error = stored.error;
  failure.number = stored.number;
  failure.path.assign(stored.path, stored.path_length);
  failure.named = stored.cause != Cause::none;
  return failure;
}

void clear_last_failure() {
  stored.cause = Cause::none;
  stored.step = Step::none;
  stored.error = 0;
  stored.number = 0;
  // The old bytes stay in the array; a length of 0 is enough to hide them.
  stored.path_length = 0;
  noted_in_scope = false;
}

void note_failure(Step step, Cause cause, std::string_view host_path) {
  store(step, cause, 0, host_path);
}

void note_system_failure(Step step, int error, std::string_view host_path) {
  // An errno of 0 would be described as a success, so it is stored as EIO.
  store(step, Cause::system, error != 0 ? error : EIO, host_path);
}

// Goes through the same rule as a fresh note, so inside a scope that already has a failure it
// changes nothing. An empty failure is skipped and does not clear the record.
void note_failure(const Failure& failure) {
  if (failure.cause == Cause::system) {
    note_system_failure(failure.step, failure.error, failure.path);
  } else if (failure) {
    store(failure.step, failure.cause, 0, failure.path, failure.number);
  }
}

std::uint64_t current_operation() {
  return scope_depth > 0 ? operations : 0;
}

bool noted(Step step, Cause cause, int error, std::string_view host_path) {
  // Noting must not disturb the errno that the caller may still want to read. The constant false
  // result lets a caller note and fail in one return statement.
  const int saved = errno;
  if (cause == Cause::system) {
    note_system_failure(step, error, host_path);
  } else {
    note_failure(step, cause, host_path);
  }
  errno = saved;
  return false;
}

bool noted(Step step, int error, std::string_view host_path) {
  return noted(step, Cause::system, error, host_path);
}

void failure_detail::open_operation() {
  ++operations;
  clear_last_failure();
}

}  // namespace zeph::platform
