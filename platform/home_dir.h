// The home directory: where the suite's files lie, as this platform finds it.
// The layers above take the home as handed to them and never split a host
// path themselves.
#pragma once

#include <string>

#include "zeph/platform/export.h"
#include "zeph/platform/failure.h"

namespace zeph::platform {

// Path styles the home directory can be derived from.
enum class PathStyle { dos, host };

// The style of the executable's path on this platform.
inline constexpr PathStyle kExecutablePathStyle = PathStyle::host;

// The home directory of an executable: its drive and directory without the
// trailing separator ("" for a bare name or a null path).
// dos: split like the DOS splitter into drive (the first two bytes when the
// second is ':'), directory (up to the last backslash; a 0x5C trail byte of a
// Shift-JIS character is no separator), name and extension. A directory
// longer than the splitter's 65 characters is kept whole rather than cut. A
// program in the root keeps a root that still joins as the root: "C:\X.EXE"
// gives "C:", "\X.EXE" gives "\".
// host: up to the last '/', no Shift-JIS rule; "/x" gives "/".
std::string derive_home_dir(const char* executable, PathStyle style);

struct HomeDirectory {
  std::string path;              // as the host spells it
  bool named = false;            // it came from the environment variable
  bool executable_found = true;  // false: the executable's path could not be found
  bool exists = true;            // it names an existing directory (asked when named)
  Failure failure;               // why the executable or the named directory was not found
};

// The home directory of the running program: the directory that the
// environment variable `variable` names when it is set (a host path, taken
// whole), else the directory of the running executable. Whoever builds DOS
// paths on it keeps it whole with a KeptHostDirectory (see path.h). May throw
// std::bad_alloc.
ZEPH_PLATFORM_INTERNAL [[nodiscard]] HomeDirectory find_home_directory(const char* variable);

}  // namespace zeph::platform
