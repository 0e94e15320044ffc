#include "idlist/member_ids.h"

#include <cerrno>

#include "idlist/failure_report.h"
#include "idlist/rows.h"
#include "zeph/member/member_file.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/path.h"

namespace zeph::idlist {
namespace {

// Reads the 2048-byte image of the ZEPH.BIN at the host path `host`; false
// with `why` on failure.
bool read_config(const std::string& host, SystemConfigImage& image, platform::Failure& why) {
  platform::File file = platform::File::open_host_regular(host.c_str());
  if (file && file.read(&image, sizeof image) == sizeof image) return true;
  if (file && !file.read_error()) {
    file.note_cause(platform::Step::read, platform::Cause::short_file);
  }
  why = platform::last_failure();
  return false;
}

bool missing(const platform::Failure& why) {
  return why.cause == platform::Cause::system && why.error == ENOENT;
}

// The home directory's failures, as messages; null when it can be used.
const char* home_failure(const SystemConfig& home) {
  if (!home.executable_found())
    return "the executable's own path cannot be found: no home directory";
  if (home.home_dir_missing()) return "ZEPH_HOME does not name an existing directory";
  if (!home.home_dir_complete()) return "the home directory's path is too long";
  return nullptr;
}

}  // namespace

std::string path_in_home(const SystemConfig& home, const char* name, std::FILE* err) {
  if (const char* failure = home_failure(home)) {
    std::fprintf(err, "idlist: %s\n", failure);
    if (home.home_failure()) report_failure(err, home.home_failure());
    return {};
  }
  char dos_path[platform::kDosPathSize];
  if (home.path_in_home(dos_path, name) == nullptr) {
    std::fputs("idlist: the home directory's path is too long\n", err);
    report_failure(
        err, platform::Failure{platform::Cause::path_too_long, 0,
                               platform::host_path(home.home_dir.text()), platform::Step::open});
    return {};
  }
  return platform::host_path(dos_path);
}

int take_member_ids(const Options& options, const SystemConfig& home, const std::string& listed,
                    bool& have_ids, std::FILE* err) {
  have_ids = false;
  std::string path = options.config != nullptr ? options.config : "";
  const bool given = options.config != nullptr;
  SystemConfigImage image{};
  platform::Failure cause;
  bool read = false;
  if (given) {
    if (!read_config(path, image, cause)) return report_failure(err, cause);
    read = true;
  } else {
    const std::string directory = platform::host_directory_of(listed);
    path = directory.empty()  ? "ZEPH.BIN"
           : directory == "/" ? "/ZEPH.BIN"
                              : directory + "/ZEPH.BIN";
    read = read_config(path, image, cause);
    if (!read && missing(cause)) {
      // A backup lying elsewhere is still listed when the home cannot be
      // used: only its member IDs are left out.
      path = path_in_home(home, "ZEPH.BIN", err);
      if (path.empty()) {
        std::fputs("idlist: member IDs are not shown\n", err);
        return kExitClean;
      }
      read = read_config(path, image, cause);
    }
  }
  if (!read) {
    if (missing(cause)) {
      std::fputs(
          "idlist: no ZEPH.BIN beside the file or in the home directory: "
          "member IDs are not shown\n",
          err);
    } else {
      report_failure(err, cause);
      std::fputs("idlist: member IDs are not shown\n", err);
    }
    return kExitClean;
  }
  configure("", config_text(image.id_prefix).c_str(), config_text(image.no_record_id).c_str(),
            config_text(image.record0_id).c_str());
  std::fprintf(err, "idlist: member IDs from %s\n", path.c_str());
  have_ids = true;
  return kExitClean;
}

}  // namespace zeph::idlist
