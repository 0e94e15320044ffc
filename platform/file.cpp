#include "platform/file.h"

#include <fcntl.h>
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

// Sets an open-file-description lock of `type` on the whole file, waiting
// for it; a signal that interrupts the wait does not end it.
bool set_whole_file_lock(int fd, short type) {
  if (fd < 0) return false;
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // to the end, however the file grows
  while (::fcntl(fd, F_OFD_SETLKW, &request) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), text_(other.text_), ended_(other.ended_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = std::exchange(other.stream_, nullptr);
    text_ = other.text_;
    ended_ = other.ended_;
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

int File::get_byte() {
  if (stream_ == nullptr || ended_) return -1;
  for (;;) {
    if (fault_now(FileOp::read)) {
      ended_ = text_;
      return -1;
    }
    const int c = getc_unlocked(stream_);
    if (c == EOF) {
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
  if (stream_ == nullptr || size == 0) return 0;
  if (text_) {
    auto* out = static_cast<unsigned char*>(data);
    std::size_t n = 0;
    for (int c; n < size && (c = get_byte()) >= 0;) out[n++] = static_cast<unsigned char>(c);
    return n;
  }
  if (fault_now(FileOp::read)) return 0;
  return std::fread(data, 1, size, stream_);
}

std::size_t File::write(const void* data, std::size_t size) {
  if (stream_ == nullptr || size == 0) return 0;
  if (fault_now(FileOp::write)) return 0;
  return std::fwrite(data, 1, size, stream_);
}

bool File::seek(std::int64_t offset, SeekFrom from) {
  if (stream_ == nullptr || fault_now(FileOp::seek)) return false;
  ended_ = false;
  return ::fseeko(stream_, static_cast<off_t>(offset),
                  from == SeekFrom::start ? SEEK_SET : SEEK_END) == 0;
}

std::int64_t File::tell() {
  if (stream_ == nullptr || fault_now(FileOp::seek)) return -1;
  return static_cast<std::int64_t>(::ftello(stream_));
}

std::int64_t File::size() {
  if (stream_ == nullptr || fault_now(FileOp::seek)) return -1;
  if (std::fflush(stream_) != 0) return -1;
  struct stat st {};
  if (::fstat(::fileno(stream_), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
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
  return ok;
}

int File::descriptor() const {
  return stream_ == nullptr ? -1 : ::fileno(stream_);
}

bool File::lock_shared() {
  return set_whole_file_lock(descriptor(), F_RDLCK);
}

bool File::lock_exclusive() {
  return set_whole_file_lock(descriptor(), F_WRLCK);
}

bool File::unlock() {
  return set_whole_file_lock(descriptor(), F_UNLCK);
}

bool remove_file(const char* dos_path) {
  const std::string host = host_path(dos_path);
  return !host.empty() && ::unlink(host.c_str()) == 0;
}

bool make_directory(const char* dos_path) {
  const std::string host = host_path(dos_path);
  return !host.empty() && ::mkdir(host.c_str(), 0777) == 0;
}

}  // namespace zeph::platform
