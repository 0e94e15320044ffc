// Showing stored Shift-JIS text on a terminal, in Shift-JIS or UTF-8, and
// taking a terminal's text back to Shift-JIS. Safe from any thread: the
// converters are shared, each conversion under a mutex.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zeph/platform/export.h"

namespace zeph::platform {

enum class ShownEncoding { shift_jis, utf8 };

// `sjis` converted to UTF-8 with the CP932 repertoire (its NEC and IBM rows
// included), or with plain SHIFT_JIS where the C library lacks CP932. A byte
// that does not convert, alone or as the start of a double-byte character, is
// written as the four characters "\xHH" and the conversion goes on behind it;
// no byte is ever dropped.
ZEPH_API std::string shift_jis_to_utf8(std::string_view sjis);

// Stored text as a listing shows it, without loss. Printable ASCII (a
// backslash excepted), half-width katakana and whole double-byte characters
// stay, converted to UTF-8 for `utf8`; every byte of anything else becomes
// the four characters "\xHH": a control byte, a backslash (so that every
// backslash shown begins an escape), a lead byte without its trail byte, a
// byte that begins no character, and for UTF-8 each byte of a character that
// does not convert, or does not convert back to the same bytes. Undoing the
// escapes and converting the rest back to Shift-JIS gives `sjis` again.
ZEPH_API std::string shown_text(std::string_view sjis, ShownEncoding to);

// `utf8` in Shift-JIS (CP932 repertoire where the C library has it); empty
// when the text is no well-formed UTF-8 or holds a character without a
// Shift-JIS form.
ZEPH_API [[nodiscard]] std::optional<std::string> utf8_to_shift_jis(std::string_view utf8);

// Appends `byte` in the form shown text gives a byte that cannot be shown:
// the four characters "\xHH", in upper-case hexadecimal.
ZEPH_API void append_escaped_byte(std::string& out, unsigned char byte);

// True when `locale` (a locale name such as "ja_JP.UTF-8" or "C.utf8") names
// the UTF-8 code set, in any case, with or without the hyphen.
ZEPH_API bool locale_is_utf8(const char* locale);
// The encoding of the terminal as the environment's locale gives it: the
// first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides, as
// the C library takes them; UTF-8 when it names UTF-8, else Shift-JIS.
ZEPH_API ShownEncoding environment_encoding();

}  // namespace zeph::platform
