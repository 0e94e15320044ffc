// Test helper: a directory link that another user planted in a shared sticky
// directory, `shared/zeph`, leading to a directory of her own whose
// `ID.DAT` and `ID.BAK` are links to the victim's notes and plan. The victim
// is the superuser running the test (planting gives entries away);
// the planter is kOtherUser.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/planted.h"
#include "testing/scratch_dir.h"

namespace zeph::testing {

class PlantedDirectory {
 public:
  static constexpr char kNotes[] = "the victim's notes\n";
  static constexpr char kPlan[] = "the victim's plan\n";

  // Lays the trap in `root`; planted() tells whether it could.
  explicit PlantedDirectory(const ScratchDir& root) : root_(root) {
    planted_ = ::geteuid() == 0 && ::mkdir(shared().c_str(), 0755) == 0 &&
               ::chmod(shared().c_str(), 01777) == 0 && ::mkdir(own().c_str(), 0755) == 0 &&
               ::mkdir(root.file("victim").c_str(), 0700) == 0 && write_victims() && give(own()) &&
               plant(own() + "/ID.DAT", notes()) && plant(own() + "/ID.BAK", plan()) &&
               plant(link(), own());
  }

  [[nodiscard]] bool planted() const { return planted_; }
  // The shared sticky directory, mode 1777.
  [[nodiscard]] std::string shared() const { return root_.file("shared"); }
  // The planted link in it, `shared/zeph`.
  [[nodiscard]] std::string link() const { return root_.file("shared/zeph"); }
  // Where it leads: the planter's own directory.
  [[nodiscard]] std::string own() const { return root_.file("planter"); }
  [[nodiscard]] std::string notes() const { return root_.file("victim/notes"); }
  [[nodiscard]] std::string plan() const { return root_.file("victim/plan"); }
  // Whether the victim's files are byte for byte as laid.
  [[nodiscard]] bool victim_unharmed() const {
    return slurp(notes()) == kNotes && slurp(plan()) == kPlan;
  }

 private:
  bool write_victims() const {
    root_.write("victim/notes", kNotes);
    root_.write("victim/plan", kPlan);
    return victim_unharmed();
  }
  static bool give(const std::string& path) {
    return ::lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
  }
  static bool plant(const std::string& path, const std::string& target) {
    return ::symlink(target.c_str(), path.c_str()) == 0 && give(path);
  }

  const ScratchDir& root_;
  bool planted_ = false;
};

}  // namespace zeph::testing
