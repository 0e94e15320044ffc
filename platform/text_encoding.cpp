#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace zeph::platform {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The converter of this process, opened on first use and kept: opening one
// costs more than a whole record's worth of text.
iconv_t shift_jis_converter() {
  static const iconv_t converter = [] {
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    return cd != kNoConverter ? cd : ::iconv_open("UTF-8", "SHIFT_JIS");
  }();
  return converter;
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

}  // namespace zeph::platform
