#include "zeph/platform/access_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"
#include "zeph/platform/host_open.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

// Whether the effective user may access `host` so; notes why not.
bool access_allows(const std::string& host, int how) {
  if (::faccessat(AT_FDCWD, host.c_str(), how, AT_EACCESS) == 0) return true;
  note_system_failure(Step::look, errno, host);
  return false;
}

// The directory `host` lies in, as a path that can be looked at.
std::string directory_of(const std::string& host) {
  const std::string dir = host_directory_of(host);
  return dir.empty() ? "." : dir;
}

bool may_create_in(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    note_system_failure(Step::look, errno, dir);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    note_system_failure(Step::look, ENOTDIR, dir);
    return false;
  }
  return access_allows(dir, W_OK | X_OK);
}

// The sticky bit's rule for removing an entry owned by `owner` from `dir`.
bool sticky_allows_removal(const struct stat& dir, uid_t owner) {
  if ((dir.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return user == 0 || user == owner || user == dir.st_uid;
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
  std::string host;
  Cause refused = Cause::system;
  if (!resolve_written_path(named, host, &refused)) {
    if (refused == Cause::system) {
      note_system_failure(Step::look, errno, named);
    } else {
      note_failure(Step::look, refused, named);
    }
    return check;
  }
  if (host.empty()) {
    note_system_failure(Step::look, ENOENT, named);
    return check;
  }
  const std::string dir = directory_of(host);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      note_system_failure(Step::look, errno, host);
    } else if (may_create_in(dir)) {
      check.outcome = PrivateOpen::create;
    }
    return check;
  }
  // Only a regular file is opened for writing.
  if (S_ISDIR(st.st_mode)) {
    note_system_failure(Step::look, EISDIR, host);
  } else if (!S_ISREG(st.st_mode)) {
    note_failure(Step::look, Cause::not_regular, host);
  } else if (!trusted_entry(dir, st.st_uid)) {
    note_failure(Step::look, Cause::planted_file, host);
  } else if (access_allows(host, R_OK | W_OK)) {
    check.outcome = PrivateOpen::open_existing;
    check.size = static_cast<std::int64_t>(st.st_size);
  }
  return check;
}

bool may_remove_entry(const char* dos_path) {
  const FailureScope scope;
  if (dos_path == nullptr || !entry_removable(dos_path)) return false;
  return may_remove_host_entry(host_path(dos_path));
}

bool may_remove_host_entry(const std::string& host) {
  const FailureScope scope;
  const std::string dir = directory_of(host);
  struct stat entry {};
  struct stat directory {};
  if (::lstat(host.c_str(), &entry) != 0) {
    note_system_failure(Step::look, errno, host);
    return false;
  }
  if (::stat(dir.c_str(), &directory) != 0) {
    note_system_failure(Step::look, errno, dir);
    return false;
  }
  if ((S_ISREG(entry.st_mode) && !access_allows(host, R_OK)) || !access_allows(dir, W_OK | X_OK)) {
    return false;
  }
  if (sticky_allows_removal(directory, entry.st_uid)) return true;
  // What unlink gives in a sticky directory for another user's entry.
  note_system_failure(Step::remove, EPERM, host);
  return false;
}

}  // namespace zeph::platform
