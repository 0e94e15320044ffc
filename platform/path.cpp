#include "platform/path.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace zeph::platform {
namespace {

bool is_drive_prefix(const char* p) {
  const unsigned char c = static_cast<unsigned char>(p[0]);
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && p[1] == ':';
}

}  // namespace

std::string host_path(const char* dos_path) {
  std::string out;
  if (dos_path == nullptr) return out;
  const char* p = is_drive_prefix(dos_path) ? dos_path + 2 : dos_path;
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
