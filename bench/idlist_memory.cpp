// The peak memory of idlist over ID.DAT files of 1,000 and 100,000 records,
// in each output mode: the table is measured and written in two passes, so
// its memory should not grow with the file. A Markdown table goes to
// standard output. Nothing here is timed.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zeph/member/member_file.h"
#include "zeph/member/scramble.h"
#include "testing/run_process.h"
#include "testing/scratch_dir.h"
#include "zeph/text/copy_fixed.h"

namespace {

// Writes `count` masked records as a run of the converter stores them, each
// with its own handle, and two kanji names; false on a write error.
bool write_id_dat(const std::string& path, std::int32_t count) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = true;
  for (std::int32_t n = 0; n < count && written; ++n) {
    zeph::MemberRecord r{};
    r.record_no.set(n);
    char handle[19];
    std::snprintf(handle, sizeof handle, "member%06ld", static_cast<long>(n));
    zeph::copy_fixed(r.handle, handle);
    zeph::copy_fixed(r.name_kanji, "\x8E\x52\x93\x63\x91\xBE\x98\x59");
    zeph::copy_fixed(r.name_kana, "\xD4\xCF\xC0\xDE\xC0\xDB\xB3");
    zeph::copy_fixed(r.address, "\x93\x8C\x8B\x9E\x93\x73 1-2-3");
    r.registered_at.set(1800000000 + n);
    r.level.set(n == 0 ? 7 : 3);
    zeph::set_password(r, "secret");
    if (n == 0) r.scramble_word_copy.set(zeph::ScrambleWord);
    r.encoded = 1;
    zeph::mask_record(r);
    written = std::fwrite(&r, sizeof r, 1, file) == 1;
  }
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main() {
  const zeph::testing::ScratchDir dir(zeph::testing::memory_scratch_root());
  if (dir.path().empty()) {
    std::fputs("idlist_memory: no scratch directory\n", stderr);
    return 1;
  }
  const struct {
    const char* name;
    std::vector<std::string> options;
  } modes[] = {
      {"table, Shift-JIS", {"-s"}},
      {"table, UTF-8", {"-u"}},
      {"table, UTF-8, all fields", {"-u", "--fields", "all"}},
      {"CSV, UTF-8", {"-u", "--csv"}},
      {"check", {"--check"}},
  };
  std::puts("| records | mode | peak RSS (KiB) |");
  std::puts("|---:|---|---:|");
  for (const std::int32_t count : {1000, 100000}) {
    const std::string id_dat = dir.file("ID.DAT");
    if (!write_id_dat(id_dat, count)) {
      std::fputs("idlist_memory: the ID.DAT cannot be written\n", stderr);
      return 1;
    }
    for (const auto& mode : modes) {
      std::vector<std::string> args = mode.options;
      args.push_back(id_dat);
      const pid_t pid = zeph::testing::start_process(ZEPH_BENCH_IDLIST, args, dir.path(),
                                                     "/dev/null", dir.file("err"));
      rusage usage{};
      const int status = zeph::testing::wait_status(pid, &usage);
      if (status != 0) {
        std::fprintf(stderr, "idlist_memory: idlist %s exited with %d\n", mode.name, status);
        return 1;
      }
      std::printf("| %ld | %s | %ld |\n", static_cast<long>(count), mode.name, usage.ru_maxrss);
    }
  }
  return 0;
}
