// Diagnostic dump of one I/O port through the current port reader (see
// platform/port.h).
// Results: dump_port's int16_t is a status, 0 on success and -1 on failure.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zeph/platform/export.h"

namespace zeph {

// Reads one byte from `port` and prints "Port(%02x) = %02x = %s\n" (port and
// byte in lower-case hex, then the byte's bits, highest first) to `out`
// (stdout by default); 0. When the port cannot be read it prints
// "Port(%02x) = ?? = ????????\n" instead, makes up no value, and gives -1.
ZEPH_API [[nodiscard]] std::int16_t dump_port(std::uint16_t port, std::FILE* out = stdout);

}  // namespace zeph
