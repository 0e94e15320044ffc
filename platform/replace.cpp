#include "platform/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/host_open.h"
#include "platform/walk.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

constexpr int kNameAttempts = 100;
constexpr char kTempPrefix[] = "~Z";
constexpr char kTempSuffix[] = ".TMP";
constexpr std::size_t kTempRandomChars = 6;
constexpr char kNameChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kUserAttributePrefix[] = "user.";

// A temporary file name of 8.3 form from the system's random source, so that
// no other user can foresee it and take it first; "" when the source fails.
std::string random_temp_name() {
  unsigned char bytes[kTempRandomChars];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  std::string name = kTempPrefix;
  for (const unsigned char b : bytes) name.push_back(kNameChars[b % (sizeof kNameChars - 1)]);
  return name + kTempSuffix;
}

// Whether `name` is one of the temporary names random_temp_name makes.
bool is_temp_name(std::string_view name) {
  const std::string_view prefix(kTempPrefix);
  const std::string_view suffix(kTempSuffix);
  if (name.size() != prefix.size() + kTempRandomChars + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view middle = name.substr(prefix.size(), kTempRandomChars);
  return middle.find_first_not_of(kNameChars) == std::string_view::npos;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool lock_without_waiting(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Whether the entry `name` of the directory `dir_fd` is the open file `fd`.
bool names_file(int dir_fd, const char* name, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(opened, named);
}

// Removes the temporary file `name` of the directory `dir_fd` when it is
// stale: a regular file of this user that no live replacement holds locked.
// It is opened without following a link and without blocking, and removed
// only while its lock is held and the name still leads to it.
void remove_if_stale(int dir_fd, const char* name) {
  const int fd = open_host_file_at(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      lock_without_waiting(fd) && names_file(dir_fd, name, fd)) {
    ::unlinkat(dir_fd, name, 0);
  }
  ::close(fd);
}

// Removes the temporary files that replacements killed part-way left in
// the directory of `place`; whatever cannot be looked at or removed stays.
void remove_stale_temporaries(const WrittenPath& place) {
  std::vector<std::string> names;
  const int listing_fd = place.open_listing();
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr && listing_fd >= 0) ::close(listing_fd);
  if (listing != nullptr) {
    try {
      while (const dirent* entry = ::readdir(listing)) {
        if (is_temp_name(entry->d_name)) names.emplace_back(entry->d_name);
      }
    } catch (...) {  // no memory for the names: those found are handled
    }
    ::closedir(listing);
  }
  for (const std::string& name : names) remove_if_stale(place.dir(), name.c_str());
}

// The existing file `place` names, opened as a plain write would open it
// (closed again when it goes): a file the process may not write (its mode, a
// read-only mount) must not be replaced behind it by a rename that only asks
// the directory. It is also where the old file's attributes are read.
struct OldFile {
  explicit OldFile(const WrittenPath& place)
      : fd(open_host_file_at(place.dir(), place.name().c_str(),
                             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) {}
  ~OldFile() {
    if (fd >= 0) ::close(fd);
  }
  OldFile(const OldFile&) = delete;
  OldFile& operator=(const OldFile&) = delete;
  int fd;
};

// How setting one of the old file's attributes on its replacement went.
enum class Kept { yes, impossible, failed };

// A refusal of the system (no right, not supported) means the attribute can
// never be kept this way; anything else is a failure of the moment.
Kept kept_if(bool done) {
  if (done) return Kept::yes;
  return errno == EPERM || errno == EACCES || errno == ENOTSUP ? Kept::impossible : Kept::failed;
}

// The value of the attribute `name` of the open file `file` into `value`;
// false with errno.
bool read_attribute(int file, const char* name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = ::fgetxattr(file, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::fgetxattr(file, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;  // grown in between: ask again
  }
}

// The names of the extended attributes of the open file `file`, each ended
// by a zero byte. An empty list where the file system has none.
bool attribute_names(int file, std::vector<char>& names) {
  for (;;) {
    const ssize_t size = ::flistxattr(file, nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP;
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::flistxattr(file, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Copies the attribute `name` of `file`, if it still has it, onto `fd`.
Kept copy_attribute(int file, const char* name, int fd) {
  std::vector<char> value;
  if (!read_attribute(file, name, value)) return errno == ENODATA ? Kept::yes : kept_if(false);
  return kept_if(::fsetxattr(fd, name, value.data(), value.size(), 0) == 0);
}

// Copies the user attributes of `file` onto `fd`, and with `acl` its access
// ACL (which must follow the mode: setting the mode rewrites it).
Kept copy_attributes(int file, int fd, bool acl) {
  std::vector<char> names;
  if (!attribute_names(file, names)) return kept_if(false);
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    const std::string_view view(name);
    at += view.size() + 1;
    const bool wanted = acl ? view == kAccessAcl : view.starts_with(kUserAttributePrefix);
    if (!wanted) continue;
    const Kept kept = copy_attribute(file, name, fd);
    if (kept != Kept::yes) return kept;
  }
  return Kept::yes;
}

// Gives the temporary file what the old one had (owner and group first, as
// a change of owner drops the set-ID bits, then the user attributes, the
// mode, and the access ACL, which the mode would rewrite), or a new file's
// mode.
Kept give_attributes(int fd, int old_file, bool existed, mode_t mode, uid_t owner, gid_t group) {
  if (!existed) return kept_if(::fchmod(fd, mode) == 0);
  Kept kept = kept_if(::fchown(fd, owner, group) == 0);
  if (kept == Kept::yes) kept = copy_attributes(old_file, fd, false);
  if (kept == Kept::yes) kept = kept_if(::fchmod(fd, mode) == 0);
  if (kept == Kept::yes) kept = copy_attributes(old_file, fd, true);
  return kept;
}

}  // namespace

FileReplacement::FileReplacement(const char* dos_path, unsigned new_permissions,
                                 std::size_t restorable_size)
    : new_permissions_(static_cast<mode_t>(new_permissions & 0777)) {
  const FailureScope scope;
  if (dos_path == nullptr) {
    noted(Step::open, EINVAL, "");
    return;
  }
  if (!is_null_device(dos_path)) {
    const std::string host = host_path(dos_path);
    if (host.empty()) {
      noted(Step::open, ENOENT, host);
      return;
    }
    if (!place_.walk(host, true)) {
      const Failure& why = place_.refusal();
      noted(Step::open, why.cause, why.error, why.path);
      return;
    }
    target_ = place_.shown();
    switch (start_temporary()) {
      case Start::temporary:
      case Start::failed:
        return;
      case Start::in_place:
        break;
    }
  }
  // Failed already: the close only makes out() tell it.
  if (!start_in_place(dos_path, restorable_size)) (void)out_.close();
}

FileReplacement::~FileReplacement() {
  if (!finished_) put_back_old_bytes();
  discard_temporary();
}

bool FileReplacement::start_in_place(const char* dos_path, std::size_t restorable_size) {
  if (is_null_device(dos_path)) {
    out_ = File::open(dos_path, "wb");
    return out_.set_unbuffered();
  }
  if (fault_now(FileOp::open)) return noted(Step::open, errno, target_);
  const int access = restorable_size > 0 ? O_RDWR : O_WRONLY;
  // Twice at most: a file created by another process between the two
  // attempts is then opened as the existing file it is.
  for (int attempt = 0; attempt < 2 && !out_; ++attempt) {
    if (!open_in_place(access) && errno != EEXIST) return false;
  }
  if (!out_) return noted(Step::open, EEXIST, target_);
  if (!out_.set_unbuffered()) return false;
  if (regular_ && !out_.lock_exclusive()) return false;
  return !regular_ || keep_old_bytes(restorable_size);
}

// Opens the target for writing without truncating it, or creates it when
// there is none; O_NONBLOCK keeps a FIFO from hanging the open.
bool FileReplacement::open_in_place(int access) {
  const int dir = place_.dir();
  const char* name = place_.name().c_str();
  int fd = open_host_file_at(dir, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    fd = open_host_file_at(dir, name, access | O_CREAT | O_EXCL | O_NONBLOCK, new_permissions_);
    created_ = fd >= 0;
  }
  if (fd < 0) {
    // One made meanwhile is opened at the next attempt.
    if (errno != EEXIST) noted(Step::open, errno, target_);
    return false;
  }
  struct stat st {};
  // Only a regular file is written in place: a FIFO would block the first
  // write, and a device is no place for a saved file (NUL is handled apart).
  bool refused = true;
  Failure why;
  if (::fstat(fd, &st) != 0) {
    noted(Step::open, errno, target_);
  } else if ((why = entry_refusal(st, place_.trusts(st.st_uid)))) {
    noted(Step::open, why.cause, why.error, target_);
  } else if (::fcntl(fd, F_SETFL, 0) != 0) {
    noted(Step::open, errno, target_);
  } else {
    refused = false;
  }
  if (refused) {
    ::close(fd);
    errno = EACCES;
    return false;
  }
  regular_ = S_ISREG(st.st_mode);
  out_ = File::adopt(fd, access == O_RDWR ? "r+b" : "wb", target_);
  return out_.is_open();
}

// Reads up to `size` bytes from the start of the file, and its length, so
// that put_back_old_bytes can restore them. Under the lock: no other writer
// changes them from here on.
bool FileReplacement::keep_old_bytes(std::size_t size) {
  if (size == 0) return true;
  struct stat st {};
  if (::fstat(out_.descriptor(), &st) != 0 || fault_now(FileOp::read)) {
    return noted(Step::read, errno, target_);
  }
  old_size_ = static_cast<std::int64_t>(st.st_size);
  old_bytes_.resize(std::min(size, static_cast<std::size_t>(old_size_)));
  std::size_t got = 0;
  while (got < old_bytes_.size()) {
    const ssize_t n = ::pread(out_.descriptor(), old_bytes_.data() + got, old_bytes_.size() - got,
                              static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return noted(Step::read, n < 0 ? errno : EIO, target_);
    got += static_cast<std::size_t>(n);
  }
  keeping_ = true;
  return true;
}

// Writes the kept bytes back over whatever the new content put there, and
// cuts off what it added beyond the old length.
void FileReplacement::put_back_old_bytes() {
  if (!keeping_ || !out_) return;
  keeping_ = false;
  const int fd = out_.descriptor();
  // No write reached past the file-size limit, so the bytes beyond it are
  // still the old ones; a write there would raise the limit's signal.
  std::size_t changed = old_bytes_.size();
  if (static_cast<std::uint64_t>(out_.size_limit_) < changed) {
    changed = static_cast<std::size_t>(out_.size_limit_);
  }
  std::size_t put = 0;
  while (put < changed) {
    const ssize_t n = ::pwrite(fd, old_bytes_.data() + put, changed - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > old_size_) {
    // Best effort, as the writes above: the replacement has failed anyway.
    [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(old_size_));
  }
  (void)::fsync(fd);
}

FileReplacement::Start FileReplacement::start_temporary() {
  remove_stale_temporaries(place_);
  const int dir = place_.dir();
  std::optional<OldFile> old;
  struct stat st {};
  if (place_.look(st)) {
    // A file planted by another user is refused, whichever way it would be
    // written. A device is written directly; a renamed file would leave the
    // other names of a hard-linked one on the old content. Where the
    // replacement could not be given the old owner (only the superuser can
    // give a file away), the file is written in place so that it keeps its
    // owner; so is a file that cannot be written, which the in-place open
    // then refuses as a plain write would.
    if (S_ISLNK(st.st_mode)) return failed_start(Cause::planted_link, 0);
    if (!place_.trusts(st.st_uid)) return failed_start(Cause::planted_file, 0);
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return Start::in_place;
    if (::geteuid() != 0 && st.st_uid != ::geteuid()) return Start::in_place;
    old.emplace(place_);
    struct stat opened {};
    if (old->fd < 0 || ::fstat(old->fd, &opened) != 0 || !same_file(opened, st)) {
      return Start::in_place;
    }
    target_existed_ = true;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  } else if (errno == ENOENT) {
    mode_ = new_permissions_ & ~current_umask();
  } else {
    return failed_start(Cause::system, errno);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = random_temp_name();
    if (name.empty()) return failed_start(Cause::system, errno);
    if (place_.shown_beside(name).size() >= PATH_MAX) return Start::in_place;
    const int fd =
        fault_now(FileOp::open)
            ? -1
            : open_host_file_at(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    // Only a directory that refuses new entries leaves the plain write; any
    // other failure (a full disk, no descriptor left) is a failed save.
    if (fd < 0) {
      return errno == EACCES || errno == EPERM ? Start::in_place
                                               : failed_start(Cause::system, errno);
    }
    // Locked while it lives, so that no other replacement takes it for
    // stale; one that did so first has removed it, and another name is
    // tried.
    if (!lock_without_waiting(fd) || !names_file(dir, name.c_str(), fd)) {
      ::close(fd);
      continue;
    }
    out_ = File::adopt(fd, "w+b", target_);
    if (!out_) {
      ::unlinkat(dir, name.c_str(), 0);
      return Start::failed;
    }
    temp_ = name;
    switch (give_attributes(fd, old ? old->fd : -1, target_existed_, mode_, owner_, group_)) {
      case Kept::yes:
        return Start::temporary;
      case Kept::impossible:
        discard_temporary();
        return Start::in_place;
      case Kept::failed: {
        const int error = errno;
        discard_temporary();
        return failed_start(Cause::system, error);
      }
    }
  }
  return failed_start(Cause::system, EEXIST);
}

FileReplacement::Start FileReplacement::failed_start(Cause cause, int error) {
  noted(Step::open, cause, error, target_);
  return Start::failed;
}

bool FileReplacement::end_content() {
  const FailureScope scope;
  if (content_ended_) return true;
  if (!out_) return noted(Step::write, EBADF, target_);
  bool ok = out_.flush();
  if (ok && !atomic() && regular_) {
    // Only now that the whole new content is down may the old bytes beyond
    // it go.
    const std::int64_t length = out_.tell();
    ok = length >= 0;
    if (ok && (fault_now(FileOp::truncate) ||
               ::ftruncate(out_.descriptor(), static_cast<off_t>(length)) != 0)) {
      ok = out_.fail(Step::write, errno);
    }
  }
  if (!ok) {
    put_back_old_bytes();
    (void)out_.close();  // failed already
    return false;
  }
  content_ended_ = true;
  return true;
}

bool FileReplacement::finish() {
  const FailureScope scope;
  if (!end_content()) return false;
  return atomic() ? finish_temporary() : finish_in_place();
}

// The temporary file stays open, and so locked, until it is renamed or
// removed: no other replacement's sweep may take it for stale meanwhile. The
// commit before the rename is what makes the new content last; a close or a
// directory sync that fails after it leaves the new content in place, and
// the replacement is still reported failed.
bool FileReplacement::finish_temporary() {
  bool ok = out_.commit();
#if defined(ZEPH_TEST_HOOKS) && ZEPH_TEST_HOOKS
  if (ok && replace_detail::before_rename.call != nullptr) {
    replace_detail::before_rename.call(replace_detail::before_rename.context);
  }
#endif
  if (ok && (fault_now(FileOp::rename) ||
             ::renameat(place_.dir(), temp_.c_str(), place_.dir(), place_.name().c_str()) != 0)) {
    ok = noted(Step::rename, errno, target_);
  }
  if (!ok) {
    discard_temporary();
    return false;
  }
  temp_.clear();
  finished_ = true;
  // Synced while the file is open: a directory closed to reading is synced
  // through it.
  const bool synced = directory_synced();
  const bool closed = out_.close();
  return closed && synced;
}

bool FileReplacement::finish_in_place() {
  // The new content is whole from here on: a failed sync does not undo it.
  finished_ = true;
  keeping_ = false;
  bool synced = !regular_ || out_.commit();
  // A file made here also needs its directory entry on the disk.
  if (created_) synced = directory_synced() && synced;
  return out_.close() && synced;
}

unsigned copy_permissions(const File& source) {
  struct stat st {};
  if (source.descriptor() < 0 || ::fstat(source.descriptor(), &st) != 0) return 0600;
  return static_cast<unsigned>(st.st_mode & 0777);
}

bool FileReplacement::directory_synced() const {
  if (place_.sync_directory(out_.descriptor())) return true;
  const std::string& dir = place_.shown_dir();
  return noted(Step::sync, errno, dir.empty() ? "." : dir);
}

void FileReplacement::discard_temporary() {
  if (temp_.empty()) return;
  // Removed while still locked, then closed: the file goes, whatever its
  // close gives.
  ::unlinkat(place_.dir(), temp_.c_str(), 0);
  (void)out_.close();
  temp_.clear();
}

}  // namespace zeph::platform
