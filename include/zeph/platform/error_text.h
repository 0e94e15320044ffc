// The host's words for an errno value, as a message shows them.
#pragma once

#include <string>

namespace zeph::platform {

// The strerror text of `error` in the C locale, whatever locale the process
// runs in, so that messages read the same on every host; "error N" for a
// value the C library has no text for.
std::string error_text(int error);

}  // namespace zeph::platform
