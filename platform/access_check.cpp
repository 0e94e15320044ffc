#include "zeph/platform/access_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "zeph/platform/file.h"
#include "zeph/platform/host_open.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

bool access_allows(const std::string& host, int how) {
  return ::faccessat(AT_FDCWD, host.c_str(), how, AT_EACCESS) == 0;
}

// The directory `host` lies in, as a path that can be looked at.
std::string directory_of(const std::string& host) {
  const std::string dir = host_directory_of(host);
  return dir.empty() ? "." : dir;
}

bool may_create_in(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access_allows(dir, W_OK | X_OK);
}

// The sticky bit's rule for removing an entry owned by `owner` from `dir`.
bool sticky_allows_removal(const struct stat& dir, uid_t owner) {
  if ((dir.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return user == 0 || user == owner || user == dir.st_uid;
}

}  // namespace

PrivateOpenCheck check_private_open(const char* dos_path) {
  PrivateOpenCheck check;
  // The open's own rules: the path a write reaches through trusted links,
  // then that entry itself, never a link, and there only a trusted file.
  std::string host;
  if (dos_path == nullptr || is_null_device(dos_path) ||
      !resolve_written_path(host_path(dos_path), host) || host.empty()) {
    return check;
  }
  const std::string dir = directory_of(host);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno == ENOENT && may_create_in(dir)) check.outcome = PrivateOpen::create;
    return check;
  }
  // Only a regular file is opened for writing.
  if (S_ISREG(st.st_mode) && trusted_entry(dir, st.st_uid) && access_allows(host, R_OK | W_OK)) {
    check.outcome = PrivateOpen::open_existing;
    check.size = static_cast<std::int64_t>(st.st_size);
  }
  return check;
}

bool may_remove_entry(const char* dos_path) {
  if (dos_path == nullptr || !entry_removable(dos_path)) return false;
  const std::string host = host_path(dos_path);
  const std::string dir = directory_of(host);
  struct stat entry {};
  struct stat directory {};
  return ::lstat(host.c_str(), &entry) == 0 && ::stat(dir.c_str(), &directory) == 0 &&
         (!S_ISREG(entry.st_mode) || access_allows(host, R_OK)) &&
         access_allows(dir, W_OK | X_OK) && sticky_allows_removal(directory, entry.st_uid);
}

}  // namespace zeph::platform
