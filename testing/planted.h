// Test helper: a home directory that other users may write, and an entry
// another user planted in it, a symbolic link to a file of the superuser or
// a file of their own that the suite would write into. Planting gives the
// entry to user 65534, which needs the superuser.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zeph::testing {

inline constexpr uid_t kOtherUser = 65534;

enum class Sharing {
  sticky_world,  // mode 1777, as /tmp
  sticky_group,  // mode 1770, group kOtherUser: a group of sysops
  open_world,    // mode 0777, not sticky
};
enum class Plant { link, file };

struct PlantedCase {
  const char* what;
  Sharing sharing;
  Plant plant;
  bool refused;  // whether the suite must refuse to follow or write it
};

// In a sticky directory that others may write, an entry of another user is
// neither followed nor written; elsewhere it is taken.
inline constexpr PlantedCase kPlantedCases[] = {
    {"link in a sticky world-writable home", Sharing::sticky_world, Plant::link, true},
    {"file in a sticky world-writable home", Sharing::sticky_world, Plant::file, true},
    {"link in a sticky group-writable home", Sharing::sticky_group, Plant::link, true},
    {"file in a sticky group-writable home", Sharing::sticky_group, Plant::file, true},
    {"link in a home that is not sticky", Sharing::open_world, Plant::link, false},
    {"file in a home that is not sticky", Sharing::open_world, Plant::file, false},
};

// Gives `dir` the mode (and group) of the sharing; false on failure.
inline bool share_directory(const std::string& dir, Sharing sharing) {
  switch (sharing) {
    case Sharing::sticky_world:
      return ::chmod(dir.c_str(), 01777) == 0;
    case Sharing::sticky_group:
      return ::chown(dir.c_str(), 0, kOtherUser) == 0 && ::chmod(dir.c_str(), 01770) == 0;
    case Sharing::open_world:
      return ::chmod(dir.c_str(), 0777) == 0;
  }
  return false;
}

// Plants `dir`/`name` as kOtherUser: a link to `victim`, or an empty file of
// mode 0666. False on failure.
inline bool plant_entry(const std::string& dir, const std::string& name, Plant plant,
                        const std::string& victim) {
  const std::string path = dir + "/" + name;
  ::unlink(path.c_str());
  if (plant == Plant::link) {
    if (::symlink(victim.c_str(), path.c_str()) != 0) return false;
  } else {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || ::close(fd) != 0 || ::chmod(path.c_str(), 0666) != 0) return false;
  }
  return ::lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

}  // namespace zeph::testing
