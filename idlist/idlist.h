// idlist: what an ID.DAT holds, record by record, without its secrets.
// Everything here returns a status instead of ending the process, so a whole
// run can be driven in process; main.cpp is a thin shell around `run`.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "zeph/config/system_config.h"

namespace zeph::idlist {

inline constexpr int kExitClean = 0;     // every record whole and sound
inline constexpr int kExitProblems = 1;  // the file has integrity problems
inline constexpr int kExitFailure = 2;   // usage error, or the file cannot be read

// One run with the program's arguments (argv[0] is not examined). `home`
// places the default ID.DAT, and the ZEPH.BIN whose ID texts give the member
// IDs when neither --config nor a ZEPH.BIN beside the listed file does; it
// is not looked at when neither is needed. The output's encoding follows
// the environment's locale unless -u or -s is given. Returns the exit status.
int run(int argc, const char* const* argv, SystemConfig& home, std::FILE* out, std::FILE* err);

// Columns a text takes on a terminal. Shift-JIS: a double-byte character 2,
// every other byte (half-width katakana included) 1. UTF-8: ASCII and the
// half-width katakana 1, every other character 2, as the double-byte
// character it came from took.
std::size_t shift_jis_width(std::string_view text);
std::size_t utf8_width(std::string_view text);

}  // namespace zeph::idlist
