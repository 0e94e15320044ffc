#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/fault.h"
#include "platform/path.h"

namespace zeph::platform {
namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kCarriageReturn = 0x0D;

// The host mode for a DOS mode, and whether reads are translated.
bool host_mode(const char* mode, const char** host, bool* text) {
  static constexpr struct {
    const char* dos;
    const char* host;
    bool text;
  } kModes[] = {{"r", "r", true},      {"rb", "rb", false},   {"wb", "wb", false},
                {"r+b", "r+b", false}, {"rb+", "r+b", false}, {"w+b", "w+b", false}};
  if (mode == nullptr) return false;
  for (const auto& m : kModes) {
    if (std::strcmp(mode, m.dos) == 0) {
      *host = m.host;
      *text = m.text;
      return true;
    }
  }
  return false;
}

bool is_directory(const std::string& host) {
  struct stat st {};
  return ::stat(host.empty() ? "." : host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// flock measured cheaper than an open-file-description lock here, and it
// has the same scope: the open file, not the process.
bool lock_descriptor(int fd, int operation) {
  if (fd < 0 || fault_now(FileOp::lock)) return false;
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool sync_directory(const std::string& host) {
  const std::string dir = host_directory_of(host);
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

// Opens an existing file for update; O_NONBLOCK keeps a FIFO of that name
// from hanging the open, and is dropped again at once. -1 on failure, with
// errno ENOENT when there is no entry of that name.
int open_existing(const std::string& host) {
  const int fd = ::open(host.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Creates the file only when no entry of that name exists; -1 with errno
// EEXIST when one appeared since it was looked for.
int create_private(const std::string& host) {
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (!sync_directory(host)) {
    ::close(fd);
    errno = EIO;
    return -1;
  }
  return fd;
}

}  // namespace

File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      text_(other.text_),
      ended_(other.ended_),
      read_error_(other.read_error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = std::exchange(other.stream_, nullptr);
    text_ = other.text_;
    ended_ = other.ended_;
    read_error_ = other.read_error_;
  }
  return *this;
}

File File::open(const char* dos_path, const char* mode) {
  const char* hmode = nullptr;
  bool text = false;
  if (dos_path == nullptr || !host_mode(mode, &hmode, &text)) return File();
  if (fault_now(FileOp::open)) return File();
  std::string host = host_path(dos_path);
  if (is_null_device(dos_path)) {
    if (!is_directory(host_directory_of(host))) return File();
    host = "/dev/null";
  }
  if (host.empty()) return File();
  std::FILE* stream = std::fopen(host.c_str(), hmode);
  if (stream == nullptr) return File();
  struct stat st {};
  if (::fstat(::fileno(stream), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(stream);
    return File();
  }
  return File(stream, text);
}

File File::open_or_create_private(const char* dos_path) {
  if (dos_path == nullptr || fault_now(FileOp::open)) return File();
  const std::string host = host_path(dos_path);
  if (host.empty() || is_null_device(dos_path)) return File();
  // Twice at most: a file created by another process between the two
  // attempts is then opened as the existing file it is.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open_existing(host);
    if (fd < 0 && errno == ENOENT) fd = create_private(host);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return File();
    std::FILE* stream = ::fdopen(fd, "r+b");
    if (stream == nullptr) {
      ::close(fd);
      return File();
    }
    return File(stream, false);
  }
  return File();
}

int File::fail_read() {
  read_error_ = true;
  ended_ = true;
  return -1;
}

int File::get_byte() {
  if (stream_ == nullptr || ended_) return -1;
  for (;;) {
    if (fault_now(FileOp::read)) return fail_read();
    const int c = getc_unlocked(stream_);
    if (c == EOF) {
      if (std::ferror(stream_) != 0) return fail_read();
      // A binary stream may read on once a file has grown; a text stream
      // ends for good.
      ended_ = text_;
      return -1;
    }
    if (!text_) return c;
    if (c == kCarriageReturn) continue;
    if (c == kCtrlZ) {
      ended_ = true;
      return -1;
    }
    return c;
  }
}

std::size_t File::read(void* data, std::size_t size) {
  if (stream_ == nullptr || size == 0 || ended_) return 0;
  if (text_) {
    auto* out = static_cast<unsigned char*>(data);
    std::size_t n = 0;
    for (int c; n < size && (c = get_byte()) >= 0;) out[n++] = static_cast<unsigned char>(c);
    return n;
  }
  if (fault_now(FileOp::read)) {
    fail_read();
    return 0;
  }
  const std::size_t n = std::fread(data, 1, size, stream_);
  if (n < size && std::ferror(stream_) != 0) fail_read();
  return n;
}

std::size_t File::write(const void* data, std::size_t size) {
  if (stream_ == nullptr || size == 0) return 0;
  if (fault_now(FileOp::write)) return 0;
  return std::fwrite(data, 1, size, stream_);
}

bool File::seek(std::int64_t offset, SeekFrom from) {
  if (stream_ == nullptr || fault_now(FileOp::seek)) return false;
  ended_ = false;
  read_error_ = false;
  std::clearerr(stream_);
  return ::fseeko(stream_, static_cast<off_t>(offset),
                  from == SeekFrom::start ? SEEK_SET : SEEK_END) == 0;
}

std::int64_t File::tell() {
  if (stream_ == nullptr || fault_now(FileOp::seek)) return -1;
  return static_cast<std::int64_t>(::ftello(stream_));
}

std::int64_t File::size() {
  FileStatus st;
  return status(st) ? st.size : -1;
}

bool File::status(FileStatus& out) {
  if (stream_ == nullptr || fault_now(FileOp::seek)) return false;
  if (std::fflush(stream_) != 0) return false;
  struct stat st {};
  if (::fstat(::fileno(stream_), &st) != 0) return false;
  out.size = static_cast<std::int64_t>(st.st_size);
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  return true;
}

bool File::is_named_by(const char* dos_path) const {
  if (stream_ == nullptr || dos_path == nullptr) return false;
  const std::string host = host_path(dos_path);
  struct stat mine {};
  struct stat named {};
  return !host.empty() && ::fstat(::fileno(stream_), &mine) == 0 &&
         ::stat(host.c_str(), &named) == 0 && same_file(mine, named);
}

bool File::lock_shared() {
  return lock_descriptor(descriptor(), LOCK_SH);
}

bool File::lock_exclusive() {
  return lock_descriptor(descriptor(), LOCK_EX);
}

bool File::unlock() {
  return lock_descriptor(descriptor(), LOCK_UN);
}

bool File::set_unbuffered() {
  return stream_ != nullptr && std::setvbuf(stream_, nullptr, _IONBF, 0) == 0;
}

bool File::flush() {
  if (stream_ == nullptr || fault_now(FileOp::flush)) return false;
  return std::fflush(stream_) == 0;
}

bool File::commit() {
  const bool flushed = flush();
  if (stream_ == nullptr || fault_now(FileOp::sync)) return false;
  const bool synced = ::fsync(::fileno(stream_)) == 0;
  return flushed && synced;
}

bool File::close() {
  if (stream_ == nullptr) return true;
  const bool ok = std::fclose(std::exchange(stream_, nullptr)) == 0;
  ended_ = false;
  read_error_ = false;
  return ok;
}

int File::descriptor() const {
  return stream_ == nullptr ? -1 : ::fileno(stream_);
}

bool remove_file(const char* dos_path) {
  const std::string host = host_path(dos_path);
  return !host.empty() && ::unlink(host.c_str()) == 0;
}

bool remove_file_locked(const char* dos_path) {
  const std::string host = host_path(dos_path);
  struct stat entry {};
  if (host.empty() || ::lstat(host.c_str(), &entry) != 0 || S_ISDIR(entry.st_mode)) return false;
  if (!S_ISREG(entry.st_mode)) return ::unlink(host.c_str()) == 0;
  const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A file this user may not read is still the user's to remove.
  if (fd < 0) return ::unlink(host.c_str()) == 0;
  bool removed = false;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && lock_descriptor(fd, LOCK_EX)) {
    // Removed only when the name still leads to the file that is locked.
    struct stat now {};
    removed =
        ::lstat(host.c_str(), &now) == 0 && same_file(now, opened) && ::unlink(host.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

bool entry_exists(const char* dos_path) {
  const std::string host = host_path(dos_path);
  struct stat st {};
  return !host.empty() && ::lstat(host.c_str(), &st) == 0;
}

bool fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

bool make_directory(const char* dos_path) {
  const std::string host = host_path(dos_path);
  return !host.empty() && ::mkdir(host.c_str(), 0777) == 0;
}

}  // namespace zeph::platform
