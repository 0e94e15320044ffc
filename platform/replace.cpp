#include "platform/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/fault.h"
#include "platform/host_open.h"
#include "platform/path.h"

namespace zeph::platform {
namespace {

constexpr int kNameAttempts = 100;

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

}  // namespace

FileReplacement::FileReplacement(const char* dos_path, std::size_t restorable_size) {
  if (dos_path == nullptr) return;
  if (!is_null_device(dos_path)) {
    const std::string host = host_path(dos_path);
    if (host.empty()) return;
    if (!resolve_written_path(host, target_)) return;
    switch (start_temporary(target_)) {
      case Start::temporary:
      case Start::failed:
        return;
      case Start::in_place:
        break;
    }
  }
  if (!start_in_place(dos_path, restorable_size)) out_.close();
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
  if (fault_now(FileOp::open)) return false;
  const int access = restorable_size > 0 ? O_RDWR : O_WRONLY;
  // Twice at most: a file created by another process between the two
  // attempts is then opened as the existing file it is.
  for (int attempt = 0; attempt < 2 && !out_; ++attempt) {
    if (!open_in_place(access) && errno != EEXIST) return false;
  }
  if (!out_ || !out_.set_unbuffered()) return false;
  if (regular_ && !out_.lock_exclusive()) return false;
  return !regular_ || keep_old_bytes(restorable_size);
}

// Opens the target for writing without truncating it, or creates it when
// there is none; O_NONBLOCK keeps a FIFO from hanging the open.
bool FileReplacement::open_in_place(int access) {
  const char* path = target_.c_str();
  int fd = open_host_file(path, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    fd = open_host_file(path, access | O_CREAT | O_EXCL | O_NONBLOCK, 0666);
  }
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  regular_ = S_ISREG(st.st_mode);
  out_ = File::adopt(fd, access == O_RDWR ? "r+b" : "wb");
  return out_.is_open();
}

// Reads up to `size` bytes from the start of the file, and its length, so
// that put_back_old_bytes can restore them. Under the lock: no other writer
// changes them from here on.
bool FileReplacement::keep_old_bytes(std::size_t size) {
  if (size == 0) return true;
  struct stat st {};
  if (::fstat(out_.descriptor(), &st) != 0 || fault_now(FileOp::read)) return false;
  old_size_ = static_cast<std::int64_t>(st.st_size);
  old_bytes_.resize(std::min(size, static_cast<std::size_t>(old_size_)));
  std::size_t got = 0;
  while (got < old_bytes_.size()) {
    const ssize_t n = ::pread(out_.descriptor(), old_bytes_.data() + got, old_bytes_.size() - got,
                              static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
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
  std::size_t put = 0;
  while (put < old_bytes_.size()) {
    const ssize_t n =
        ::pwrite(fd, old_bytes_.data() + put, old_bytes_.size() - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > old_size_) {
    (void)::ftruncate(fd, static_cast<off_t>(old_size_));
  }
  (void)::fsync(fd);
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
    mode_ = plain_create_mode();
  } else {
    return Start::failed;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string temp = (dir.empty() ? "" : dir + "/") + candidate_name();
    if (temp.size() >= PATH_MAX) return Start::in_place;
    const int fd = fault_now(FileOp::open)
                       ? -1
                       : open_host_file(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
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

bool FileReplacement::end_content() {
  if (content_ended_) return true;
  if (!out_) return false;
  bool ok = out_.flush();
  if (ok && !atomic() && regular_) {
    // Only now that the whole new content is down may the old bytes beyond
    // it go.
    const std::int64_t length = out_.tell();
    ok = length >= 0 && !fault_now(FileOp::truncate) &&
         ::ftruncate(out_.descriptor(), static_cast<off_t>(length)) == 0;
  }
  if (!ok) {
    put_back_old_bytes();
    out_.close();
    return false;
  }
  content_ended_ = true;
  return true;
}

bool FileReplacement::finish() {
  if (!end_content()) return false;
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
  finished_ = true;
  return sync_host_directory(host_directory_of(target_));
}

bool FileReplacement::finish_in_place() {
  // The new content is whole from here on: a failed sync does not undo it.
  finished_ = true;
  keeping_ = false;
  const bool synced = !regular_ || out_.commit();
  return out_.close() && synced;
}

void FileReplacement::discard_temporary() {
  if (temp_.empty()) return;
  out_.close();
  ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace zeph::platform
