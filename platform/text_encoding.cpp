#include "zeph/platform/text_encoding.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/forks.h"
#include "zeph/platform/dbcs.h"

namespace zeph::platform {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t open_converter(const char* to, const char* from_cp932, const char* from_plain) {
  iconv_t cd = ::iconv_open(to, from_cp932);
  return cd != kNoConverter ? cd : ::iconv_open(to, from_plain);
}

// The converters of this process, opened on first use and kept: opening one
// costs more than a whole record's worth of text. A converter carries the
// state of the conversion under way, so each is used under the
// `conversions` mutex, one thread at a time.
iconv_t shift_jis_converter() {
  static const iconv_t converter = open_converter("UTF-8", "CP932", "SHIFT_JIS");
  return converter;
}

iconv_t utf8_converter() {
  static const iconv_t converter = [] {
    iconv_t cd = ::iconv_open("CP932", "UTF-8");
    return cd != kNoConverter ? cd : ::iconv_open("SHIFT_JIS", "UTF-8");
  }();
  return converter;
}

// Converts all of `in` and appends it to `out`; false, with `out` as it
// was, when any byte does not convert.
bool convert_all(iconv_t cd, std::string_view in, std::string& out) {
  if (cd == kNoConverter) return false;
  const LibraryLock lock(LibraryMutex::conversions);
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const std::size_t kept = out.size();
  char* src = const_cast<char*>(in.data());  // iconv's interface; it only reads
  std::size_t src_left = in.size();
  char buffer[256];
  while (src_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t rc = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out.resize(kept);
      return false;
    }
  }
  return true;
}

// Appends the UTF-8 form of `sjis` when it converts and converts back to the
// same bytes; false, with `out` as it was, otherwise.
bool append_round_trip(std::string_view sjis, std::string& out) {
  const std::size_t kept = out.size();
  std::string back;
  if (convert_all(shift_jis_converter(), sjis, out) &&
      convert_all(utf8_converter(), std::string_view(out).substr(kept), back) && back == sjis) {
    return true;
  }
  out.resize(kept);
  return false;
}

void append_escaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) append_escaped_byte(out, static_cast<unsigned char>(c));
}

// Bytes of the character that begins `text` when it is one that is shown
// as it is (a double-byte character or half-width katakana), else 0.
std::size_t non_ascii_character(std::string_view text) {
  const auto b = static_cast<unsigned char>(text[0]);
  if (is_lead_byte(b)) {
    return text.size() > 1 && is_trail_byte(static_cast<unsigned char>(text[1])) ? 2 : 0;
  }
  return b >= 0xA1 && b <= 0xDF ? 1 : 0;
}

// A run of characters that non_ascii_character accepts, in UTF-8: in one
// conversion where the whole run goes there and back, else character by
// character, escaping the bytes of each that does not.
void append_utf8_run(std::string_view run, std::string& out) {
  if (append_round_trip(run, out)) return;
  for (std::size_t i = 0; i < run.size();) {
    const std::string_view character = run.substr(i, non_ascii_character(run.substr(i)));
    if (!append_round_trip(character, out)) append_escaped(out, character);
    i += character.size();
  }
}

}  // namespace

void append_escaped_byte(std::string& out, unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  out += text;
}

std::string shift_jis_to_utf8(std::string_view sjis) {
  std::string out;
  const iconv_t cd = shift_jis_converter();
  if (cd == kNoConverter) {
    for (const char c : sjis) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80)
        out += c;
      else
        append_escaped_byte(out, byte);
    }
    return out;
  }
  const LibraryLock lock(LibraryMutex::conversions);
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(sjis.data());  // iconv's interface; it only reads
  std::size_t in_left = sjis.size();
  char buffer[256];
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t rc = ::iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL (a lead byte at the end): show the byte, go on.
    append_escaped_byte(out, static_cast<unsigned char>(*in));
    ++in;
    --in_left;
  }
  return out;
}

std::string shown_text(std::string_view sjis, ShownEncoding to) {
  std::string out;
  out.reserve(sjis.size() + sjis.size() / 2);
  constexpr std::size_t kNoRun = std::string_view::npos;
  std::size_t run = kNoRun;  // where the characters not yet appended begin
  const auto append_run = [&](std::size_t end) {
    const std::string_view characters = sjis.substr(run, end - run);
    if (to == ShownEncoding::utf8) {
      append_utf8_run(characters, out);
    } else {
      out.append(characters);
    }
    run = kNoRun;
  };
  for (std::size_t i = 0; i < sjis.size();) {
    if (const std::size_t size = non_ascii_character(sjis.substr(i))) {
      if (run == kNoRun) run = i;
      i += size;
      continue;
    }
    if (run != kNoRun) append_run(i);
    const auto b = static_cast<unsigned char>(sjis[i++]);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      append_escaped_byte(out, b);
    }
  }
  if (run != kNoRun) append_run(sjis.size());
  return out;
}

std::optional<std::string> utf8_to_shift_jis(std::string_view utf8) {
  std::string out;
  if (!convert_all(utf8_converter(), utf8, out)) return std::nullopt;
  return out;
}

bool locale_is_utf8(const char* locale) {
  if (locale == nullptr) return false;
  const char* codeset = std::strchr(locale, '.');
  if (codeset == nullptr) return false;
  std::string name;
  for (const char* p = codeset + 1; *p != '\0' && *p != '@'; ++p) {
    if (*p != '-') name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  }
  return name == "utf8";
}

ShownEncoding environment_encoding() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    return locale_is_utf8(value) ? ShownEncoding::utf8 : ShownEncoding::shift_jis;
  }
  return ShownEncoding::shift_jis;
}

}  // namespace zeph::platform
