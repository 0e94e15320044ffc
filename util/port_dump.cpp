#include "zeph/util/port_dump.h"

#include "platform/port.h"

namespace zeph {

std::int16_t dump_port(std::uint16_t port, std::FILE* out) {
  if (out == nullptr) return -1;
  std::uint8_t value = 0;
  if (!platform::current_port_reader().read(port, value)) {
    std::fprintf(out, "Port(%02x) = ?? = ????????\n", static_cast<unsigned>(port));
    return -1;
  }
  char bits[9] = {};
  // Bit 7 goes first, so 0x60 gives 01100000; the ninth byte stays zero and ends the string.
  for (int i = 0; i < 8; ++i) bits[i] = ((value >> (7 - i)) & 1) != 0 ? '1' : '0';
  std::fprintf(out, "Port(%02x) = %02x = %s\n", static_cast<unsigned>(port),
               static_cast<unsigned>(value), bits);
  return 0;
}

}  // namespace zeph
