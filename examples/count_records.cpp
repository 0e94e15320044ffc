// count_records: prints how many member records an ID.DAT holds, read
// through the installed suite library.
#include <zeph/member/member_file.h>
#include <zeph/member/member_record.h>
#include <zeph/platform/file.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: count_records ID.DAT\n");
    return 2;
  }
  // Attaching creates a missing file, which a count must not do.
  if (!zeph::platform::File::open(argv[1], "rb")) {
    std::fprintf(stderr, "count_records: cannot open %s\n", argv[1]);
    return 1;
  }
  zeph::configure(argv[1], "", "", "");
  zeph::Member member;
  zeph::attach(member);
  if (!member.attached) {
    std::fprintf(stderr, "count_records: cannot attach %s\n", argv[1]);
    return 1;
  }
  std::printf("%ld\n", static_cast<long>(zeph::count_records(member)));
  return 0;
}
