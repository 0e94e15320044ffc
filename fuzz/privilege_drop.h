// The fuzz targets that touch files run their scratch work as an ordinary
// user, so that the rules which depend on rights (entries another user
// planted in a shared sticky directory, the access checks, a replacement
// written in place because the writer does not own the file) are reached.
// Started as the superuser, a target plants a fixed scene of entries owned
// by a second user in LLVMFuzzerInitialize, then gives up the superuser's
// rights for good; libFuzzer runs every input in that one process, so no
// owner changes after the drop. Started as anyone else, nothing is planted
// and nothing changes: planted() is false and the inputs that would choose a
// planted entry fall back to the target's own files.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "testing/scratch_dir.h"

namespace zeph::fuzz {

// The user the scratch work runs as, with a second group of its own, so
// that an input can give its files a group other than the primary one.
inline constexpr uid_t kFuzzUser = 65533;
inline constexpr gid_t kFuzzGroup = 65533;
inline constexpr gid_t kFuzzSecondGroup = 65532;
// The user who planted the scene's entries.
inline constexpr uid_t kPlanter = 65534;

[[noreturn]] inline void drop_failed(const char* what) {
  std::fprintf(stderr, "fuzz: cannot run unprivileged: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Where the fuzz run wants its scratch files: $ZEPH_FUZZ_SCRATCH when set
// (run.sh gives it to kFuzzUser), else a memory file system where there is
// one.
inline std::string scratch_root() {
  const char* chosen = std::getenv("ZEPH_FUZZ_SCRATCH");
  return chosen != nullptr && *chosen != '\0' ? chosen : testing::memory_scratch_root();
}

// The entries the rights rules judge, laid out once by the superuser:
//   base/               the superuser's, 0755
//     shared/           the superuser's, 1777, as /tmp
//       planted.DAT     a file of kPlanter, 0666
//       link.DAT        kPlanter's symbolic link to ../open/foreign.DAT
//       ~ZPLANT1.TMP     kPlanter's file of a temporary's name (never stale
//                       for another user)
//     open/             the superuser's, 0777, not sticky
//       foreign.DAT     a file of kPlanter, 0666: written in place
//       link.DAT        kPlanter's symbolic link to foreign.DAT, trusted here
// The targets' own files may go in shared/ and open/ beside them.
class PlantedScene {
 public:
  static constexpr char kForeignBytes[] = "the planter's own content\n";

  [[nodiscard]] bool planted() const { return !base_.empty(); }
  [[nodiscard]] std::string shared() const { return base_ + "/shared"; }
  [[nodiscard]] std::string open() const { return base_ + "/open"; }

  // Lays the scene out in a new directory under `root`; aborts on failure.
  void plant(const std::string& root) {
    std::string pattern = root + "/zeph-planted.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
      drop_failed("cannot make the planted scene's directory");
    }
    base_ = pattern;
    bool ok = ::mkdir(shared().c_str(), 0755) == 0 && ::chmod(shared().c_str(), 01777) == 0 &&
              ::mkdir(open().c_str(), 0755) == 0 && ::chmod(open().c_str(), 0777) == 0;
    ok = ok && planted_file(shared() + "/planted.DAT") && planted_file(open() + "/foreign.DAT") &&
         planted_file(shared() + "/~ZPLANT1.TMP") &&
         planted_link("../open/foreign.DAT", shared() + "/link.DAT") &&
         planted_link("foreign.DAT", open() + "/link.DAT");
    if (!ok) drop_failed("cannot plant the scene's entries");
  }

  // Puts foreign.DAT's content back as planted (its owner stays).
  void restore_foreign() const {
    const std::string path = open() + "/foreign.DAT";
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
    const ssize_t n = fd < 0 ? -1 : ::write(fd, kForeignBytes, sizeof kForeignBytes - 1);
    if (fd >= 0) ::close(fd);
    if (n != static_cast<ssize_t>(sizeof kForeignBytes - 1)) drop_failed("foreign.DAT is gone");
  }

  // A process of the superuser that removes the scene once this process
  // has ended (its end closes the pipe the keeper waits on), since the
  // unprivileged user cannot remove the other user's entries.
  void keep_for_removal() const {
    int ends[2];
    if (::pipe(ends) != 0) drop_failed("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) drop_failed("fork");
    if (pid == 0) {
      ::close(ends[1]);
      // The keeper's own child, so that it is no child this process would
      // wait for.
      if (::fork() != 0) ::_exit(0);
      char byte;
      while (::read(ends[0], &byte, 1) > 0) {
      }
      std::error_code ignored;
      std::filesystem::remove_all(base_, ignored);
      ::_exit(0);
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The write end stays open, and is not inherited by programs run later.
    if (::fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) drop_failed("fcntl");
  }

 private:
  static bool planted_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    const ssize_t n = fd < 0 ? -1 : ::write(fd, kForeignBytes, sizeof kForeignBytes - 1);
    return fd >= 0 && ::close(fd) == 0 && n == static_cast<ssize_t>(sizeof kForeignBytes - 1) &&
           ::chmod(path.c_str(), 0666) == 0 && ::lchown(path.c_str(), kPlanter, kPlanter) == 0;
  }
  static bool planted_link(const char* target, const std::string& path) {
    return ::symlink(target, path.c_str()) == 0 && ::lchown(path.c_str(), kPlanter, kPlanter) == 0;
  }

  std::string base_;
};

inline PlantedScene& planted_scene() {
  static PlantedScene scene;
  return scene;
}

// Becomes kFuzzUser for good when started as the superuser, after planting
// the scene; checks that the rights are really gone and that the scratch
// root is usable, and aborts loudly otherwise. Call it first thing in
// LLVMFuzzerInitialize.
inline void run_unprivileged() {
  if (::geteuid() != 0) return;
  PlantedScene& scene = planted_scene();
  scene.plant(scratch_root());
  scene.keep_for_removal();
  const gid_t groups[] = {kFuzzSecondGroup};
  if (::setgroups(1, groups) != 0 || ::setgid(kFuzzGroup) != 0 || ::setuid(kFuzzUser) != 0) {
    drop_failed("setgroups/setgid/setuid failed");
  }
  if (::getuid() != kFuzzUser || ::geteuid() != kFuzzUser || ::getgid() != kFuzzGroup ||
      ::getegid() != kFuzzGroup || ::setuid(0) == 0) {
    drop_failed("the superuser's rights are still there");
  }
  // A change of user makes the process undumpable, which would close its
  // own /proc entries to it and keep the leak checker from stopping its
  // threads.
  if (::prctl(PR_SET_DUMPABLE, 1) != 0) drop_failed("prctl(PR_SET_DUMPABLE)");
  if (::access(scratch_root().c_str(), W_OK | X_OK) != 0) {
    drop_failed("the scratch root is not writable by user 65533 (ZEPH_FUZZ_SCRATCH)");
  }
}

}  // namespace zeph::fuzz

// Defines the target's LLVMFuzzerInitialize as the drop alone, for a target
// that needs nothing else set up before its first input.
#define ZEPH_FUZZ_INITIALIZE_UNPRIVILEGED()            \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    ::zeph::fuzz::run_unprivileged();                  \
    return 0;                                          \
  }
