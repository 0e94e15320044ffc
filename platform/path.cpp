#include "zeph/platform/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/fault.h"
#include "platform/forks.h"
#include "platform/host_open.h"
#include "zeph/platform/dbcs.h"
#include "zeph/platform/utf8.h"

namespace zeph::platform {
namespace {

bool is_drive_prefix(const char* p) {
  const unsigned char c = static_cast<unsigned char>(p[0]);
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && p[1] == ':';
}

// The first of the live KeptHostDirectory objects, read and changed only
// under the `homes` mutex. A plain pointer is trivially destructible, so
// paths may still be mapped, and kept directories dropped, by any exit hook.
KeptHostDirectory* first_kept = nullptr;

// Whether `dos_path` begins with `dir` as a whole component. A directory that
// ends in a 0x5C byte (the trail byte of a name like 表) is followed by the
// name at once: a DOS join takes that byte for the separator and adds none.
bool begins_with_directory(const char* dos_path, const std::string& dir) {
  const std::size_t n = dir.size();
  if (n == 0 || std::strncmp(dos_path, dir.data(), n) != 0) return false;
  return dos_path[n] == '\0' || dos_path[n] == '\\' || dir[n - 1] == '\\';
}

}  // namespace

KeptHostDirectory::KeptHostDirectory(std::string_view host_dir) {
  kept_ = keep(host_dir);
}

KeptHostDirectory::KeptHostDirectory(const KeptHostDirectory& other) {
  kept_ = other.kept_ && keep(other.directory_);
}

KeptHostDirectory& KeptHostDirectory::operator=(const KeptHostDirectory& other) {
  if (this == &other) return *this;
  unlink();
  kept_ = other.kept_ && keep(other.directory_);
  return *this;
}

KeptHostDirectory::~KeptHostDirectory() {
  unlink();
}

bool KeptHostDirectory::keep(std::string_view host_dir) {
  // A zero byte would end the kept text early, and paths compared with it
  // would be taken for longer than they are.
  if (host_dir.find('\0') != std::string_view::npos) return false;
  try {
    directory_.assign(host_dir);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (directory_.empty()) return true;
  const LibraryLock lock(LibraryMutex::homes);
  next_ = first_kept;
  if (next_ != nullptr) next_->previous_ = this;
  first_kept = this;
  return true;
}

void KeptHostDirectory::unlink() {
  const LibraryLock lock(LibraryMutex::homes);
  if (first_kept == this) first_kept = next_;
  if (previous_ != nullptr) previous_->next_ = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  previous_ = next_ = nullptr;
  directory_.clear();
}

std::size_t KeptHostDirectory::kept_prefix_length(const char* dos_path) {
  const LibraryLock lock(LibraryMutex::homes);
  std::size_t longest = 0;
  for (const KeptHostDirectory* k = first_kept; k != nullptr; k = k->next_) {
    const std::size_t n = k->directory_.size();
    if (n > longest && begins_with_directory(dos_path, k->directory_)) longest = n;
  }
  return longest;
}

namespace {

// Whether `bytes` are whole, well-formed UTF-8 characters. A sequence cut
// short at the end counts as not UTF-8: what the caller asks about is
// followed by 0x5C, which can continue no sequence.
bool well_formed_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence(lead);
    if (sequence.length == 0 || bytes.size() - i < sequence.length) return false;
    for (std::size_t k = 1; k < sequence.length; ++k) {
      if (!utf8_fits(sequence, k, static_cast<unsigned char>(bytes[i + k]))) return false;
    }
    i += sequence.length;
  }
  return true;
}

// Whether `run`, read as Shift-JIS from its start, ends in a lead byte that
// still waits for its trail byte.
bool ends_in_open_lead_byte(std::string_view run) {
  std::size_t i = 0;
  while (i + 1 < run.size()) i += is_lead_byte(static_cast<unsigned char>(run[i])) ? 2 : 1;
  return i + 1 == run.size() && is_lead_byte(static_cast<unsigned char>(run[i]));
}

// Whether a 0x5C byte after `run` (the bytes of a name since the last
// separator) is the trail byte of a Shift-JIS character rather than a
// separator. A name that is UTF-8 so far never gives up a separator.
bool completes_double_byte(std::string_view run) {
  return ends_in_open_lead_byte(run) && !well_formed_utf8(run);
}

}  // namespace

std::string host_path(const char* dos_path) {
  std::string out;
  if (dos_path == nullptr) return out;
  const std::size_t kept_length = KeptHostDirectory::kept_prefix_length(dos_path);
  out.assign(dos_path, kept_length);
  const char* p = dos_path + kept_length;
  if (kept_length == 0 && is_drive_prefix(p)) p += 2;
  // The separator that a join at a trailing 0x5C byte left out.
  if (kept_length != 0 && *p != '\0' && *p != '\\') out.push_back('/');
  // Where the name now being copied begins in `out`: a run's bytes are
  // copied as they are, so its judgement can look at them there.
  std::size_t run = out.size();
  for (; *p != '\0'; ++p) {
    const bool separator =
        *p == '/' || (*p == '\\' && !completes_double_byte(std::string_view(out).substr(run)));
    out.push_back(separator ? '/' : *p);
    if (separator) run = out.size();
  }
  return out;
}

bool is_null_device(const char* dos_path) {
  const std::string host = host_path(dos_path);
  return is_null_device(MappedPath{host.c_str()});
}

bool is_null_device(MappedPath path) {
  const std::string_view host = path.host != nullptr ? path.host : "";
  const std::size_t slash = host.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? host : host.substr(slash + 1);
  if (last.size() != 3) return false;
  return (last[0] == 'N' || last[0] == 'n') && (last[1] == 'U' || last[1] == 'u') &&
         (last[2] == 'L' || last[2] == 'l');
}

std::string host_directory_of(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

bool null_device_present(const std::string& host) {
  const std::string dir = host_directory_of(host);
  return is_host_directory(dir.empty() ? "." : dir.c_str());
}

bool is_host_directory(const char* host) {
  return host_directory_error(host) == 0;
}

int host_directory_error(const char* host) {
  if (host == nullptr) return ENOENT;
  struct stat info;
  if (::stat(host, &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

bool is_readable_file(const char* dos_path) {
  const std::string host = host_path(dos_path);
  if (host.empty()) return false;
  if (is_null_device(dos_path)) return null_device_present(host);
  struct stat info;
  return ::stat(host.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, host.c_str(), R_OK, AT_EACCESS) == 0;
}

bool sync_host_directory(const std::string& host_dir) {
  const int fd = open_host_file(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  // An armed fault stands in for the sync's own result. EINVAL: this file
  // system cannot sync a directory, and needs no sync for its entries to
  // last.
  const bool synced = (!fault_now(FileOp::directory_sync) && ::fsync(fd) == 0) || errno == EINVAL;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

std::string executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink(kExecutableLink, buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zeph::platform
