#include "zeph/platform/access_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/host_open.h"
#include "platform/walk.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

// Whether the effective user may access the entry `name` of the directory
// `dir_fd` so; notes why not, under `shown`.
bool access_allows(int dir_fd, const char* name, int how, const std::string& shown) {
  if (::faccessat(dir_fd, name, how, AT_EACCESS) == 0) return true;
  note_system_failure(Step::look, errno, shown);
  return false;
}

std::string shown_directory(const WrittenPath& place) {
  return place.shown_dir().empty() ? "." : place.shown_dir();
}

// Whether the entry of `place` may be created; noted under the entry's own
// path, as the create itself would be.
bool may_create_in(const WrittenPath& place) {
  return access_allows(place.dir(), ".", W_OK | X_OK, place.shown());
}

// The sticky bit's rule for removing an entry owned by `owner` from `dir`.
bool sticky_allows_removal(const struct stat& dir, uid_t owner) {
  if ((dir.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return user == 0 || user == owner || user == dir.st_uid;
}

// Whether the file system marks the entry `name` of `dir_fd` (a link not
// followed; "" with AT_EMPTY_PATH: the directory itself) with one of the
// `attributes` (STATX_ATTR_*). A file system that keeps no such attribute,
// or an entry statx cannot look at, has none.
bool has_attribute(int dir_fd, const char* name, int flags, std::uint64_t attributes) {
  struct statx look {};
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW, 0, &look) != 0) return false;
  return (look.stx_attributes & look.stx_attributes_mask & attributes) != 0;
}

constexpr std::uint64_t kUnchangeable = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;

// Whether the kernel refuses to open the entry of `place` for writing
// (without O_APPEND) for its attributes alone: append-only or immutable.
bool unwritable_by_attribute(const WrittenPath& place) {
  return has_attribute(place.dir(), place.name().c_str(), 0, kUnchangeable);
}

// Whether the kernel refuses to remove or rename the entry of `place` for
// the attributes of the entry (append-only or immutable) or of its
// directory (append-only). An immutable directory is refused by the access
// check for writing it already, under the directory's own path.
bool unremovable_by_attribute(const WrittenPath& place) {
  return has_attribute(place.dir(), place.name().c_str(), 0, kUnchangeable) ||
         has_attribute(place.dir(), "", AT_EMPTY_PATH, STATX_ATTR_APPEND);
}

// Notes why a walk was refused, as a look.
void note_refused_walk(const WrittenPath& place) {
  const Failure& why = place.refusal();
  note_failure(Failure{why.cause, why.error, why.path, Step::look});
}

}  // namespace

PrivateOpenCheck check_private_open(const char* dos_path) {
  const FailureScope scope;
  const std::string named = host_path(dos_path);
  return check_private_open(MappedPath{named.c_str()});
}

PrivateOpenCheck check_private_open(MappedPath path) {
  const FailureScope scope;
  PrivateOpenCheck check;
  // The open's own rules: the path a write reaches through trusted links,
  // then that entry itself, never a link, and there only a trusted file.
  const std::string named = path.host != nullptr ? path.host : "";
  if (named.empty()) {
    note_system_failure(Step::look, ENOENT, named);
    return check;
  }
  if (is_null_device(path)) {
    note_failure(Step::look, Cause::not_regular, named);
    return check;
  }
  WrittenPath place;
  if (!place.walk(named, true)) {
    note_refused_walk(place);
    return check;
  }
  const std::string& host = place.shown();
  struct stat st {};
  if (!place.look(st)) {
    if (errno != ENOENT) {
      note_system_failure(Step::look, errno, host);
    } else if (may_create_in(place)) {
      check.outcome = PrivateOpen::create;
    }
    return check;
  }
  // The open's own rule for the entry it meets.
  if (Failure why = entry_refusal(st, place.trusts(st.st_uid))) {
    why.step = Step::look;
    why.path = host;
    note_failure(why);
    return check;
  }
  if (!access_allows(place.dir(), place.name().c_str(), R_OK | W_OK, host)) return check;
  if (unwritable_by_attribute(place)) {
    // What the open for update gives, after the access check.
    note_system_failure(Step::look, EPERM, host);
    return check;
  }
  check.outcome = PrivateOpen::open_existing;
  check.size = static_cast<std::int64_t>(st.st_size);
  return check;
}

bool may_remove_entry(const char* dos_path) {
  const FailureScope scope;
  if (dos_path == nullptr || !entry_removable(dos_path)) return false;
  WrittenPath place;
  if (!place.walk(host_path(dos_path), false)) {
    note_refused_walk(place);
    return false;
  }
  return may_remove_entry_at(place);
}

bool may_remove_entry_at(const WrittenPath& place) {
  const FailureScope scope;
  const std::string& host = place.shown();
  struct stat entry {};
  struct stat directory {};
  if (!place.look(entry)) {
    note_system_failure(Step::look, errno, host);
    return false;
  }
  if (!place.look_at_directory(directory)) {
    note_system_failure(Step::look, errno, shown_directory(place));
    return false;
  }
  if ((S_ISREG(entry.st_mode) && !access_allows(place.dir(), place.name().c_str(), R_OK, host)) ||
      !access_allows(place.dir(), ".", W_OK | X_OK, shown_directory(place))) {
    return false;
  }
  // What unlink and rename give, after the directory's access rights, in a
  // sticky directory for another user's entry, and for an entry or a
  // directory that the file system keeps from being changed.
  if (sticky_allows_removal(directory, entry.st_uid) && !unremovable_by_attribute(place)) {
    return true;
  }
  note_system_failure(Step::remove, EPERM, host);
  return false;
}

}  // namespace zeph::platform
