#include "zeph/platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "zeph/platform/fault.h"
#include "zeph/platform/host_open.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

// How a DOS mode opens a host file.
struct HostMode {
  const char* stream;  // the C stream's mode
  int flags;           // open(2)'s
  bool text;           // reads are translated
};

// The host mode for a DOS mode; false for an unknown one.
bool host_mode(const char* mode, HostMode* out) {
  constexpr int kCreate = O_CREAT | O_TRUNC;
  static constexpr struct {
    const char* dos;
    HostMode host;
  } kModes[] = {{"r", {"r", O_RDONLY, true}},
                {"rb", {"rb", O_RDONLY, false}},
                {"wb", {"wb", O_WRONLY | kCreate, false}},
                {"r+b", {"r+b", O_RDWR, false}},
                {"rb+", {"r+b", O_RDWR, false}},
                {"w+b", {"w+b", O_RDWR | kCreate, false}}};
  if (mode == nullptr) return false;
  for (const auto& m : kModes) {
    if (std::strcmp(mode, m.dos) == 0) {
      *out = m.host;
      return true;
    }
  }
  return false;
}

// A flag (the byte's high bit) for each byte of `word` below 0x1B, that is
// LF, CR, Ctrl-Z or another control byte. Exact for every byte: a byte's low
// seven bits plus 0x65 reach 0x80 just when they are 0x1B or more, and never
// carry into the next byte.
std::uint64_t bytes_below_1b(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kLowBits = kOnes * 0x7F;
  constexpr std::uint64_t kHighBits = kOnes * 0x80;
  const std::uint64_t low_at_least_1b = (word & kLowBits) + kOnes * (0x80 - 0x1B);
  return ~(low_at_least_1b | word) & kHighBits;
}

// Where in memory the first byte that `flags` (not 0) marks lies in its word.
std::size_t first_flagged_byte(std::uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(flags)) / 8;
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// flock measured cheaper than an open-file-description lock here, and it
// has the same scope: the open file, not the process.
bool lock_descriptor(int fd, int operation) {
  if (fd < 0 || fault_now(operation == LOCK_UN ? FileOp::unlock : FileOp::lock)) return false;
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Opens an existing file with `access`; O_NONBLOCK keeps a FIFO of that name
// from hanging the open, and is dropped again at once. A file whose kind
// `accepted` refuses is closed again. -1 on failure, with errno ENOENT when
// there is no entry of that name.
int open_existing(const std::string& host, int access, bool (*accepted)(mode_t)) {
  const int fd = open_host_file(host.c_str(), access | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !accepted(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// The same for a file to be written: `host` itself, never a link, and in a
// shared sticky directory only a file of a trusted owner (see host_open.h).
int open_existing_for_writing(const std::string& host, int access, bool (*accepted)(mode_t)) {
  const int fd = open_existing(host, access | O_NOFOLLOW, accepted);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !trusted_entry(host_directory_of(host), st.st_uid)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

bool regular(mode_t mode) {
  return S_ISREG(mode);
}

// Removes the entry `host` when it still names the open file `fd`.
void remove_created(const std::string& host, int fd) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) == 0 && ::lstat(host.c_str(), &named) == 0 && same_file(opened, named)) {
    ::unlink(host.c_str());
  }
}

// Creates the file only when no entry of that name exists; -1 with errno
// EEXIST when one appeared since it was looked for. A file whose entry may
// not have reached the disk is removed again: the caller is told it failed,
// so it must not stay behind, empty, in place of the file it stands for.
int create_private(const std::string& host) {
  const int fd = open_host_file(host.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  if (!sync_host_directory(host_directory_of(host))) {
    const int saved = errno;
    remove_created(host, fd);
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Whether `host` names an entry that may be removed (a directory never is);
// `entry` is its lstat.
bool removable(const std::string& host, struct stat& entry) {
  return !host.empty() && ::lstat(host.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode);
}

}  // namespace

File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      text_(other.text_),
      text_block_(std::move(other.text_block_)),
      next_(std::exchange(other.next_, 0)),
      filled_(std::exchange(other.filled_, 0)),
      unbuffered_(other.unbuffered_),
      ended_(other.ended_),
      read_error_(other.read_error_),
      past_ctrl_z_(other.past_ctrl_z_),
      past_ctrl_z_counted_(other.past_ctrl_z_counted_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The stream given up here has no one to tell of a failed close; a
    // caller that must know closes it first.
    (void)close();
    stream_ = std::exchange(other.stream_, nullptr);
    text_ = other.text_;
    text_block_ = std::move(other.text_block_);
    next_ = std::exchange(other.next_, 0);
    filled_ = std::exchange(other.filled_, 0);
    unbuffered_ = other.unbuffered_;
    ended_ = other.ended_;
    read_error_ = other.read_error_;
    past_ctrl_z_ = other.past_ctrl_z_;
    past_ctrl_z_counted_ = other.past_ctrl_z_counted_;
  }
  return *this;
}

File File::open(const char* dos_path, const char* mode) {
  HostMode hmode{};
  if (dos_path == nullptr || !host_mode(mode, &hmode)) return File();
  if (fault_now(FileOp::open)) return File();
  std::string host = host_path(dos_path);
  if (is_null_device(dos_path)) {
    if (!null_device_present(host)) return File();
    host = "/dev/null";
  }
  if (host.empty()) return File();
  const int fd = open_host_file(host.c_str(), hmode.flags, 0666);
  if (fd < 0) return File();
  struct stat st {};
  std::FILE* stream = nullptr;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (stream = ::fdopen(fd, hmode.stream)) == nullptr) {
    ::close(fd);
    return File();
  }
  return File(stream, hmode.text);
}

File File::open_regular(const char* dos_path) {
  if (dos_path == nullptr || fault_now(FileOp::open)) return File();
  const std::string host = host_path(dos_path);
  if (host.empty()) return File();
  const int fd = open_existing(host, O_RDONLY, regular);
  return fd < 0 ? File() : adopt(fd, "rb");
}

File File::open_or_create_private(const char* dos_path) {
  if (dos_path == nullptr || fault_now(FileOp::open)) return File();
  std::string host;
  if (is_null_device(dos_path) || !resolve_written_path(host_path(dos_path), host) ||
      host.empty()) {
    return File();
  }
  // Twice at most: a file created by another process between the two
  // attempts is then opened as the existing file it is.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open_existing_for_writing(host, O_RDWR, regular);
    if (fd < 0 && errno == ENOENT) fd = create_private(host);
    if (fd < 0 && errno == EEXIST) continue;
    return fd < 0 ? File() : adopt(fd, "r+b");
  }
  return File();
}

File File::adopt(int fd, const char* mode) {
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    ::close(fd);
    return File();
  }
  return File(stream, false);
}

int File::end_input() {
  ended_ = true;
  next_ = filled_ = 0;
  return -1;
}

int File::fail_read() {
  read_error_ = true;
  return end_input();
}

bool File::fill_text_block() {
  if (text_block_.empty()) {
    try {
      text_block_.resize(kTextBlockSize);
    } catch (...) {  // no memory for the block: the input cannot be read
      fail_read();
      return false;
    }
  }
  ssize_t n;
  do {
    n = ::read(::fileno(stream_), text_block_.data(), text_block_.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n < 0)
      fail_read();
    else
      end_input();
    return false;
  }
  next_ = 0;
  filled_ = static_cast<std::size_t>(n);
  return true;
}

// Each byte of the file, a CR too, counts as one read for fault injection,
// and so does the attempt that finds the end.
int File::next_text_byte() {
  for (;;) {
    if (fault_now(FileOp::read)) return fail_read();
    if (next_ == filled_ && !fill_text_block()) return -1;
    const unsigned char c = text_block_[next_++];
    if (c == kCarriageReturn) continue;
    if (c == kCtrlZ) {
      past_ctrl_z_ = static_cast<std::int64_t>(filled_ - next_);
      return end_input();
    }
    return c;
  }
}

std::int64_t File::count_past_ctrl_z() {
  if (stream_ == nullptr || past_ctrl_z_ < 0) return 0;
  if (past_ctrl_z_counted_) return past_ctrl_z_;
  // The rest goes through the text block, which is not handed out again.
  for (;;) {
    if (fault_now(FileOp::read)) {
      fail_read();
      return -1;
    }
    ssize_t n;
    do {
      n = ::read(::fileno(stream_), text_block_.data(), text_block_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      fail_read();
      return -1;
    }
    if (n == 0) break;
    past_ctrl_z_ += n;
  }
  past_ctrl_z_counted_ = true;
  return past_ctrl_z_;
}

std::size_t File::take_line_bytes(char* out, std::size_t limit, bool* line_feed) {
  *line_feed = false;
  if (fault_detail::armed != 0) return 0;
  const unsigned char* block = text_block_.data();
  std::size_t at = next_;
  std::size_t stored = 0;
  while (at < filled_) {
    // A run of plain bytes first: every byte above Ctrl-Z, the highest of
    // the bytes that need a look (LF, CR, Ctrl-Z).
    std::size_t run = std::min(filled_ - at, limit - stored);
    std::size_t i = 0;
    for (std::uint64_t word; run - i >= sizeof word; i += sizeof word) {
      std::memcpy(&word, block + at + i, sizeof word);
      const std::uint64_t flags = bytes_below_1b(word);
      if (flags != 0) {
        run = i + first_flagged_byte(flags);
        break;
      }
      std::memcpy(out + stored + i, &word, sizeof word);
    }
    for (; i < run && block[at + i] > kCtrlZ; ++i) {
      out[stored + i] = static_cast<char>(block[at + i]);
    }
    at += i;
    stored += i;
    if (at == filled_) break;
    const unsigned char c = block[at];
    if (c == kCarriageReturn && at + 1 < filled_ && block[at + 1] == '\n') {
      at += 2;  // the usual line end, CR LF, at once
      *line_feed = true;
      break;
    }
    if (c == '\n') {
      ++at;
      *line_feed = true;
      break;
    }
    if (c == kCtrlZ) break;
    if (c != kCarriageReturn) {
      if (stored == limit) break;
      out[stored++] = static_cast<char>(c);
    }
    ++at;
  }
  // Every byte taken counts as a read, as it does through get_byte.
  fault_detail::calls[static_cast<int>(FileOp::read)] += static_cast<long>(at - next_);
  next_ = at;
  return stored;
}

int File::next_byte() {
  if (stream_ == nullptr || ended_) return -1;
  if (text_) return next_text_byte();
  if (fault_now(FileOp::read)) return fail_read();
  const int c = getc_unlocked(stream_);
  if (c == EOF) {
    if (std::ferror(stream_) != 0) return fail_read();
    // A binary stream may read on once a file has grown.
    return -1;
  }
  return c;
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

std::size_t File::write_at(const void* data, std::size_t size, std::int64_t offset) {
  return write_at(data, size, nullptr, 0, offset);
}

std::size_t File::write_at(const void* head, std::size_t head_size, const void* tail,
                           std::size_t tail_size, std::int64_t offset) {
  const std::size_t size = head_size + tail_size;
  if (stream_ == nullptr || size == 0 || offset < 0) return 0;
  if (fault_now(FileOp::write) || !flush_stream()) return 0;
  auto* head_bytes = static_cast<char*>(const_cast<void*>(head));
  auto* tail_bytes = static_cast<char*>(const_cast<void*>(tail));
  std::size_t put = 0;
  while (put < size) {
    // What is still to go, from the piece where the last write stopped.
    iovec rest[2];
    int count = 0;
    if (put < head_size) rest[count++] = {head_bytes + put, head_size - put};
    const std::size_t tail_done = put < head_size ? 0 : put - head_size;
    if (tail_size > tail_done) rest[count++] = {tail_bytes + tail_done, tail_size - tail_done};
    const ssize_t n = ::pwritev(::fileno(stream_), rest, count, static_cast<off_t>(offset) + put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  return put;
}

std::size_t File::read_at(void* data, std::size_t size, std::int64_t offset) {
  if (stream_ == nullptr || size == 0 || offset < 0) return 0;
  if (fault_now(FileOp::read) || !flush_stream()) return 0;
  auto* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(::fileno(stream_), bytes + got, size - got,
                              static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool File::truncate(std::int64_t length) {
  if (stream_ == nullptr || length < 0 || fault_now(FileOp::write) || !flush_stream()) return false;
  int rc;
  do {
    rc = ::ftruncate(::fileno(stream_), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::seek(std::int64_t offset, SeekFrom from) {
  if (stream_ == nullptr || fault_now(FileOp::seek)) return false;
  ended_ = false;
  read_error_ = false;
  next_ = filled_ = 0;
  past_ctrl_z_ = -1;
  past_ctrl_z_counted_ = false;
  std::clearerr(stream_);
  return ::fseeko(stream_, static_cast<off_t>(offset),
                  from == SeekFrom::start ? SEEK_SET : SEEK_END) == 0;
}

std::int64_t File::tell() {
  if (stream_ == nullptr || fault_now(FileOp::seek)) return -1;
  const std::int64_t host = static_cast<std::int64_t>(::ftello(stream_));
  // The bytes of the block not handed out yet lie before the host position.
  return host < 0 ? -1 : host - static_cast<std::int64_t>(filled_ - next_);
}

std::int64_t File::size() {
  FileStatus st;
  return status(st) ? st.size : -1;
}

bool File::status(FileStatus& out) {
  if (stream_ == nullptr || fault_now(FileOp::seek)) return false;
  if (!flush_stream()) return false;
  struct stat st {};
  if (::fstat(::fileno(stream_), &st) != 0) return false;
  out.size = static_cast<std::int64_t>(st.st_size);
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  out.regular = S_ISREG(st.st_mode);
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
  unbuffered_ = stream_ != nullptr && std::setvbuf(stream_, nullptr, _IONBF, 0) == 0;
  return unbuffered_;
}

bool File::flush_stream() {
  return unbuffered_ || std::fflush(stream_) == 0;
}

bool File::flush() {
  if (stream_ == nullptr || fault_now(FileOp::flush)) return false;
  return flush_stream();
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
  next_ = filled_ = 0;
  past_ctrl_z_ = -1;
  past_ctrl_z_counted_ = false;
  unbuffered_ = false;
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
  if (!removable(host, entry)) return false;
  if (!S_ISREG(entry.st_mode)) return ::unlink(host.c_str()) == 0;
  const int fd = open_host_file(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  // Without its lock a writer may be between finding the length and its
  // commit: a file that cannot be opened for the lock stays.
  if (fd < 0) return false;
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

bool entry_removable(const char* dos_path) {
  struct stat entry {};
  return removable(host_path(dos_path), entry);
}

bool entry_exists(const char* dos_path) {
  const std::string host = host_path(dos_path);
  if (host.empty()) return false;
  struct stat st {};
  // Only a missing entry is absent: a look that fails otherwise (a
  // directory that may not be searched, an I/O error) cannot tell.
  return ::lstat(host.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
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
