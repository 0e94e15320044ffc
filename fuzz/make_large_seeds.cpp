// Writes the seeds that are too large to keep in the tree: member lists of
// more than two of the text reader's 64 KiB blocks, with a CR LF split across
// the first block boundary and a line longer than 255 bytes running over the
// second, for the targets that read lists.
//   make_large_seeds <directory>    (makes <directory>/<target>/<seed>)
#include <cstdint>
#include <cstdio>
#include <string>

#include "zeph/platform/file.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// One member's block. `phone` long makes a longer block, so that a list
// over two read blocks needs fewer members; at 255 bytes it is not cut.
std::string block_text(int n, const std::string& address, const char* end, std::size_t phone = 12) {
  std::string text;
  auto line = [&](const std::string& s) { text += s + end; };
  line("#" + std::to_string(n));
  line("handle" + std::to_string(n));
  line("\x8E\x52\x93\x63\x91\xBE\x98\x59");  // a name in kanji
  line("\xD4\xCF\xC0\xDE");                  // and in half-width katakana
  line(address);
  line(phone == 12 ? "03-1234-5678" : "03-" + std::string(phone - 3, '9'));
  line("1970/01/01");
  line("password" + std::to_string(n));
  return text;
}

// Blocks up to near `at` (long ones first, then ordinary ones), then one
// whose address line puts byte `at` of the whole text at the start of the
// address's line end.
void fill_to(std::string& text, int& n, std::size_t at, const char* end) {
  constexpr std::size_t kLongPhone = 255;
  for (;;) {
    const std::string next = block_text(n, std::string(255, 'T'), end, kLongPhone);
    if (text.size() + next.size() + 4096 > at) break;
    text += next;
    ++n;
  }
  for (;;) {
    const std::string next = block_text(n, "Tokyo", end);
    if (text.size() + 2 * next.size() + 300 > at) break;
    text += next;
    ++n;
  }
  const std::string probe = block_text(n, "", end);
  const std::size_t before_address = probe.find(std::string(end) + std::string(end) + "03-");
  // Bytes of the block ahead of the address line, its '#' line included.
  const std::size_t head = before_address + std::string(end).size();
  const std::size_t address_length = at - text.size() - head;
  text += block_text(n++, std::string(address_length, 'A'), end);
}

// A list whose CR LF at byte 65535 lies across the first block boundary and
// whose 300-byte address runs over the second; then a few more blocks.
std::string boundary_list() {
  std::string text;
  int n = 0;
  fill_to(text, n, kBlock - 1, "\r\n");
  for (;;) {
    const std::string next = block_text(n, std::string(255, 'O'), "\r\n", 255);
    if (text.size() + next.size() + 700 > 2 * kBlock) break;
    text += next;
    ++n;
  }
  // The address starts 100 bytes before the boundary and runs 200 past it.
  const std::string head = block_text(n, "", "\r\n");
  const std::size_t address_at = head.find("\r\n\r\n03-") + 2;
  const std::size_t pad = 2 * kBlock - 100 - text.size() - address_at;
  text += std::string(pad, '\n');
  text += block_text(n++, std::string(300, 'B'), "\r\n");
  for (int i = 0; i < 4; ++i) text += block_text(n++, "Nagoya", "\n");
  return text;
}

bool write(const std::string& dir, const std::string& target, const std::string& name,
           const std::string& bytes) {
  const std::string folder = dir + "/" + target;
  (void)zeph::platform::make_directory(folder.c_str());
  const std::string path = folder + "/" + name;
  zeph::platform::File file = zeph::platform::File::open(path.c_str(), "wb");
  return file && file.write(bytes.data(), bytes.size()) == bytes.size() && file.close();
}

std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_large_seeds <directory>\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  (void)zeph::platform::make_directory(dir.c_str());  // it may exist already
  const std::string list = boundary_list();
  // The read that fails: the LF of the split CR LF, then the byte after the
  // second boundary, inside the long line.
  const std::string fault_at_lf = "\x1a" + u32(kBlock);
  const std::string fault_in_line = "\x1a" + u32(2 * kBlock + 1);
  bool ok = write(dir, "fuzz_convert", "boundaries.txt", list) &&
            write(dir, "fuzz_convert", "boundaries_fault_at_lf.txt", list + fault_at_lf) &&
            write(dir, "fuzz_convert", "boundaries_fault_in_line.txt", list + fault_in_line);
  // fuzz_line_readers: flags, buffer size byte (254 gives 256), then the
  // stream; with flag bit 1 the four bytes of the failing offset first.
  ok =
      ok && write(dir, "fuzz_line_readers", "boundaries_text.bin", "\x01\xFE" + list) &&
      write(dir, "fuzz_line_readers", "boundaries_binary.bin", std::string("\x00\x10", 2) + list) &&
      write(dir, "fuzz_line_readers", "boundaries_fault.bin", "\x03\xFE" + u32(kBlock) + list);
  if (!ok) {
    std::fprintf(stderr, "make_large_seeds: cannot write the seeds under %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
