// DOS paths on the host, and the executable's own path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeph::platform {

// The suite's DOS path buffers: a path of at most 79 bytes and its zero byte.
// Every path the suite builds or takes must fit one.
inline constexpr std::size_t kDosPathSize = 80;

// Maps a DOS path to a host path: every backslash becomes '/', a leading
// drive such as "C:" is dropped. Host names are UTF-8 or plain bytes, so no
// Shift-JIS rule applies here. A path that begins with the host directory
// kept by keep_host_directory (followed by a backslash or nothing) keeps
// that part byte for byte; only what follows it is mapped (a kept directory
// ending in 0x5C may be followed by the name at once, as a DOS join leaves
// it, and gets its '/' back).
std::string host_path(const char* dos_path);

// Declares `host_dir` a directory taken from the host as it is (the home
// directory): a backslash or a 0x5C byte of a multi-byte name in it is part
// of a name, never a separator. One such directory is kept; a later call
// replaces it, "" forgets it. False (nothing kept) when it is longer than
// 4095 bytes or holds a zero byte.
bool keep_host_directory(std::string_view host_dir);

// True when the last component of `dos_path` is "NUL" in any case: the null
// device, which exists inside every existing directory and nowhere else.
bool is_null_device(const char* dos_path);

// The directory part of a host path ("" for a bare name, "/" for the root).
std::string host_directory_of(const std::string& host);

// True when the host path names an existing directory (a symbolic link to
// one counts); asked without opening anything.
bool is_host_directory(const char* host);

// Syncs the directory `host_dir` ("" for the current one), so that the
// entries made or renamed in it last reach the disk; false on failure.
bool sync_host_directory(const std::string& host_dir);

// Full host path of the running executable (from /proc/self/exe), or "" when
// it cannot be found.
std::string executable_path();

}  // namespace zeph::platform
