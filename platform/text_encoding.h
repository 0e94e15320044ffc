// Showing stored Shift-JIS text on a UTF-8 terminal.
#pragma once

#include <string>
#include <string_view>

namespace zeph::platform {

// `sjis` converted to UTF-8 with the CP932 repertoire (its NEC and IBM rows
// included), or with plain SHIFT_JIS where the C library lacks CP932. A byte
// that does not convert, alone or as the start of a double-byte character, is
// written as the four characters "\xHH" and the conversion goes on behind it;
// no byte is ever dropped.
std::string shift_jis_to_utf8(std::string_view sjis);

// Appends `byte` in the form shown text gives a byte that cannot be shown:
// the four characters "\xHH", in upper-case hexadecimal.
void append_escaped_byte(std::string& out, unsigned char byte);

}  // namespace zeph::platform
