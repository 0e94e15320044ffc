#include "bench/bench_site.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "bench/file_systems.h"
#include "bench/member_list.h"
#include "zeph/platform/path.h"

namespace zeph::bench {
namespace {

namespace fs = std::filesystem;

// Bytes per member or append. Being 64 bits wide, it makes the size products 64-bit too:
// 10,000,000 members come to 20,480,000,000 bytes, beyond 32 bits.
constexpr std::int64_t kRecordBytes = 2048;
// The converter keeps its paths in DOS path buffers: the home directory must
// leave room for "\ZEPH.BIN" and the zero byte.
constexpr std::size_t kMaxHomeLength = platform::kDosPathSize - 1 - (sizeof "\\ZEPH.BIN" - 1);

// Used both to write the lists and to name them to the converter, so the two cannot drift apart.
std::string list_name(std::int32_t members) {
  return "members-" + std::to_string(members) + ".txt";
}

// A file that is not there sets no error code, so a first run passes.
void remove_if_there(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) fail("cannot remove " + path + ": " + ec.message());
}

// The -1 matches no expected size, so a missing file fails the callers' checks like a wrong length
// does.
std::int64_t size_of(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// True when the converter's standard output ends with "\nComplete\n".
bool ends_complete(const std::string& path) {
  static constexpr char kTail[] = "\nComplete\n";
  constexpr std::size_t n = sizeof kTail - 1;
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  // A file shorter than the 10 bytes of the tail is refused here, before the seek would go past
  // its start.
  if (!in || in.tellg() < static_cast<std::streamoff>(n)) return false;
  in.seekg(-static_cast<std::streamoff>(n), std::ios::end);
  char tail[n];
  in.read(tail, n);
  return in && std::memcmp(tail, kTail, n) == 0;
}

}  // namespace

Site make_site(const std::string& label, const std::string& parent, const Options& o) {
  Site s;
  s.label = label;
  s.root = (fs::path(parent) / ("zeph-bench-" + std::to_string(::getpid()))).string();
  s.home = s.root + "/home";
  if (s.home.size() > kMaxHomeLength) {
    fail("scratch path too long for the converter's 80-byte paths: " + s.home);
  }
  std::error_code ec;
  fs::create_directories(s.home, ec);
  if (ec) fail("cannot create " + s.home + ": " + ec.message());
  s.magic = fs_magic(s.home);
  s.rosterin = s.home + "/rosterin";
  fs::copy_file(o.rosterin, s.rosterin, fs::copy_options::overwrite_existing, ec);
  if (ec) fail("cannot copy " + o.rosterin + ": " + ec.message());
  const ChildResult made =
      run_child(o.make_zeph_bin, {s.home}, s.home, s.root + "/mkbin.out", s.root + "/mkbin.err");
  if (made.status != 0) fail("make_zeph_bin failed for " + s.home);
  std::vector<std::int32_t> lists = o.sizes;
  lists.push_back(0);  // the start-up run's empty list
  for (std::int32_t members : lists) {
    if (!zeph::bench::write_member_list(s.home + "/" + list_name(members), members)) {
      fail("cannot write the member list in " + s.home);
    }
  }
  return s;
}

ChildResult convert_once(const Site& s, std::int32_t members) {
  const std::string db = s.home + "/ID.DAT";
  remove_if_there(db);
  ::sync();
  note_driver_rss();
  const ChildResult r = run_child(s.rosterin, {list_name(members)}, s.home, s.root + "/conv.out",
                                  s.root + "/conv.err");
  // An empty list leaves no ID.DAT: the file is made with the first record.
  if (r.status != 0 || std::max<std::int64_t>(size_of(db), 0) != members * kRecordBytes ||
      !ends_complete(s.root + "/conv.out") || size_of(s.root + "/conv.err") != 0) {
    fail("the conversion of " + std::to_string(members) + " members on " + s.label +
         " failed (see " + s.root + "/conv.out and conv.err)");
  }
  remove_if_there(db);
  return r;
}

namespace {

// The host path the converter's appends stat: its home is the directory of
// its executable as the system names it (symbolic links resolved), and ID.DAT
// lies in it.
std::string converter_id_dat(const Site& s) {
  std::error_code ec;
  const fs::path home = fs::canonical(s.home, ec);
  if (ec) fail("cannot resolve " + s.home + ": " + ec.message());
  return (home / "ID.DAT").string();
}

}  // namespace

ChildResult baseline_once(const Site& s, std::int32_t members, const Options& o, Baseline kind) {
  // The five-call floor stats the very path the converter's appends stat,
  // so that the two differ by nothing the file system sees; the others
  // write beside it.
  const std::string file = kind == Baseline::checked ? converter_id_dat(s) : s.home + "/BASE.DAT";
  remove_if_there(file);
  ::sync();
  note_driver_rss();
  std::vector<std::string> args = {file, std::to_string(members)};
  if (kind == Baseline::locked) args.push_back("locked");
  if (kind == Baseline::checked) args.push_back("checked");
  const ChildResult r =
      run_child(o.baseline, args, s.home, s.root + "/base.out", s.root + "/base.err");
  if (r.status != 0 || size_of(file) != members * kRecordBytes) {
    fail("the baseline of " + std::to_string(members) + " appends on " + s.label + " failed");
  }
  remove_if_there(file);
  return r;
}

}  // namespace zeph::bench
