/*
 * Words an errno value in the C locale's text, or as the bare number, "error 5" for 5, when that
 * text cannot be had.
 */
#include "zeph/platform/error_text.h"

#include <locale.h>
#include <string.h>

#include <cstdio>

namespace zeph::platform {

std::string error_text(int error) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale != locale_t{}) {
    if (const char* text = ::strerror_l(error, c_locale)) return text;
  }
  char fallback[32];
  std::snprintf(fallback, sizeof fallback, "error %d", error);
  return fallback;
}

}  // namespace zeph::platform
