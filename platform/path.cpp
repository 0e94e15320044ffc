#include "platform/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace zeph::platform {
namespace {

bool is_drive_prefix(const char* p) {
  const unsigned char c = static_cast<unsigned char>(p[0]);
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && p[1] == ':';
}

// The kept host directory. A plain array is trivially destructible, so
// paths may still be mapped by any exit hook.
struct KeptDirectory {
  std::array<char, 4096> bytes{};
  std::size_t length = 0;
};
KeptDirectory kept;

// The length of the kept directory when `dos_path` begins with it as a
// whole component, else 0. A kept directory that ends in a 0x5C byte (the
// trail byte of a name like 表) is followed by the name at once: a DOS join
// takes that byte for the separator and adds none.
std::size_t kept_prefix_length(const char* dos_path) {
  const std::size_t n = kept.length;
  if (n == 0 || std::strncmp(dos_path, kept.bytes.data(), n) != 0) return 0;
  const bool joined_at_5c = kept.bytes[n - 1] == '\\';
  return dos_path[n] == '\0' || dos_path[n] == '\\' || joined_at_5c ? n : 0;
}

}  // namespace

bool keep_host_directory(std::string_view host_dir) {
  kept.length = 0;
  // A zero byte would end the kept text early, and paths compared with it
  // would be taken for longer than they are.
  if (host_dir.size() >= kept.bytes.size() || host_dir.find('\0') != std::string_view::npos) {
    return false;
  }
  std::memcpy(kept.bytes.data(), host_dir.data(), host_dir.size());
  kept.bytes[host_dir.size()] = '\0';
  kept.length = host_dir.size();
  return true;
}

std::string host_path(const char* dos_path) {
  std::string out;
  if (dos_path == nullptr) return out;
  const std::size_t kept_length = kept_prefix_length(dos_path);
  out.assign(dos_path, kept_length);
  const char* p = dos_path + kept_length;
  if (kept_length == 0 && is_drive_prefix(p)) p += 2;
  // The separator that a join at a trailing 0x5C byte left out.
  if (kept_length != 0 && *p != '\0' && *p != '\\') out.push_back('/');
  for (; *p != '\0'; ++p) out.push_back(*p == '\\' ? '/' : *p);
  return out;
}

bool is_null_device(const char* dos_path) {
  const std::string host = host_path(dos_path);
  const std::size_t slash = host.rfind('/');
  const std::string last = slash == std::string::npos ? host : host.substr(slash + 1);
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

bool is_host_directory(const char* host) {
  struct stat info;
  return host != nullptr && ::stat(host, &info) == 0 && S_ISDIR(info.st_mode);
}

bool sync_host_directory(const std::string& host_dir) {
  const int fd =
      ::open(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

std::string executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zeph::platform
