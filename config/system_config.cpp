#include "zeph/config/system_config.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/home_dir.h"
#include "platform/replace.h"
#include "zeph/platform/file.h"
#include "zeph/platform/path.h"
#include "zeph/text/bounded_length.h"

namespace zeph {
namespace {

constexpr std::uint16_t kFormatTag = 293;
constexpr std::uint16_t kFormatRevision = 3;
constexpr const char* kConfigName = "ZEPH.BIN";
constexpr char kBackslash = '\\';

std::string_view text_view(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

bool needs_separator(std::string_view base) {
  return !base.empty() && base.back() != kBackslash;
}

char* join_into(std::span<char> out, std::string_view base, std::string_view name) {
  const std::size_t separator = needs_separator(base) ? 1 : 0;
  const std::size_t size = base.size() + separator + name.size();
  if (size >= out.size()) {
    if (!out.empty()) out[0] = '\0';
    return nullptr;
  }
  // The name goes first, so that a base or a name at the start of `out`
  // itself is read before it is overwritten.
  char* p = out.data();
  if (!name.empty()) std::memmove(p + base.size() + separator, name.data(), name.size());
  if (!base.empty()) std::memmove(p, base.data(), base.size());
  if (separator != 0) p[base.size()] = kBackslash;
  p[size] = '\0';
  return p;
}

// `name` in the directory of a path field of the image. The loader does not
// check a field's zero byte, so the directory's text may fill the whole field.
template <std::size_t N>
char* join_dir_field(std::span<char> out, const char (&dir)[N], const char* name) {
  return join_into(out, field_view(dir, N), text_view(name));
}

}  // namespace

char* join_path(std::span<char> out, const char* base, const char* name) {
  return join_into(out, text_view(base), text_view(name));
}

std::string join_path(const char* base, const char* name) {
  const std::string_view b = text_view(base);
  std::string path(b);
  if (needs_separator(b)) path.push_back(kBackslash);
  path.append(text_view(name));
  return path;
}

SystemConfig::SystemConfig() {
  stamp_header();
  try {
    const platform::HomeDirectory home = platform::find_home_directory(kHomeVariable);
    take_home_dir(home.path.c_str());
    home_dir_missing_ = home.named && !home.exists;
    // A home too long to keep has that for its cause, whatever the look found.
    if (home.failure && !home_failure_) home_failure_ = home.failure;
    if (!home.executable_found) {
      home_dir_complete_ = false;
      executable_found_ = false;
    }
  } catch (...) {  // memory ran out while the path was taken apart
    home_dir_complete_ = false;
    executable_found_ = false;
    home_failure_ = platform::Failure{platform::Cause::no_memory, 0, "", platform::Step::look};
  }
}

SystemConfig::SystemConfig(const char* home_dir) {
  stamp_header();
  take_home_dir(home_dir);
}

std::unique_ptr<SystemConfig> SystemConfig::create() {
  return std::unique_ptr<SystemConfig>(new (std::nothrow) SystemConfig());
}

std::unique_ptr<SystemConfig> SystemConfig::create(const char* home_dir) {
  return std::unique_ptr<SystemConfig>(new (std::nothrow) SystemConfig(home_dir));
}

std::int16_t SystemConfig::load() {
  const platform::FailureScope scope;
  char path[platform::kDosPathSize];
  if (path_in_home(path, kConfigName) == nullptr) return note_path_too_long(platform::Step::open);
  // A FIFO or a device of that name is refused at once instead of
  // blocking the program.
  platform::File file = platform::File::open_regular(path);
  if (!file) return -1;
  const std::size_t got = file.read(&image, sizeof image);
  if (got != sizeof image && !file.read_error()) {
    file.note_cause(platform::Step::read, platform::Cause::short_file);
  }
  (void)file.close();  // read only: the image is in, whatever the close gives
  return got == sizeof image ? 0 : -1;
}

std::int16_t SystemConfig::save() {
  const platform::FailureScope scope;
  stamp_header();
  char path[platform::kDosPathSize];
  if (path_in_home(path, kConfigName) == nullptr) return note_path_too_long(platform::Step::open);
  // A reader, or a failure or kill part-way, sees the old image or the new
  // one, never a file cut short: every program of the suite needs it whole.
  // Written in place, the old image is kept to be put back should the new
  // one not go down whole.
  // A new ZEPH.BIN is private: it holds record 0's second password in the
  // clear.
  platform::FileReplacement replacement(path, 0600, sizeof image);
  if (!replacement.out()) return -1;
  if (replacement.out().write(&image, sizeof image) != sizeof image) return -1;
  return replacement.finish() ? 0 : -1;
}

char* SystemConfig::path_in_home(std::span<char> out, const char* name) const {
  return join_into(out, text_view(home_dir.text()), text_view(name));
}

char* SystemConfig::path_in_dir1(std::span<char> out, const char* name) const {
  return join_dir_field(out, image.dir1, name);
}

char* SystemConfig::path_in_dir2(std::span<char> out, const char* name) const {
  return join_dir_field(out, image.dir2, name);
}

char* SystemConfig::path_in_dir3(std::span<char> out, const char* name) const {
  return join_dir_field(out, image.dir3, name);
}

char* SystemConfig::path_in_dir4(std::span<char> out, const char* name) const {
  return join_dir_field(out, image.dir4, name);
}

char* SystemConfig::path_in_dir5(std::span<char> out, const char* name) const {
  return join_dir_field(out, image.dir5, name);
}

char* SystemConfig::path_in_dir6(std::span<char> out, const char* name) const {
  return join_dir_field(out, image.dir6, name);
}

char* SystemConfig::temp_file_path(std::span<char> out, std::int16_t n) const {
  // "TEMP", a sign and up to ten digits of any int, ".BIN", the zero byte.
  char name[20];
  std::snprintf(name, sizeof name, "TEMP%04d.BIN", static_cast<int>(n));
  return path_in_dir5(out, name);
}

std::int16_t SystemConfig::note_path_too_long(platform::Step step) const {
  platform::note_failure(step, platform::Cause::path_too_long,
                         platform::host_path(home_dir.text() != nullptr ? home_dir.text() : ""));
  return -1;
}

void SystemConfig::stamp_header() {
  image.format_tag.set(kFormatTag);
  image.format_revision.set(kFormatRevision);
}

void SystemConfig::take_home_dir(const char* dir) {
  home_dir.assign(dir);
  const std::size_t wanted = bounded_length(dir, BoundedString::kMaxLength + 1);
  // The home is a host directory: a 0x5C byte in its name must not split the
  // DOS paths joined on it, whoever opens them while this object lives.
  kept_home_ = platform::KeptHostDirectory(text_view(home_dir.text()));
  home_dir_complete_ = wanted == static_cast<std::size_t>(home_dir.length()) && kept_home_.kept();
  if (home_dir_complete_) return;
  const platform::Cause cause =
      kept_home_.kept() ? platform::Cause::path_too_long : platform::Cause::no_memory;
  home_failure_ = platform::Failure{cause, 0, "", platform::Step::look};
  try {
    home_failure_.path = text_view(dir);
  } catch (const std::bad_alloc&) {  // the cause is known without the path
  }
}

}  // namespace zeph
