#include "zeph/util/file_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/file_time.h"
#include "platform/replace.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"
#include "zeph/text/bounded_length.h"

namespace zeph {
namespace {

constexpr std::size_t kCopyBufferSize = 8192;

using PathBuffer = char[kPathBufferSize];

// Copies `path` into `buffer`; false (buffer empty) when it does not fit.
bool load_path(PathBuffer& buffer, const char* path) {
  buffer[0] = '\0';
  if (path == nullptr) return true;
  const std::size_t length = bounded_length(path, kPathBufferSize);
  if (length >= sizeof buffer) return false;
  std::memcpy(buffer, path, length + 1);
  return true;
}

// Notes that `path` does not fit a DOS path buffer.
void note_too_long(const char* path) {
  platform::note_failure(platform::Step::look, platform::Cause::path_too_long,
                         platform::host_path(path));
}

// Removes one trailing backslash, whatever stands before it.
void drop_trailing_backslash(PathBuffer& buffer) {
  const std::size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\\') buffer[length - 1] = '\0';
}

// Copies block by block to the end of the source; false when a read fails or
// a write falls short. The stream's error state decides, not positions: a pipe
// or a /proc file has no end to seek to.
bool copy_blocks(platform::File& source, platform::File& dest, std::uint8_t* buffer) {
  for (;;) {
    const std::size_t got = source.read(buffer, kCopyBufferSize);
    if (got > 0 && dest.write(buffer, got) != got) return false;
    if (got < kCopyBufferSize) return !source.read_error();
  }
}

}  // namespace

std::int16_t copy_dir_trimmed(std::span<char> dest, const char* path) {
  if (dest.empty()) return -1;
  const char* source = path == nullptr ? "" : path;
  // One byte past the room is enough to know: trimming drops one byte at most.
  std::size_t length = bounded_length(source, dest.size() + 1);
  if (length >= 2 && source[length - 1] == '\\' && source[length - 2] != ':') --length;
  if (length >= dest.size()) {
    dest[0] = '\0';
    return -1;
  }
  std::memmove(dest.data(), source, length);
  dest[length] = '\0';
  return 0;
}

std::int16_t copy_dir_trimmed(char* dest, const char* path) {
  if (dest == nullptr) return -1;
  const std::size_t length = path == nullptr ? 0 : std::strlen(path);
  // The span holds the whole path and its zero byte, so the copy always fits.
  (void)copy_dir_trimmed(std::span<char>(dest, length + 1), path);
  return 0;
}

std::int16_t dir_exists(const char* path) {
  const platform::FailureScope scope;
  PathBuffer dir;
  if (!load_path(dir, path)) {
    note_too_long(path);
    return 0;
  }
  drop_trailing_backslash(dir);
  PathBuffer device;
  const int n = std::snprintf(device, sizeof device, "%s\\NUL", dir);
  if (n < 0 || n >= static_cast<int>(sizeof device)) {
    note_too_long(dir);
    return 0;
  }
  return platform::File::open(device, "r").is_open() ? 1 : 0;
}

std::int16_t file_exists(const char* path) {
  // Asked without opening: a FIFO of that name would block the open.
  return platform::is_readable_file(path) ? 1 : 0;
}

// No scope of its own: each level is an operation, and the failure left is
// that of the last level, the one that counts.
std::int16_t make_dir_path(const char* path) {
  PathBuffer dir;
  if (!load_path(dir, path)) {
    note_too_long(path);
    return -1;
  }
  drop_trailing_backslash(dir);
  const std::size_t length = std::strlen(dir);
  if (length > static_cast<std::size_t>(kMaxDirPathLength)) {
    note_too_long(dir);
    return -1;
  }
  if (dir_exists(dir) == 1) return 0;
  if (platform::make_directory(dir)) return 0;
  // Level by level: each attempt may fail (the drive, an empty first part, a
  // level that exists); only the last one counts.
  PathBuffer level;
  for (std::size_t i = 0; i < length; ++i) {
    if (dir[i] == '\\') {
      level[i] = '\0';
      (void)platform::make_directory(level);
    }
    level[i] = dir[i];
  }
  level[length] = '\0';
  return platform::make_directory(level) ? 0 : -1;
}

std::int16_t set_file_time(const char* path, TimeStamp t) {
  const platform::FailureScope scope;
  platform::DosFileTime words;
  if (!platform::pack_dos_time(t, words)) {
    platform::note_system_failure(platform::Step::set_time, EINVAL, platform::host_path(path));
    return -1;
  }
  platform::File file = platform::File::open(path, "rb+");
  if (!file) return -1;
  // Only a regular file keeps a date of its own. The null device is left
  // alone (set by the superuser, its date would change a device the whole
  // host uses), as a copy onto it leaves it; anything else is refused.
  platform::FileStatus status;
  if (!file.status(status)) return -1;
  if (!status.regular) {
    if (platform::is_null_device(path)) return file.close() ? 0 : -1;
    file.note_cause(platform::Step::set_time, platform::Cause::not_regular);
    return -1;
  }
  const bool set = platform::set_dos_file_time(file, words);
  const bool closed = file.close();
  return set && closed ? 0 : -1;
}

std::int16_t copy_file(const char* dest, const char* source) {
  const platform::FailureScope scope;
  platform::File in = platform::File::open(source, "rb");
  if (!in) return -1;
  // Opening the source itself as the destination would empty it: names may
  // differ ("same.txt", ".\same.txt", a link), so the file is compared.
  if (in.is_named_by(dest)) {
    in.note_cause(platform::Step::copy, platform::Cause::same_file);
    return -1;
  }
  platform::DosFileTime stamp;
  if (!platform::get_dos_file_time(in, stamp)) return -1;
  // Had before the destination is opened, so that a copy that cannot start
  // leaves the destination as it was.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyBufferSize]);
  if (!buffer) {
    in.note_cause(platform::Step::copy, platform::Cause::no_memory);
    return -1;
  }
  // A regular destination is replaced whole or not at all; a device (NUL)
  // is written directly, and so is a file that cannot be replaced, from its
  // start and never cut before the whole copy is down.
  platform::FileReplacement replacement(dest, platform::copy_permissions(in));
  platform::File& out = replacement.out();
  if (!out) return -1;
  // Nothing is stored in a device (the null device), so it gets no date:
  // set by the superuser, one would change a device the whole host uses. A
  // file that cannot take the date (another user's, written in place) is
  // refused before a byte of it changes.
  platform::FileStatus status;
  if (!out.status(status)) return -1;
  if (status.regular && !platform::may_set_file_time(out)) return -1;
  const bool copied = copy_blocks(in, out, buffer.get());
  buffer.reset();
  (void)in.close();  // read only: the copy no longer depends on it
  // Ended before the date is set, so that no later write or cut changes it.
  if (!copied || !replacement.end_content()) return -1;
  if (status.regular && !platform::set_dos_file_time(out, stamp)) return -1;
  return replacement.finish() ? 0 : -1;
}

}  // namespace zeph
