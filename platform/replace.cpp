#include "platform/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/fault.h"
#include "platform/path.h"

namespace zeph::platform {
namespace {

constexpr int kNameAttempts = 100;

// The host path a replacement writes: a symbolic link's final target, so
// that the link stays a link. A dangling link gives itself: written in place,
// it creates its target as a plain write would.
std::string resolve_target(const std::string& host) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return host;
  char* resolved = ::realpath(host.c_str(), nullptr);
  if (resolved == nullptr) return host;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

// A file name of 8.3 form that no earlier attempt of this process used.
std::string candidate_name() {
  static unsigned long sequence = 0;
  unsigned long mix = static_cast<unsigned long>(::getpid()) * 2654435761UL ^
                      static_cast<unsigned long>(std::time(nullptr)) ^ (++sequence * 40503UL);
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name = "~Z";
  for (int i = 0; i < 6; ++i, mix /= 36) name.push_back(kDigits[mix % 36]);
  return name + ".TMP";
}

// The mode a plain create gives a new file: 0666 less the umask.
mode_t plain_create_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Whether a plain write could open the existing file: a file the process may
// not write (its mode, a read-only mount) must not be replaced behind it by
// a rename that only asks the directory.
bool may_write(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Whether a rename may put a new file in place of this one: in a sticky
// directory (such as /tmp) only the file's owner, the directory's owner or
// the superuser may, while a plain write needs only the file's mode.
bool may_rename_over(const std::string& dir, const struct stat& file) {
  const uid_t me = ::geteuid();
  if (me == 0 || file.st_uid == me) return true;
  struct stat st {};
  return ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 &&
         ((st.st_mode & S_ISVTX) == 0 || st.st_uid == me);
}

bool sync_directory(const std::string& dir) {
  return !fault_now(FileOp::sync) && sync_host_directory(dir);
}

}  // namespace

FileReplacement::FileReplacement(const char* dos_path) {
  if (dos_path == nullptr) return;
  if (!is_null_device(dos_path)) {
    const std::string host = host_path(dos_path);
    if (host.empty()) return;
    target_ = resolve_target(host);
    switch (start_temporary(target_)) {
      case Start::temporary:
      case Start::failed:
        return;
      case Start::in_place:
        break;
    }
  }
  out_ = File::open(dos_path, "wb");
}

FileReplacement::~FileReplacement() {
  discard_temporary();
}

FileReplacement::Start FileReplacement::start_temporary(const std::string& target) {
  const std::string dir = host_directory_of(target);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    // A device is written directly; a renamed file would leave the other
    // names of a hard-linked one on the old content. A file that cannot be
    // written, or not renamed over, is left to the plain write, which
    // decides as it always did.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return Start::in_place;
    if (!may_write(target) || !may_rename_over(dir, st)) return Start::in_place;
    target_existed_ = true;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  } else if (errno == ENOENT) {
    // A dangling link: renaming over it would put a file in the link's
    // place, where the plain write creates its target and keeps the link.
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0) return Start::in_place;
    mode_ = plain_create_mode();
  } else {
    return Start::failed;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string temp = (dir.empty() ? "" : dir + "/") + candidate_name();
    if (temp.size() >= PATH_MAX) return Start::in_place;
    const int fd = fault_now(FileOp::open)
                       ? -1
                       : ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    // Only a directory that refuses new entries leaves the plain write; any
    // other failure (a full disk, no descriptor left) is a failed save.
    if (fd < 0) return errno == EACCES || errno == EPERM ? Start::in_place : Start::failed;
    out_ = File::adopt(fd, "w+b");
    if (!out_) {
      ::unlink(temp.c_str());
      return Start::failed;
    }
    temp_ = temp;
    return Start::temporary;
  }
  return Start::failed;
}

bool FileReplacement::finish() {
  if (!out_) return false;
  return atomic() ? finish_temporary() : finish_in_place();
}

bool FileReplacement::finish_temporary() {
  const int fd = out_.descriptor();
  bool ok = out_.commit() && ::fchmod(fd, mode_) == 0;
  // Only the owner may keep the old owner and group; anyone else's copy is
  // theirs, as a rewritten file would not be, but its mode still holds.
  if (ok && target_existed_) {
    if (::fchown(fd, owner_, group_) != 0 && errno != EPERM) ok = false;
  }
  ok = out_.close() && ok;
  if (!ok || fault_now(FileOp::rename) || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    discard_temporary();
    return false;
  }
  temp_.clear();
  return sync_directory(host_directory_of(target_));
}

bool FileReplacement::finish_in_place() {
  // A file whose kind cannot be found is not known to need no sync: failed.
  FileStatus status;
  bool ok = out_.flush() && out_.status(status);
  if (ok && status.regular) ok = out_.commit();
  return out_.close() && ok;
}

void FileReplacement::discard_temporary() {
  if (temp_.empty()) return;
  out_.close();
  ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace zeph::platform
