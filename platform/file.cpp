#include "zeph/platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "platform/fault.h"
#include "platform/host_open.h"
#include "platform/walk.h"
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

// What whole_words_line gives for a line it does not take.
constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

// The usual line of a list, read in whole words from the `available` bytes
// at `from`: plain bytes (none below Ctrl-Z) up to a line feed or a CR LF,
// within `limit`. Copies the words into `out` (a line's last word whole) and
// returns the line's length; kNoLine for anything else.
std::size_t whole_words_line(const unsigned char* from, std::size_t available, char* out,
                             std::size_t limit) {
  const std::size_t room = std::min(available, limit);
  for (std::size_t i = 0; room - i >= sizeof(std::uint64_t); i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, from + i, sizeof word);
    std::memcpy(out + i, &word, sizeof word);
    if (const std::uint64_t flags = bytes_below_1b(word); flags != 0) {
      const std::size_t length = i + first_flagged_byte(flags);
      if (from[length] == '\n') return length;
      const bool cr_lf = from[length] == '\r' && length + 1 < available && from[length + 1] == '\n';
      return cr_lf ? length : kNoLine;
    }
  }
  return kNoLine;
}

// The process's file-size limit for the bytes of one file; `none` when
// there is none (or it cannot be read, which leaves writes as they were).
std::int64_t file_size_limit(std::int64_t none) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(none)) {
    return none;
  }
  return static_cast<std::int64_t>(limit.rlim_cur);
}

// Whether a stream of the C mode `mode` may write.
bool writes(const char* mode) {
  return mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
}

// The failure of the call that just failed, by its errno.
Failure system_refusal(int error) {
  return Failure{.cause = Cause::system, .error = error};
}

// Opens an existing regular file with `access`; O_NONBLOCK keeps a FIFO of
// that name from hanging the open, and is dropped again at once. An entry
// that the open's rule refuses (entry_refusal) is closed again. -1 on
// failure, with `why` ENOENT when there is no entry of that name.
int open_existing(const std::string& host, int access, Failure& why) {
  const int fd = open_host_file(host.c_str(), access | O_NONBLOCK);
  if (fd < 0) {
    why = system_refusal(errno);
    return -1;
  }
  struct stat st {};
  why = ::fstat(fd, &st) != 0 ? system_refusal(errno) : entry_refusal(st);
  if (!why && ::fcntl(fd, F_SETFL, 0) != 0) why = system_refusal(errno);
  if (!why) return fd;
  ::close(fd);
  return -1;
}

// The same for a file to be written: the last name of `place` itself, never
// a link, and in a shared sticky directory only a file of a trusted owner
// (see walk.h).
int open_existing_for_writing(const WrittenPath& place, int access, Failure& why) {
  const int fd =
      open_host_file_at(place.dir(), place.name().c_str(), access | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    why = system_refusal(errno);
    return -1;
  }
  struct stat st {};
  why = ::fstat(fd, &st) != 0 ? system_refusal(errno) : entry_refusal(st, place.trusts(st.st_uid));
  if (!why && ::fcntl(fd, F_SETFL, 0) != 0) why = system_refusal(errno);
  if (!why) return fd;
  ::close(fd);
  return -1;
}

// Removes the entry of `place` when it still names the open file `fd`.
void remove_created(const WrittenPath& place, int fd) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) == 0 && place.look(named) && same_file(opened, named)) {
    ::unlinkat(place.dir(), place.name().c_str(), 0);
  }
}

// Creates the file only when no entry of that name exists; -1 with
// `why.error` EEXIST when one appeared since it was looked for. A file whose
// entry may not have reached the disk is removed again: the caller is told
// it failed, so it must not stay behind, empty, in place of the file it
// stands for.
int create_private(const WrittenPath& place, Failure& why) {
  const int fd =
      open_host_file_at(place.dir(), place.name().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    why = system_refusal(errno);
    return -1;
  }
  if (!place.sync_directory(fd)) {
    why = system_refusal(errno);
    remove_created(place, fd);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Walks `host` to the entry that may be removed (a directory never is);
// `entry` is its look, a link not followed. Notes why not: a directory is
// never removed, with the open's cause for it (entry_refusal).
bool removable(const std::string& host, WrittenPath& place, struct stat& entry) {
  if (host.empty()) {
    note_system_failure(Step::look, ENOENT, host);
    return false;
  }
  if (!place.walk(host, false)) {
    const Failure& why = place.refusal();
    note_failure(Failure{why.cause, why.error, why.path, Step::look});
    return false;
  }
  if (!place.look(entry)) {
    note_system_failure(Step::look, errno, place.shown());
    return false;
  }
  if (S_ISDIR(entry.st_mode)) {
    Failure why = entry_refusal(entry);
    why.path = place.shown();
    why.step = Step::remove;
    note_failure(why);
    return false;
  }
  return true;
}

// Unlinks the entry of `place`; false, noted, on failure.
bool unlink_entry(const WrittenPath& place) {
  if (::unlinkat(place.dir(), place.name().c_str(), 0) == 0) return true;
  note_system_failure(Step::remove, errno, place.shown());
  return false;
}

// Unlinks `host`; false, noted, on failure.
bool unlink_entry(const std::string& host) {
  if (::unlink(host.c_str()) == 0) return true;
  note_system_failure(Step::remove, errno, host);
  return false;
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
      past_ctrl_z_counted_(other.past_ctrl_z_counted_),
      line_ends_(other.line_ends_),
      carriage_return_ends_block_(other.carriage_return_ends_block_),
      host_(std::move(other.host_)),
      size_limit_(std::exchange(other.size_limit_, kNoSizeLimit)) {}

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
    line_ends_ = other.line_ends_;
    carriage_return_ends_block_ = other.carriage_return_ends_block_;
    host_ = std::move(other.host_);
    size_limit_ = std::exchange(other.size_limit_, kNoSizeLimit);
  }
  return *this;
}

void File::note_cause(Step step, Cause cause, int error) {
  FailureScope scope;
  fail(step, cause, error);
}

bool File::fail(Step step, int error) {
  return fail(step, Cause::system, error);
}

bool File::fail(Step step, Cause cause, int error) {
  // No errno left is still a failure (note_system_failure sees to it).
  if (cause == Cause::system) {
    note_system_failure(step, error, host_);
  } else {
    note_failure(step, cause, host_);
  }
  return false;
}

File File::failed_open(std::string host, int error, Cause cause) {
  File file;
  file.host_ = std::move(host);
  file.fail(Step::open, cause, error);
  return file;
}

File File::failed_open(std::string host, const Failure& why) {
  return failed_open(std::move(host), why.error, why.cause);
}

File File::open(const char* dos_path, const char* mode) {
  FailureScope scope;
  std::string host = host_path(dos_path);
  HostMode hmode{};
  if (dos_path == nullptr || !host_mode(mode, &hmode)) return failed_open(host, EINVAL);
  if (fault_now(FileOp::open)) return failed_open(host, errno);
  if (is_null_device(dos_path)) {
    if (!null_device_present(host)) return failed_open(host, ENOENT);
    host = "/dev/null";
  }
  if (host.empty()) return failed_open(host, ENOENT);
  const int fd = open_host_file(host.c_str(), hmode.flags, 0666);
  if (fd < 0) return failed_open(host, errno);
  struct stat st {};
  std::FILE* stream = nullptr;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if ((stream = ::fdopen(fd, hmode.stream)) == nullptr) {
    error = errno;
  }
  if (stream == nullptr) {
    ::close(fd);
    return failed_open(host, error);
  }
  File file(stream, hmode.text, std::move(host));
  if ((hmode.flags & O_ACCMODE) != O_RDONLY) file.refresh_size_limit();
  return file;
}

File File::open_regular(const char* dos_path) {
  FailureScope scope;
  std::string host = host_path(dos_path);
  if (dos_path == nullptr || host.empty()) return failed_open(host, ENOENT);
  if (fault_now(FileOp::open)) return failed_open(host, errno);
  Failure why;
  const int fd = open_existing(host, O_RDONLY, why);
  if (fd < 0) return failed_open(host, why);
  return adopt(fd, "rb", std::move(host));
}

File File::open_or_create_private(const char* dos_path) {
  FailureScope scope;
  if (dos_path == nullptr) return failed_open("", ENOENT);
  const std::string named = host_path(dos_path);
  return open_or_create_private(MappedPath{named.c_str()});
}

File File::open_or_create_private(MappedPath path) {
  FailureScope scope;
  const std::string named = path.host != nullptr ? path.host : "";
  if (named.empty()) return failed_open(named, ENOENT);
  if (fault_now(FileOp::open)) return failed_open(named, errno);
  if (is_null_device(path)) return failed_open(named, 0, Cause::not_regular);
  WrittenPath place;
  if (!place.walk(named, true)) {
    const Failure why = place.refusal();
    return failed_open(why.path, why.error, why.cause);
  }
  // Twice at most: a file created by another process between the two
  // attempts is then opened as the existing file it is.
  Failure why;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open_existing_for_writing(place, O_RDWR, why);
    if (fd < 0 && why.cause == Cause::system && why.error == ENOENT)
      fd = create_private(place, why);
    if (fd < 0 && why.cause == Cause::system && why.error == EEXIST) continue;
    if (fd < 0) break;
    return adopt(fd, "r+b", place.shown());
  }
  return failed_open(place.shown(), why);
}

File File::adopt(int fd, const char* mode, std::string host) {
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    return failed_open(std::move(host), error);
  }
  File file(stream, false, std::move(host));
  if (writes(mode)) file.refresh_size_limit();
  return file;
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
      text_block_.resize(text_block_size());
    } catch (...) {  // no memory for the block: the input cannot be read
      fail_read();
      return fail(Step::read, Cause::no_memory);
    }
  }
  ssize_t n;
  do {
    n = ::read(::fileno(stream_), text_block_.data(), text_block_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int error = errno;
    fail_read();
    return fail(Step::read, error);
  }
  if (n == 0) {
    if (std::exchange(carriage_return_ends_block_, false)) note_lone_carriage_return();
    end_input();
    return false;
  }
  next_ = 0;
  filled_ = static_cast<std::size_t>(n);
  if (std::exchange(carriage_return_ends_block_, false) && text_block_[0] != '\n') {
    note_lone_carriage_return();
  }
  return true;
}

void File::look_behind_carriage_return(std::size_t at) {
  if (at + 1 == filled_) {
    carriage_return_ends_block_ = true;
  } else if (text_block_[at + 1] != '\n') {
    note_lone_carriage_return();
  }
}

void File::note_lone_carriage_return() {
  if (line_ends_.lone_carriage_returns++ == 0) {
    line_ends_.first_lone_cr_line = line_ends_.line_feeds + 1;
  }
}

// Each byte of the file, a CR too, counts as one read for fault injection,
// and so does the attempt that finds the end.
int File::next_text_byte() {
  for (;;) {
    if (fault_now(FileOp::read)) {
      fail(Step::read, errno);
      return fail_read();
    }
    if (next_ == filled_ && !fill_text_block()) return -1;
    const unsigned char c = text_block_[next_++];
    if (c == kCarriageReturn) {
      look_behind_carriage_return(next_ - 1);
      continue;
    }
    if (c == '\n') ++line_ends_.line_feeds;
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
  FailureScope scope;
  // The rest goes through the text block, which is not handed out again.
  for (;;) {
    if (fault_now(FileOp::read)) {
      fail(Step::read, errno);
      fail_read();
      return -1;
    }
    ssize_t n;
    do {
      n = ::read(::fileno(stream_), text_block_.data(), text_block_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      fail(Step::read, errno);
      fail_read();
      return -1;
    }
    if (n == 0) break;
    past_ctrl_z_ += n;
  }
  past_ctrl_z_counted_ = true;
  return past_ctrl_z_;
}

File::LineBytes File::take_line_bytes(char* out, std::size_t limit) {
  if (faults_armed()) return {};
  const unsigned char* block = text_block_.data();
  if (const std::size_t length = whole_words_line(block + next_, filled_ - next_, out, limit);
      length != kNoLine) {
    const std::size_t end = next_ + length + (block[next_ + length] == '\n' ? 1 : 2);
    count_reads(static_cast<long>(end - next_));
    next_ = end;
    ++line_ends_.line_feeds;  // the one count a line costs
    return {length, true};
  }
  return take_line_bytes_one_by_one(out, limit);
}

// Anything else from the start again, byte runs and line ends one by one:
// what the first try left in `out` is written over.
File::LineBytes File::take_line_bytes_one_by_one(char* out, std::size_t limit) {
  const unsigned char* block = text_block_.data();
  std::size_t at = next_;
  std::size_t stored = 0;
  bool line_feed = false;
  while (at < filled_) {
    // A run of plain bytes first: every byte above Ctrl-Z, the highest of
    // the bytes that need a look (LF, CR, Ctrl-Z).
    std::size_t run = std::min(filled_ - at, limit - stored);
    std::size_t i = 0;
    for (std::uint64_t word; run - i >= sizeof word; i += sizeof word) {
      std::memcpy(&word, block + at + i, sizeof word);
      // The whole word fits in `out` even when it holds the line's end: the
      // bytes behind the stored ones are written over or left unused, and
      // the short lines of a list end without a byte-by-byte tail.
      std::memcpy(out + stored + i, &word, sizeof word);
      const std::uint64_t flags = bytes_below_1b(word);
      if (flags != 0) {
        i += first_flagged_byte(flags);
        run = i;
        break;
      }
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
      line_feed = true;
      break;
    }
    if (c == '\n') {
      ++at;
      line_feed = true;
      break;
    }
    if (c == kCtrlZ) break;
    if (c == kCarriageReturn) {
      look_behind_carriage_return(at);
    } else {
      if (stored == limit) break;
      out[stored++] = static_cast<char>(c);
    }
    ++at;
  }
  if (line_feed) ++line_ends_.line_feeds;
  // Every byte taken counts as a read, as it does through get_byte.
  count_reads(static_cast<long>(at - next_));
  next_ = at;
  return {stored, line_feed};
}

int File::next_byte() {
  if (stream_ == nullptr || ended_) return -1;
  if (text_) return next_text_byte();
  if (fault_now(FileOp::read)) {
    fail(Step::read, errno);
    return fail_read();
  }
  const int c = getc_unlocked(stream_);
  if (c == EOF) {
    if (std::ferror(stream_) != 0) {
      fail(Step::read, errno);
      return fail_read();
    }
    // A binary stream may read on once a file has grown.
    return -1;
  }
  return c;
}

std::size_t File::read(void* data, std::size_t size) {
  if (stream_ == nullptr || size == 0 || ended_) return 0;
  FailureScope scope;
  if (text_) {
    auto* out = static_cast<unsigned char*>(data);
    std::size_t n = 0;
    for (int c; n < size && (c = get_byte()) >= 0;) out[n++] = static_cast<unsigned char>(c);
    return n;
  }
  if (fault_now(FileOp::read)) {
    fail(Step::read, errno);
    fail_read();
    return 0;
  }
  const std::size_t n = std::fread(data, 1, size, stream_);
  if (n < size && std::ferror(stream_) != 0) {
    fail(Step::read, errno);
    fail_read();
  }
  return n;
}

std::size_t File::write(const void* data, std::size_t size) {
  if (size == 0) return 0;
  FailureScope scope;
  if (stream_ == nullptr || fault_now(FileOp::write)) {
    fail(Step::write, stream_ == nullptr ? EBADF : errno);
    return 0;
  }
  if (size_limit_ != kNoSizeLimit) {
    // Only under a limit is the position asked for.
    const std::int64_t at = ::ftello(stream_);
    if (at >= 0 && !fits_size_limit(at, size)) return 0;
  }
  const std::size_t n = std::fwrite(data, 1, size, stream_);
  if (n < size) fail(Step::write, errno);
  return n;
}

bool File::ready_at(Step step, FileOp op, std::int64_t offset) {
  if (stream_ == nullptr || offset < 0) return fail(step, stream_ == nullptr ? EBADF : EINVAL);
  if (fault_now(op)) return fail(step, errno);
  // Bytes the C stream still holds go first, or the transfer would pass them.
  return flush_stream() || fail(Step::flush, errno);
}

std::size_t File::write_at(const void* data, std::size_t size, std::int64_t offset) {
  if (size == 0) return 0;
  FailureScope scope;
  if (!ready_at(Step::write, FileOp::write, offset)) return 0;
  if (!fits_size_limit(offset, size)) return 0;
  const auto* bytes = static_cast<const char*>(data);
  std::size_t put = 0;
  while (put < size) {
    const ssize_t n = ::pwrite(::fileno(stream_), bytes + put, size - put,
                               static_cast<off_t>(offset) + static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error has no more room.
      fail(Step::write, n < 0 ? errno : ENOSPC);
      break;
    }
    put += static_cast<std::size_t>(n);
  }
  return put;
}

std::size_t File::read_at(void* data, std::size_t size, std::int64_t offset) {
  if (size == 0) return 0;
  FailureScope scope;
  if (!ready_at(Step::read, FileOp::read, offset)) return 0;
  auto* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(::fileno(stream_), bytes + got, size - got,
                              static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(Step::read, errno);
    if (n <= 0) break;  // the end of the file is no failure
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool File::truncate(std::int64_t length) {
  FailureScope scope;
  if (!ready_at(Step::write, FileOp::write, length)) return false;
  if (length > size_limit_) {
    // The limit binds only a cut that grows the file.
    struct stat st {};
    if (::fstat(::fileno(stream_), &st) != 0) return fail(Step::write, errno);
    if (length > static_cast<std::int64_t>(st.st_size) && !fits_size_limit(length, 0)) {
      return false;
    }
  }
  int rc;
  do {
    rc = ::ftruncate(::fileno(stream_), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || fail(Step::write, errno);
}

bool File::seek(std::int64_t offset, SeekFrom from) {
  FailureScope scope;
  if (stream_ == nullptr) return fail(Step::seek, EBADF);
  if (fault_now(FileOp::seek)) return fail(Step::seek, errno);
  ended_ = false;
  read_error_ = false;
  next_ = filled_ = 0;
  past_ctrl_z_ = -1;
  past_ctrl_z_counted_ = false;
  line_ends_ = LineEnds{};
  carriage_return_ends_block_ = false;
  std::clearerr(stream_);
  if (::fseeko(stream_, static_cast<off_t>(offset),
               from == SeekFrom::start ? SEEK_SET : SEEK_END) != 0) {
    return fail(Step::seek, errno);
  }
  return true;
}

std::int64_t File::tell() {
  FailureScope scope;
  std::int64_t host = -1;
  if (stream_ == nullptr) {
    fail(Step::seek, EBADF);
  } else if (fault_now(FileOp::seek) || (host = ::ftello(stream_)) < 0) {
    fail(Step::seek, errno);
  }
  if (host < 0) return -1;
  // The bytes of the block not handed out yet lie before the host position.
  return host - static_cast<std::int64_t>(filled_ - next_);
}

std::int64_t File::size() {
  FileStatus st;
  return status(st) ? st.size : -1;
}

bool File::status(FileStatus& out) {
  FailureScope scope;
  if (stream_ == nullptr) return fail(Step::seek, EBADF);
  if (fault_now(FileOp::seek)) return fail(Step::seek, errno);
  if (!flush_stream()) return fail(Step::flush, errno);
  struct stat st {};
  if (::fstat(::fileno(stream_), &st) != 0) return fail(Step::seek, errno);
  out.size = static_cast<std::int64_t>(st.st_size);
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  out.regular = S_ISREG(st.st_mode);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool File::is_named_by(const char* dos_path) const {
  if (stream_ == nullptr || dos_path == nullptr) return false;
  const std::string host = host_path(dos_path);
  return is_named_by(MappedPath{host.c_str()});
}

bool File::is_named_by(MappedPath path) const {
  struct stat mine {};
  struct stat named {};
  return stream_ != nullptr && path.host != nullptr && path.host[0] != '\0' &&
         ::fstat(::fileno(stream_), &mine) == 0 && ::stat(path.host, &named) == 0 &&
         same_file(mine, named);
}

bool File::lock_shared() {
  FailureScope scope;
  const int error = lock_descriptor(descriptor(), LOCK_SH);
  return error == 0 || fail(Step::lock, error);
}

bool File::lock_exclusive() {
  FailureScope scope;
  const int error = lock_descriptor(descriptor(), LOCK_EX);
  return error == 0 || fail(Step::lock, error);
}

bool File::unlock() {
  FailureScope scope;
  const int error = lock_descriptor(descriptor(), LOCK_UN);
  return error == 0 || fail(Step::unlock, error);
}

bool File::set_unbuffered() {
  FailureScope scope;
  if (stream_ == nullptr) return fail(Step::open, EBADF);
  errno = 0;
  unbuffered_ = std::setvbuf(stream_, nullptr, _IONBF, 0) == 0;
  return unbuffered_ || fail(Step::open, errno);
}

bool File::fits_size_limit(std::int64_t start, std::uint64_t count) {
  const auto limit = static_cast<std::uint64_t>(size_limit_);
  const bool fits = count <= limit && static_cast<std::uint64_t>(start) <= limit - count;
  return fits || fail(Step::write, EFBIG);
}

void File::refresh_size_limit() {
  if (stream_ == nullptr) return;
  // Only a regular file's writes meet the limit (a device's, a pipe's never).
  struct stat st {};
  const bool bound = ::fstat(::fileno(stream_), &st) != 0 || S_ISREG(st.st_mode);
  size_limit_ = bound ? file_size_limit(kNoSizeLimit) : kNoSizeLimit;
}

bool File::flush_stream() {
  return unbuffered_ || std::fflush(stream_) == 0;
}

bool File::flush() {
  FailureScope scope;
  if (stream_ == nullptr) return fail(Step::flush, EBADF);
  if (fault_now(FileOp::flush)) return fail(Step::flush, errno);
  return flush_stream() || fail(Step::flush, errno);
}

bool File::commit() {
  FailureScope scope;
  const bool flushed = flush();
  if (stream_ == nullptr) return false;
  if (fault_now(FileOp::sync)) return fail(Step::sync, errno);
  const bool synced = ::fsync(::fileno(stream_)) == 0 || fail(Step::sync, errno);
  return flushed && synced;
}

bool File::close() {
  // Closing what is closed is no operation: it leaves the last failure as
  // it is (a failed open's result goes that way).
  if (stream_ == nullptr) return true;
  FailureScope scope;
  const bool ok = std::fclose(std::exchange(stream_, nullptr)) == 0 || fail(Step::close, errno);
  ended_ = false;
  read_error_ = false;
  next_ = filled_ = 0;
  past_ctrl_z_ = -1;
  past_ctrl_z_counted_ = false;
  line_ends_ = LineEnds{};
  carriage_return_ends_block_ = false;
  unbuffered_ = false;
  size_limit_ = kNoSizeLimit;
  return ok;
}

int File::descriptor() const {
  return stream_ == nullptr ? -1 : ::fileno(stream_);
}

bool remove_file(const char* dos_path) {
  FailureScope scope;
  const std::string host = host_path(dos_path);
  if (host.empty()) {
    note_system_failure(Step::remove, ENOENT, host);
    return false;
  }
  return unlink_entry(host);
}

namespace {

// remove_file_locked, or with `remove` false only its look and its lock,
// given up at once.
bool remove_or_probe_locked(const char* dos_path, bool remove) {
  FailureScope scope;
  const std::string host = host_path(dos_path);
  WrittenPath place;
  struct stat entry {};
  if (!removable(host, place, entry)) return false;
  if (!S_ISREG(entry.st_mode)) return !remove || unlink_entry(place);
  const std::string& shown = place.shown();
  const int fd =
      open_host_file_at(place.dir(), place.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  // Without its lock a writer may be between finding the length and its
  // commit: a file that cannot be opened for the lock stays.
  if (fd < 0) {
    note_system_failure(Step::open, errno, shown);
    return false;
  }
  bool removed = false;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    note_system_failure(Step::look, errno, shown);
  } else if (const int error = lock_descriptor(fd, LOCK_EX); error != 0) {
    note_system_failure(Step::lock, error, shown);
  } else {
    // Removed only when the name still leads to the file that is locked.
    struct stat now {};
    if (!place.look(now)) {
      note_system_failure(Step::look, errno, shown);
    } else if (!same_file(now, opened)) {
      note_failure(Step::remove, Cause::not_in_place, shown);
    } else {
      removed = !remove || unlink_entry(place);
    }
  }
  ::close(fd);
  return removed;
}

}  // namespace

bool remove_file_locked(const char* dos_path) {
  return remove_or_probe_locked(dos_path, true);
}

bool may_remove_file_locked(const char* dos_path) {
  return remove_or_probe_locked(dos_path, false);
}

bool entry_removable(const char* dos_path) {
  FailureScope scope;
  WrittenPath place;
  struct stat entry {};
  return removable(host_path(dos_path), place, entry);
}

bool entry_exists(const char* dos_path) {
  FailureScope scope;
  const std::string host = host_path(dos_path);
  if (host.empty()) return false;
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0) return true;
  // Only a missing entry is absent: a look that fails otherwise (a
  // directory that may not be searched, an I/O error) cannot tell.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  note_system_failure(Step::look, errno, host);
  return true;
}

bool fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (is_standard_placeholder(fd)) {
      // The library's own placeholder, put there by an earlier open: swapped
      // for the null device in one step, so the number is never free.
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      const bool swapped = null >= 0 && ::dup2(null, fd) == fd;
      if (null >= 0) ::close(null);
      if (!swapped) return false;
      forget_standard_placeholder(fd);
      continue;
    }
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

bool fail_writes_past_file_size_limit() {
  return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

bool make_directory(const char* dos_path) {
  FailureScope scope;
  const std::string host = host_path(dos_path);
  if (host.empty()) {
    note_system_failure(Step::create, ENOENT, host);
    return false;
  }
  if (::mkdir(host.c_str(), 0777) == 0) return true;
  note_system_failure(Step::create, errno, host);
  return false;
}

}  // namespace zeph::platform
