// Writes the sample ZEPH.BIN into a directory, with the library's own save.
//   make_zeph_bin DIR
#include <cstdio>
#include <cstring>

#include "zeph/config/system_config.h"

// Exit status tells a calling script what happened: 2 for a wrong argument count, 1 when the save
// fails, 0 once it succeeded.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_zeph_bin DIR\n", stderr);
    return 2;
  }
  zeph::SystemConfig config(argv[1]);
  auto& image = config.image;
  // Each sizeof bounds its own field, so a text too long for it is cut but still ends in a zero
  // byte.
  std::snprintf(image.id_prefix, sizeof image.id_prefix, "ZP");
  std::snprintf(image.record0_id, sizeof image.record0_id, "SYSOP");
  std::snprintf(image.no_record_id, sizeof image.no_record_id, "GUEST");
  std::snprintf(image.record0_second_password, sizeof image.record0_second_password, "sysop-key");
  // Stored with single backslashes: 12 characters and the zero byte.
  std::snprintf(image.dir1, sizeof image.dir1, "C:\\ZEPH\\MAIL");
  std::snprintf(image.dir5, sizeof image.dir5, "C:\\ZEPH\\TEMP");
  if (config.save() != 0) {
    std::fprintf(stderr, "make_zeph_bin: cannot write ZEPH.BIN in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
