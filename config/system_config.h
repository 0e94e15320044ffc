// SystemConfig: the 2048-byte image of ZEPH.BIN, the home directory, and the
// path builders that place the suite's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "text/bounded_string.h"
#include "util/coding.h"

namespace zeph {

// One entry of the configuration's entry table; its layout is not read here.
struct ConfigEntry {
  std::uint8_t bytes[35] = {};
};

// Defaults that every reset member record receives (copied member by member).
struct MemberDefaults {
  std::uint8_t value_a;
  std::uint8_t value_b;
  std::uint8_t value_c;
  Le16 word;
  std::uint8_t value_d;
  std::uint8_t value_e;
  std::uint8_t value_f;
};
static_assert(sizeof(MemberDefaults) == 8);

// ZEPH.BIN byte for byte. Unnamed fields are carried unchanged.
struct SystemConfigImage {
  Le16 format_tag;             // 0: 293 in every file written here
  Le16 format_revision;        // 2: 3 in every file written here
  char text_4[65];             // 4: not read by this program
  char dir1[69];               // 69
  char dir2[69];               // 138
  char dir3[69];               // 207
  char dir4[69];               // 276
  char dir5[69];               // 345: also the home of temp_file_path
  char record0_id[9];          // 414
  char no_record_id[9];        // 423
  char id_prefix[9];           // 432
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
  MemberDefaults member_defaults;    // 867
  std::uint8_t reserved_875[18];
  std::uint8_t byte_893;
  std::uint8_t byte_894;
  std::uint8_t reserved_895[22];
  char dir6[69];                     // 917
  std::uint8_t reserved_986[1062];   // 986 to the end
};
static_assert(sizeof(SystemConfigImage) == 2048);
static_assert(offsetof(SystemConfigImage, dir1) == 69);
static_assert(offsetof(SystemConfigImage, dir5) == 345);
static_assert(offsetof(SystemConfigImage, record0_id) == 414);
static_assert(offsetof(SystemConfigImage, no_record_id) == 423);
static_assert(offsetof(SystemConfigImage, id_prefix) == 432);
static_assert(offsetof(SystemConfigImage, record0_second_password) == 441);
static_assert(offsetof(SystemConfigImage, entry_table) == 460);
static_assert(offsetof(SystemConfigImage, reserved_810) == 810);
static_assert(offsetof(SystemConfigImage, byte_848) == 848);
static_assert(offsetof(SystemConfigImage, byte_855) == 855);
static_assert(offsetof(SystemConfigImage, bytes_858) == 858);
static_assert(offsetof(SystemConfigImage, member_defaults) == 867);
static_assert(offsetof(SystemConfigImage, byte_893) == 893);
static_assert(offsetof(SystemConfigImage, dir6) == 917);
static_assert(offsetof(SystemConfigImage, reserved_986) == 986);

// The suite's path join: base, one backslash unless the base is empty or its
// last byte already is one, then the name. Returns `out.data()`, or null when
// the path plus its zero byte does not fit `out` (which then holds "").
char* join_path(std::span<char> out, const char* base, const char* name);
std::string join_path(const char* base, const char* name);

// Path styles the home directory can be derived from.
enum class PathStyle { dos, host };

// The home directory of an executable: its drive and directory without the
// trailing separator. DOS paths are split like the DOS splitter (drive of at
// most 2, directory of at most 65 characters; a 0x5C trail byte of a Shift-JIS
// character is no separator); host paths at their last '/', the root staying
// "/".
std::string derive_home_dir(const char* executable, PathStyle style);

class SystemConfig {
 public:
  // Zero image with the header words, home directory from the executable.
  SystemConfig();
  // Same, with the home directory given (tests, other programs).
  explicit SystemConfig(const char* home_dir);
  // Heap construction: null when memory runs out.
  static std::unique_ptr<SystemConfig> create();

  // Reads ZEPH.BIN from the home directory: 0 when 2048 bytes came, else -1.
  std::int16_t load();
  // Stamps the header words and writes ZEPH.BIN: 0 when all of it was written.
  std::int16_t save();

  // Path builders; each returns `out.data()`, or null when the path does not
  // fit `out`.
  char* path_in_home(std::span<char> out, const char* name) const;
  char* path_in_dir1(std::span<char> out, const char* name) const;
  char* path_in_dir2(std::span<char> out, const char* name) const;
  char* path_in_dir3(std::span<char> out, const char* name) const;
  char* path_in_dir4(std::span<char> out, const char* name) const;
  char* path_in_dir5(std::span<char> out, const char* name) const;
  char* path_in_dir6(std::span<char> out, const char* name) const;
  // `dir5` joined with "TEMP%04d.BIN" of n; every 16-bit n fits the name.
  char* temp_file_path(std::span<char> out, std::int16_t n) const;

  // True when the home directory was kept whole (it fits a BoundedString).
  bool home_dir_complete() const { return home_dir_complete_; }

  SystemConfigImage image{};
  BoundedString home_dir;
  std::uint16_t spare_word = 0;
  std::uint8_t spare_flag = 0;
  std::uint8_t default_access_sets[4][33] = {};

 private:
  void stamp_header();
  bool home_dir_complete_ = true;
};

}  // namespace zeph
