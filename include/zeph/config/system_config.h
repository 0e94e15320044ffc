// SystemConfig: the 2048-byte image of ZEPH.BIN, the home directory, and the
// path builders that place the suite's files.
// Results: load's and save's int16_t is a status, 0 on success and -1 on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "zeph/platform/export.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/path.h"
#include "zeph/text/bounded_string.h"
#include "zeph/util/coding.h"

namespace zeph {

// One entry of the configuration's entry table; its layout is not read here.
struct ConfigEntry {
  std::uint8_t bytes[35] = {};
};

// Per-member settings: the configuration's defaults and every member record's
// copy of them share this layout.
struct MemberSettings {
  std::uint8_t value_a;
  std::uint8_t value_b;
  std::uint8_t value_c;
  Le16 word;
  std::uint8_t value_d;
  std::uint8_t value_e;
  std::uint8_t value_f;
};
static_assert(sizeof(MemberSettings) == 8);

// ZEPH.BIN byte for byte. Unnamed fields are carried unchanged.
struct SystemConfigImage {
  Le16 format_tag;                   // 0: 293 in every file written here
  Le16 format_revision;              // 2: 3 in every file written here
  char text_4[65];                   // 4: not read by this program
  char dir1[69];                     // 69
  char dir2[69];                     // 138
  char dir3[69];                     // 207
  char dir4[69];                     // 276
  char dir5[69];                     // 345: also the home of temp_file_path
  char record0_id[9];                // 414
  char no_record_id[9];              // 423
  char id_prefix[9];                 // 432
  char record0_second_password[19];  // 441
  ConfigEntry entry_table[10];       // 460
  std::uint8_t reserved_810[38];     // 810
  std::uint8_t byte_848;
  std::uint8_t byte_849;
  std::uint8_t byte_850;
  std::uint8_t reserved_851[4];
  std::uint8_t byte_855;
  std::uint8_t reserved_856[2];
  std::uint8_t bytes_858[9];
  MemberSettings member_defaults;  // 867
  std::uint8_t reserved_875[18];
  std::uint8_t byte_893;
  std::uint8_t byte_894;
  std::uint8_t reserved_895[22];
  char dir6[69];                    // 917
  std::uint8_t reserved_986[1062];  // 986 to the end
};
static_assert(sizeof(SystemConfigImage) == 2048);
static_assert(std::is_trivially_copyable_v<SystemConfigImage>);
static_assert(offsetof(SystemConfigImage, format_revision) == 2);
static_assert(offsetof(SystemConfigImage, text_4) == 4);
static_assert(offsetof(SystemConfigImage, dir1) == 69);
static_assert(offsetof(SystemConfigImage, dir2) == 138);
static_assert(offsetof(SystemConfigImage, dir3) == 207);
static_assert(offsetof(SystemConfigImage, dir4) == 276);
static_assert(offsetof(SystemConfigImage, dir5) == 345);
static_assert(offsetof(SystemConfigImage, record0_id) == 414);
static_assert(offsetof(SystemConfigImage, no_record_id) == 423);
static_assert(offsetof(SystemConfigImage, id_prefix) == 432);
static_assert(offsetof(SystemConfigImage, record0_second_password) == 441);
static_assert(offsetof(SystemConfigImage, entry_table) == 460);
static_assert(offsetof(SystemConfigImage, reserved_810) == 810);
static_assert(offsetof(SystemConfigImage, byte_848) == 848);
static_assert(offsetof(SystemConfigImage, byte_849) == 849);
static_assert(offsetof(SystemConfigImage, byte_850) == 850);
static_assert(offsetof(SystemConfigImage, reserved_851) == 851);
static_assert(offsetof(SystemConfigImage, byte_855) == 855);
static_assert(offsetof(SystemConfigImage, reserved_856) == 856);
static_assert(offsetof(SystemConfigImage, bytes_858) == 858);
static_assert(offsetof(SystemConfigImage, member_defaults) == 867);
static_assert(offsetof(SystemConfigImage, reserved_875) == 875);
static_assert(offsetof(SystemConfigImage, byte_893) == 893);
static_assert(offsetof(SystemConfigImage, byte_894) == 894);
static_assert(offsetof(SystemConfigImage, reserved_895) == 895);
static_assert(offsetof(SystemConfigImage, dir6) == 917);
static_assert(offsetof(SystemConfigImage, reserved_986) == 986);

// The suite's path join: base, one backslash unless the base is empty or its
// last byte already is one (a byte test, blind to double-byte characters),
// then the name and a zero byte. A null base or name is the empty text.
// Returns `out.data()`, or null when the path plus its zero byte does not fit
// `out` (which then holds "" if it has room for one byte).
ZEPH_API [[nodiscard]] char* join_path(std::span<char> out, const char* base, const char* name);
// The same join without a size limit.
ZEPH_API std::string join_path(const char* base, const char* name);

// The environment variable that names the home directory, as a host path, of
// every program built on this library.
inline constexpr char kHomeVariable[] = "ZEPH_HOME";

class ZEPH_API SystemConfig {
 public:
  // Zero image with the header words. The home directory is as the platform
  // finds it (platform/home_dir.h): ZEPH_HOME when it is set, else the
  // directory of the running executable.
  //
  // Whichever constructor made it, the object keeps its home whole for as
  // long as it lives (platform::KeptHostDirectory): every DOS path that
  // begins with the home, wherever it is opened (load, save, the paths built
  // here and handed on, the file helpers), maps that part byte for byte, so a
  // backslash or a 0x5C trail byte (表, ソ) in the home's name never splits
  // it. Copies keep it too, each for its own lifetime; any number of
  // configurations with different homes may live at once. The home is taken
  // once: assigning home_dir later changes the paths built, not what is kept.
  //
  // Threads: configurations may be made, copied, loaded, saved and dropped
  // in any thread while others open files (the kept homes are changed and
  // read under a mutex); one configuration, as any object, is used by one
  // thread at a time.
  SystemConfig();
  // Same, with the home directory given as it is: a host directory (tests,
  // other programs).
  explicit SystemConfig(const char* home_dir);
  // Heap construction: null when memory runs out for the object.
  [[nodiscard]] static std::unique_ptr<SystemConfig> create();
  [[nodiscard]] static std::unique_ptr<SystemConfig> create(const char* home_dir);

  // Reads ZEPH.BIN from the home directory straight into the image: 0 when
  // 2048 bytes came (a longer file is read to 2048), else -1. Only a regular
  // file (or a symbolic link to one) is read: a FIFO, a device or a
  // directory of that name gives -1 at once, never blocking. When the file
  // cannot be opened the image is unchanged; a short file may have filled
  // part of it (platform::Cause::short_file). The header words are taken as
  // they are.
  [[nodiscard]] std::int16_t load();
  // Stamps the header words (also when the save then fails) and writes the
  // image to ZEPH.BIN, replacing it whole: the image goes to a temporary file
  // beside it, is synced and is renamed over ZEPH.BIN, and the directory is
  // synced; a symbolic link is replaced at its target. Whatever fails, and
  // wherever the process is killed, ZEPH.BIN holds the old image or the new
  // one, whole. A new ZEPH.BIN has mode 0600 (less the umask): it holds a
  // password in the clear. An existing one keeps its owner, group, mode,
  // user attributes and access ACL; where they cannot be kept (the saver is
  // neither its owner nor the superuser), where no temporary file can be
  // made (a directory the process may not write) or a ZEPH.BIN has several
  // hard links, the file is written in place, under its exclusive lock: the
  // old image is read first, the new one is written over it and only then is
  // the file cut to 2048 bytes, and a write that fails or falls short puts
  // the old image back, so ZEPH.BIN still holds one image whole. A ZEPH.BIN
  // the process may not write is refused (-1), so is one that is no regular
  // file (a FIFO or a device, without blocking), and so is a link or file
  // another user planted in a shared sticky home (see platform/replace.h).
  // 0 only when all 2048 bytes were written and every step succeeded.
  [[nodiscard]] std::int16_t save();

  // Path builders (join_path of a directory and `name`); each returns
  // `out.data()`, or null when the path does not fit `out`. The dir fields
  // are read within their 69 bytes, also without a zero byte.
  [[nodiscard]] char* path_in_home(std::span<char> out, const char* name) const;
  [[nodiscard]] char* path_in_dir1(std::span<char> out, const char* name) const;
  [[nodiscard]] char* path_in_dir2(std::span<char> out, const char* name) const;
  [[nodiscard]] char* path_in_dir3(std::span<char> out, const char* name) const;
  [[nodiscard]] char* path_in_dir4(std::span<char> out, const char* name) const;
  [[nodiscard]] char* path_in_dir5(std::span<char> out, const char* name) const;
  [[nodiscard]] char* path_in_dir6(std::span<char> out, const char* name) const;
  // `dir5` joined with "TEMP%04d.BIN" of n; every 16-bit n fits the name.
  [[nodiscard]] char* temp_file_path(std::span<char> out, std::int16_t n) const;

  // False when `home_dir` does not hold the whole home directory, or it is
  // not kept whole: it was longer than 255 bytes (and is cut), memory ran
  // out, or the executable's path could not be found (it is empty).
  [[nodiscard]] bool home_dir_complete() const { return home_dir_complete_; }
  // False when the home directory was to come from the running executable
  // and its path could not be found.
  [[nodiscard]] bool executable_found() const { return executable_found_; }
  // True when ZEPH_HOME named the home directory and it is not an existing
  // directory (an empty value included).
  [[nodiscard]] bool home_dir_missing() const { return home_dir_missing_; }
  // Why the home directory is not complete, or is missing (see above):
  // the errno of the look, or Cause::path_too_long, with the host path that
  // failed. Empty when it is sound.
  [[nodiscard]] const platform::Failure& home_failure() const { return home_failure_; }

  SystemConfigImage image{};
  BoundedString home_dir;
  std::uint16_t spare_word = 0;
  std::uint8_t spare_flag = 0;
  std::uint8_t default_access_sets[4][33] = {};

 private:
  void stamp_header();
  // Notes that a path in the home does not fit a DOS path buffer; -1.
  std::int16_t note_path_too_long(platform::Step step) const;
  // Assigns `dir` to `home_dir` and records whether it was kept whole.
  void take_home_dir(const char* dir);
  platform::KeptHostDirectory kept_home_;
  bool home_dir_complete_ = true;
  bool executable_found_ = true;
  bool home_dir_missing_ = false;
  platform::Failure home_failure_;
};

}  // namespace zeph
