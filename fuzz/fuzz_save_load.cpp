// SystemConfig::save and load and copy_file, each with a fault armed at a
// call the input chooses (open, positioning, read, write, flush, sync, lock
// or rename; the first to the sixth of its kind), or none:
// - save: ZEPH.BIN afterwards holds the old bytes (or is still missing) or
//   the new image with its header words 25 01 03 00, whole; success means
//   the new one; without a fault it succeeds; the header words are stamped
//   in memory whatever happens; no temporary file stays behind.
// - load: success exactly when the file has 2048 bytes or more and no fault
//   struck, and then the image is the file's first 2048 bytes; a missing
//   file leaves the image untouched.
// - copy_file: the destination holds its old bytes (or is still missing) or
//   the source's bytes, whole; success means the copy; without a fault it
//   succeeds; the source never changes; no temporary file stays behind.
// - copy_file onto another user's entries (when started as the superuser,
//   see privilege_drop.h): the file of an open directory is written in
//   place and keeps its owner and mode (success means the copy; without a
//   fault it succeeds); the file and the link planted in the sticky shared
//   directory are refused, untouched, with the planted cause.
//
// Input: the fault kind (one byte, 0 none, else one of the eight kinds), its
// call (one byte), flags (bit 0: ZEPH.BIN exists beforehand; bit 1: the
// copy's destination exists beforehand; bits 2-3: the copy goes to this
// user's destination, or to another user's file, planted file or planted
// link), the length of the old files (16
// bits, up to 3000), then the new image (2048 bytes, zero-filled when short),
// the old files' bytes, and the copy's source.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/privilege_drop.h"
#include "platform/fault.h"
#include "zeph/config/system_config.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"
#include "zeph/util/file_util.h"

namespace zeph::fuzz {
namespace {

constexpr std::size_t kImage = sizeof(SystemConfigImage);

struct Fixture {
  ScratchDir dir;
  std::string home = dir.file("home");
  std::string zeph_bin = home + "/ZEPH.BIN";
  std::string copies = dir.file("copies");
  std::string source = copies + "/SOURCE.DAT";
  std::string dest = copies + "/DEST.DAT";
  Fixture() {
    FUZZ_CHECK(platform::make_directory(home.c_str()));
    FUZZ_CHECK(platform::make_directory(copies.c_str()));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

ChosenFault chosen_fault(std::uint8_t kind, std::uint8_t call) {
  static constexpr platform::FileOp kOps[] = {platform::FileOp::open,  platform::FileOp::seek,
                                              platform::FileOp::read,  platform::FileOp::write,
                                              platform::FileOp::flush, platform::FileOp::sync,
                                              platform::FileOp::lock,  platform::FileOp::rename};
  constexpr unsigned kKinds = sizeof kOps / sizeof kOps[0];
  return choose_fault(kOps, kind % (kKinds + 1), 1 + call % 6);
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

void put_old(const std::string& path, bool present, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (present) write_file(path, bytes);
}

void check_save(const ChosenFault& fault, const std::string& image, bool old_present,
                const std::string& old) {
  Fixture& f = fixture();
  put_old(f.zeph_bin, old_present, old);
  SystemConfig config(f.home.c_str());
  std::memcpy(&config.image, image.data(), kImage);
  std::string stamped = image;
  stamped.replace(0, 4, "\x25\x01\x03\x00", 4);

  fault.arm();
  const std::int16_t result = config.save();
  const bool fired = fault.fired();

  FUZZ_CHECK(result == 0 || result == -1);
  FUZZ_CHECK(std::memcmp(&config.image, stamped.data(), kImage) == 0);
  const bool present = exists(f.zeph_bin);
  const std::string now = present ? read_file(f.zeph_bin) : std::string();
  const bool is_new = present && now == stamped;
  const bool is_old = old_present ? present && now == old : !present;
  FUZZ_CHECK(is_new || is_old);
  if (result == 0) FUZZ_CHECK(is_new);
  if (!fired) FUZZ_CHECK(result == 0);
  const std::set<std::string> expected =
      present ? std::set<std::string>{"ZEPH.BIN"} : std::set<std::string>{};
  FUZZ_CHECK(names_in(f.home) == expected);
}

void check_load(const ChosenFault& fault, const std::string& file, bool present) {
  Fixture& f = fixture();
  put_old(f.zeph_bin, present, file);
  SystemConfig config(f.home.c_str());
  std::memset(&config.image, 0xEE, kImage);
  const std::string untouched(reinterpret_cast<const char*>(&config.image), kImage);

  fault.arm();
  const std::int16_t result = config.load();
  const bool fired = fault.fired();

  FUZZ_CHECK(result == 0 || result == -1);
  const std::string image(reinterpret_cast<const char*>(&config.image), kImage);
  if (!fired) FUZZ_CHECK((result == 0) == (present && file.size() >= kImage));
  if (fired) FUZZ_CHECK(result == -1);
  if (result == 0) FUZZ_CHECK(image == file.substr(0, kImage));
  if (!present) FUZZ_CHECK(image == untouched);
  // Loading never writes.
  FUZZ_CHECK(exists(f.zeph_bin) == present);
  if (present) FUZZ_CHECK(read_file(f.zeph_bin) == file);
}

void check_copy(const ChosenFault& fault, const std::string& source, bool old_present,
                const std::string& old) {
  Fixture& f = fixture();
  write_file(f.source, source);
  put_old(f.dest, old_present, old);

  fault.arm();
  const std::int16_t result = copy_file(f.dest.c_str(), f.source.c_str());
  const bool fired = fault.fired();

  FUZZ_CHECK(result == 0 || result == -1);
  const bool present = exists(f.dest);
  const std::string now = present ? read_file(f.dest) : std::string();
  const bool is_new = present && now == source;
  const bool is_old = old_present ? present && now == old : !present;
  FUZZ_CHECK(is_new || is_old);
  if (result == 0) FUZZ_CHECK(is_new);
  if (!fired) FUZZ_CHECK(result == 0);
  FUZZ_CHECK(read_file(f.source) == source);
  std::set<std::string> expected{"SOURCE.DAT"};
  if (present) expected.insert("DEST.DAT");
  FUZZ_CHECK(names_in(f.copies) == expected);
}

// Copies onto the other user's entries: `which` 1 the file of the open
// directory, 2 the file planted in the shared one, 3 the link planted there.
void check_copy_to_planted(const ChosenFault& fault, const std::string& source, unsigned which) {
  const PlantedScene& scene = planted_scene();
  Fixture& f = fixture();
  write_file(f.source, source);
  scene.restore_foreign();
  const std::string dest = which == 1   ? scene.open() + "/foreign.DAT"
                           : which == 2 ? scene.shared() + "/planted.DAT"
                                        : scene.shared() + "/link.DAT";
  const std::string file = which == 2 ? dest : scene.open() + "/foreign.DAT";

  fault.arm();
  platform::clear_last_failure();
  const std::int16_t result = copy_file(dest.c_str(), f.source.c_str());
  const platform::Failure why = platform::last_failure();
  const bool fired = fault.fired();

  FUZZ_CHECK(result == 0 || result == -1);
  const std::string now = read_file(file);
  struct stat st {};
  FUZZ_CHECK(::stat(file.c_str(), &st) == 0);
  FUZZ_CHECK(st.st_uid == kPlanter && (st.st_mode & 07777) == 0666);
  // Every one is refused and left whole: the planted entries by rule, the
  // other user's file because only its owner may give it the copy's date,
  // which is found out before a byte of it changes.
  FUZZ_CHECK(result == -1 && now == PlantedScene::kForeignBytes);
  // A fault that struck first (the source's open) is a cause of its own.
  if (!fired && which == 1) {
    FUZZ_CHECK(why.step == platform::Step::set_time && why.cause == platform::Cause::system &&
               why.error == EPERM);
  } else if (!fired) {
    FUZZ_CHECK(why.cause ==
               (which == 2 ? platform::Cause::planted_file : platform::Cause::planted_link));
  }
  FUZZ_CHECK(read_file(f.source) == source);
}

}  // namespace
}  // namespace zeph::fuzz

// Started as the superuser, the scratch work runs as an ordinary user.
ZEPH_FUZZ_INITIALIZE_UNPRIVILEGED()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph::fuzz;
  InputReader in(data, size);
  const std::uint8_t kind = in.byte();
  const std::uint8_t call = in.byte();
  const std::uint8_t flags = in.byte();
  const std::size_t old_length = in.u16() % 3001;
  std::string image;
  for (std::size_t i = 0; i < kImage; ++i) image.push_back(static_cast<char>(in.byte()));
  std::string old;
  for (std::size_t i = 0; i < old_length && !in.empty(); ++i) {
    old.push_back(static_cast<char>(in.byte()));
  }
  const std::string source = in.rest();
  const ChosenFault fault = chosen_fault(kind, call);

  check_save(fault, image, (flags & 1) != 0, old);
  check_load(fault, old, (flags & 1) != 0);
  const unsigned planted_dest = (flags >> 2) & 3;
  if (planted_dest != 0 && planted_scene().planted()) {
    check_copy_to_planted(fault, source, planted_dest);
  } else {
    check_copy(fault, source, (flags & 2) != 0, old);
  }
  return 0;
}
