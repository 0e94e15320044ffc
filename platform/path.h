// DOS paths on the host, and the executable's own path.
#pragma once

#include <string>

namespace zeph::platform {

// Maps a DOS path to a host path: every backslash becomes '/', a leading
// drive such as "C:" is dropped. Host names are UTF-8 or plain bytes, so no
// Shift-JIS rule applies here.
std::string host_path(const char* dos_path);

// True when the last component of `dos_path` is "NUL" in any case: the null
// device, which exists inside every existing directory and nowhere else.
bool is_null_device(const char* dos_path);

// The directory part of a host path ("" for a bare name, "/" for the root).
std::string host_directory_of(const std::string& host);

// Full host path of the running executable (from /proc/self/exe), or "" when
// it cannot be found.
std::string executable_path();

}  // namespace zeph::platform
