#include "platform/home_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "zeph/platform/dbcs.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

constexpr char kBackslash = '\\';

std::string dos_home_dir(std::string_view path) {
  const std::size_t drive = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  std::size_t end = drive;  // one past the directory's last backslash
  for (std::size_t i = drive; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (is_lead_byte(c) && i + 1 < path.size() &&
        is_trail_byte(static_cast<unsigned char>(path[i + 1]))) {
      ++i;  // a double-byte character, whatever its trail byte
    } else if (c == kBackslash) {
      end = i + 1;
    }
  }
  std::string home(path.substr(0, end));
  // "C:\" becomes "C:", which joins back to the root; a lone "\" must stay,
  // or the root would turn into the current directory.
  if (home.size() > 1 && home.back() == kBackslash) home.pop_back();
  return home;
}

}  // namespace

std::string derive_home_dir(const char* executable, PathStyle style) {
  const std::string_view path = executable == nullptr ? std::string_view() : executable;
  if (style == PathStyle::dos) return dos_home_dir(path);
  return host_directory_of(std::string(path));
}

HomeDirectory find_home_directory(const char* variable) {
  HomeDirectory home;
  // An installed program lies beside others in a shared directory, so the
  // environment can name the home instead.
  if (const char* named = variable != nullptr ? std::getenv(variable) : nullptr) {
    home.path = named;
    home.named = true;
    const int error = host_directory_error(named);
    home.exists = error == 0;
    if (!home.exists) {
      // The variable named it, an empty path too.
      home.failure = Failure{.cause = Cause::system,
                             .error = error,
                             .path = home.path,
                             .step = Step::look,
                             .named = true};
    }
  } else {
    const std::string executable = executable_path();
    const int error = errno;
    home.path = derive_home_dir(executable.c_str(), kExecutablePathStyle);
    home.executable_found = !executable.empty();
    if (!home.executable_found) {
      home.failure =
          Failure{Cause::system, error != 0 ? error : ENOENT, kExecutableLink, Step::look};
    }
  }
  return home;
}

}  // namespace zeph::platform
