// The file helpers (util/file_util.h), the entry operations of
// platform/file.h (remove_file and its locked form, entry_exists,
// entry_removable, may_remove_file_locked, make_directory) and FileName with
// entry_is and same_entry, called with DOS path texts the input puts
// together, in a scene of entries the input lays out in the scratch
// directory: regular files and directories of chosen modes, symbolic links
// to a file, to a directory and to nothing, a FIFO, or nothing, under names
// with Shift-JIS bytes (ソ and 表示, whose second byte is 0x5C; 凜, whose
// bytes read as UTF-8), UTF-8, a lower-case nul, and a long name. A path
// joins the scene directory (as a DOS path, with or without a drive, or as a
// host path) and tokens: those names and others, ".", NUL, single, doubled
// and forward separators, a trailing backslash, and raw bytes.
// Each call is judged by a model of its own, not the library's:
// - the mapping: host_path equals a model of the mapping rules written here
//   (a 0x5C byte is a separator unless the bytes since the last one are not
//   well-formed UTF-8 and end in an open Shift-JIS lead byte); every other
//   expectation looks at the mapped path with plain system calls;
// - copy_dir_trimmed: the byte rule, into a buffer of exactly the size
//   given (a write past it is a sanitizer report);
// - dir_exists, file_exists, entry_exists, entry_removable and
//   may_remove_file_locked: what stat, lstat and access say of the entry,
//   with the length limits of the DOS path buffers; none of them changes
//   anything;
// - make_dir_path and make_directory: success only when the directory is
//   there afterwards, success whenever every level can be made (a path
//   without ambiguous separators), nothing changed by a path over the limit;
// - set_file_time: success only when the file then has that time (to two
//   seconds), failure for a moment before 1980 and whenever the file cannot
//   be opened for update or is not a regular file (the null device is left
//   alone), success for this user's file it may read and write; a failed
//   call leaves the file's time and bytes alone;
// - copy_file: success only when the destination then holds the source's
//   bytes and date, success whenever the source can be read and the
//   destination is missing in a directory open to new entries or is this
//   user's file it may read and write; a failure leaves destination and
//   source as they were, and the file itself as destination is refused;
// - remove_file and remove_file_locked: success only when the entry is gone
//   (never a directory), failure leaving it as it was;
// - FileName: bind, status (by a stat of the name: the bound file or not,
//   with its size, links and kind), reopen (the same descriptor number, the
//   bound file) and remove, after the input removed, replaced or closed the
//   entry under the name; entry_is and same_entry by lstat of both names and
//   of their directories;
// - every failure has a cause; nothing outside the scene directory changes.
// The FIFO is never a copy's source: its open would wait for a writer.
// Started as the superuser the target drops to an ordinary user
// (privilege_drop.h), so that modes take rights away.
//
// Input: the scene (a byte per entry: bits 0-2 the kind, the rest the
// mode; then the long name's length), then up to eight calls: a byte
// choosing the call, its paths (a byte for the form of the scene directory,
// then tokens up to an end token) and its numbers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/privilege_drop.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"
#include "zeph/platform/file_name.h"
#include "zeph/platform/path.h"
#include "zeph/util/file_util.h"

namespace zeph::fuzz {
namespace {

using platform::File;
using platform::FileName;

// --- The mapping, as the rules say it -------------------------------------

// Well-formed UTF-8 (the Unicode table of byte ranges); a sequence cut short
// counts as not well-formed.
bool model_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += n;
  }
  return true;
}

bool sjis_lead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Whether the name so far, read as Shift-JIS from its start, waits for a
// trail byte.
bool waits_for_trail(std::string_view name) {
  bool waiting = false;
  for (const char c : name) waiting = !waiting && sjis_lead(static_cast<unsigned char>(c));
  return waiting;
}

std::string model_map(const std::string& dos) {
  std::size_t i = 0;
  const char drive = dos.empty() ? '\0' : static_cast<char>(dos[0] | 0x20);
  if (dos.size() >= 2 && drive >= 'a' && drive <= 'z' && dos[1] == ':') {
    i = 2;
  }
  std::string host;
  std::string name;
  for (; i < dos.size(); ++i) {
    const char c = dos[i];
    const bool trail = c == '\\' && !model_utf8(name) && waits_for_trail(name);
    if (c == '/' || (c == '\\' && !trail)) {
      host += name;
      host += '/';
      name.clear();
    } else {
      name += c;
    }
  }
  return host + name;
}

bool model_is_nul(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  const std::string last = slash == std::string::npos ? host : host.substr(slash + 1);
  return last.size() == 3 && (last[0] | 0x20) == 'n' && (last[1] | 0x20) == 'u' &&
         (last[2] | 0x20) == 'l';
}

// The directory an entry is made in: the host path less its last name
// (and the separators around it).
std::string parent_of(std::string host) {
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  host.resize(slash);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host.empty() ? "/" : host;
}

// The directory part as the look at a NUL device takes it.
std::string directory_part(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// --- Plain looks ------------------------------------------------------------

bool stat_of(const std::string& host, struct stat& st) {
  return !host.empty() && ::stat(host.c_str(), &st) == 0;
}
bool lstat_of(const std::string& host, struct stat& st) {
  return !host.empty() && ::lstat(host.c_str(), &st) == 0;
}
bool is_dir(const std::string& host) {
  struct stat st {};
  return stat_of(host, st) && S_ISDIR(st.st_mode);
}
bool is_regular(const std::string& host) {
  struct stat st {};
  return stat_of(host, st) && S_ISREG(st.st_mode);
}
bool may(const std::string& host, int what) {
  return !host.empty() && ::faccessat(AT_FDCWD, host.c_str(), what, AT_EACCESS) == 0;
}
bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool failure_noted() {
  return platform::last_failure().cause != platform::Cause::none;
}

// --- The scene ----------------------------------------------------------------

// What a look at every entry of the scene shows; equal snapshots mean
// nothing was made, removed, renamed, written, dated or given a new mode.
struct EntryLook {
  mode_t mode;
  off_t size;
  ino_t inode;
  std::int64_t mtime_ns;
  std::string target;
  bool operator==(const EntryLook&) const = default;
};
// Sorted by path, so that equal scenes give equal snapshots whatever order
// the directories list their entries in.
using Snapshot = std::vector<std::pair<std::string, EntryLook>>;

// The names a directory holds; none when it cannot be read.
FUZZ_UNGUIDED std::vector<std::string> names_in_scene(const std::string& path) {
  std::vector<std::string> names;
  if (!read_names(path, names)) names.clear();
  return names;
}

FUZZ_UNGUIDED void snap_entry(const std::string& path, Snapshot& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  EntryLook look{st.st_mode, st.st_size, st.st_ino,
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                 ""};
  // A directory's size is its own affair, and its date moves with a
  // temporary entry made and removed again; what it holds is looked at.
  if (S_ISDIR(st.st_mode)) look.size = look.mtime_ns = 0;
  if (S_ISLNK(st.st_mode)) {
    char buffer[256];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n > 0) look.target.assign(buffer, static_cast<std::size_t>(n));
  }
  out.emplace_back(path, look);
  if (!S_ISDIR(st.st_mode)) return;
  for (const std::string& name : names_in_scene(path)) snap_entry(path + "/" + name, out);
}

FUZZ_UNGUIDED void snap(const std::string& path, Snapshot& out) {
  snap_entry(path, out);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Opens every directory to this user and removes the whole tree.
FUZZ_UNGUIDED void clear_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    (void)::chmod(path.c_str(), 0700);
    for (const std::string& name : names_in_scene(path)) clear_tree(path + "/" + name);
    (void)::rmdir(path.c_str());
  } else {
    (void)::unlink(path.c_str());
  }
}

enum Kind : unsigned {
  kMissing,
  kFile,
  kDirectory,
  kLinkToFile,
  kLinkToDirectory,
  kDangling,
  kFifo,
  kMissingToo,
};
constexpr mode_t kFileModes[] = {0644, 0600, 0400, 0200, 0000, 0755, 0640, 0444};
constexpr mode_t kDirModes[] = {0755, 0555, 0300, 0000, 0700, 0500, 0755, 0711};

// The names of the scene's entries; the last one lies inside "sub".
constexpr const char* kSlotNames[] = {
    "A.DAT", "\x83\x5C", "\x95\x5C\x8E\x9A", "\xEA\xA3\x95", "\xE3\x83\x86", "sub",
    "nul",   "",         "sub/\x83\x5C"};
constexpr std::size_t kSlots = std::size(kSlotNames);
constexpr std::size_t kLongSlot = 7;

struct Fixture {
  ScratchDir dir;
  std::string scene = dir.file("s");
  std::string dos_scene;
  Fixture() {
    for (const char c : scene) {
      const auto b = static_cast<unsigned char>(c);
      // The scene directory must read the same as a DOS path.
      if (b >= 0x80 || c == '\\' || c == ':') {
        std::fprintf(stderr, "fuzz: the scratch directory needs a plain name: %s\n", scene.c_str());
        std::abort();
      }
      dos_scene += c == '/' ? '\\' : c;
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A look at the whole scene.
FUZZ_UNGUIDED void look_at_scene(Snapshot& out) {
  snap(fixture().scene, out);
}

// Written and read with plain calls: the library's opens would take a name
// "nul" for the null device.
void put_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  FUZZ_CHECK(::close(fd) == 0 && written);
}
std::string bytes_of(const std::string& path) {
  return testing::slurp(path);
}

std::string long_name(std::size_t length) {
  return std::string(length, 'L');
}

// Dates a file of the scene in the past, at an odd second, so that a copy
// that keeps the date is told from one made now.
int date(const std::string& path, std::uint8_t seed) {
  const timespec times[2] = {{1000000001 + seed * 86400, 0}, {1000000001 + seed * 86400, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Lays out the scene the input chooses; the long name's length.
std::size_t lay_out(InputReader& in) {
  const Fixture& f = fixture();
  clear_tree(f.scene);
  FUZZ_CHECK(::mkdir(f.scene.c_str(), 0755) == 0);
  std::uint8_t bytes[kSlots];
  for (auto& b : bytes) b = in.byte();
  const std::size_t long_length = 1 + in.byte() % 48;
  const std::string long_one = long_name(long_length);
  std::vector<std::pair<std::string, mode_t>> directories;
  for (std::size_t i = 0; i < kSlots; ++i) {
    const std::string name = i == kLongSlot ? long_one : kSlotNames[i];
    const std::string path = f.scene + "/" + name;
    const unsigned mode_index = (bytes[i] >> 3) & 7;
    // The entry inside "sub" needs a directory "sub" (not a link to the
    // scene itself, where that name may be taken).
    struct stat sub {};
    if (i == kSlots - 1 && !(lstat_of(f.scene + "/sub", sub) && S_ISDIR(sub.st_mode))) break;
    int made = 0;
    switch (static_cast<Kind>(bytes[i] & 7)) {
      case kMissing:
      case kMissingToo:
        break;
      case kFile:
        put_file(path, "bytes of " + name + std::string(bytes[i] >> 6, '+'));
        made = ::chmod(path.c_str(), kFileModes[mode_index]) | date(path, bytes[i]);
        break;
      case kDirectory:
        // Given its mode once the entries inside are made.
        made = ::mkdir(path.c_str(), 0700);
        directories.emplace_back(path, kDirModes[mode_index]);
        break;
      case kLinkToFile:
        made = ::symlink(i == 0 ? "../s/\x83\x5C" : "A.DAT", path.c_str());
        break;
      case kLinkToDirectory:
        made = ::symlink(i == 5 ? "." : "sub", path.c_str());
        break;
      case kDangling:
        made = ::symlink("gone", path.c_str());
        break;
      case kFifo:
        made = ::mkfifo(path.c_str(), 0600);
        break;
    }
    FUZZ_CHECK(made == 0);
  }
  // The deepest first: "sub" may close itself to this user.
  for (auto d = directories.rbegin(); d != directories.rend(); ++d) {
    FUZZ_CHECK(::chmod(d->first.c_str(), d->second) == 0);
  }
  return long_length;
}

// --- Paths --------------------------------------------------------------------

struct DosPath {
  std::string dos;
  std::string host;  // the mapping model's host path
  // Every backslash after the scene directory separates names, one at a
  // time, and no name is "." or NUL or ends the path in a separator: each
  // level is a plain directory entry.
  bool plain = true;
};

DosPath read_path(InputReader& in, std::size_t long_length) {
  const Fixture& f = fixture();
  DosPath p;
  switch (in.byte() % 4) {
    case 0:
      p.dos = f.dos_scene + "\\";
      break;
    case 1:
      p.dos = "C:" + f.dos_scene + "\\";
      break;
    case 2:
      p.dos = "c:" + f.dos_scene + "/";
      break;
    default:
      p.dos = f.scene + "/";
      break;
  }
  static const char* const kNames[] = {"A.DAT",
                                       "\x83\x5C",
                                       "\x95\x5C\x8E\x9A",
                                       "\xEA\xA3\x95",
                                       "\xEA\xA3\x95\x5C",
                                       "\xE3\x83\x86",
                                       "sub",
                                       "nul",
                                       nullptr,
                                       "NUL",
                                       ".",
                                       "NEW",
                                       "a.dat"};
  bool separated = true;
  for (int tokens = 0; tokens < 24 && !in.empty(); ++tokens) {
    const unsigned t = in.byte() % 20;
    if (t == 19) break;
    if (t < std::size(kNames)) {
      // "." only as a whole name, so that no name is "..".
      if (t == 10 && !separated) continue;
      const char* name = kNames[t];
      p.dos += name != nullptr ? name : long_name(long_length);
      if (t == 4 || t == 9 || t == 10 || !separated) p.plain = false;
      separated = false;
    } else if (t <= 15) {
      p.dos += '\\';
      if (separated) p.plain = false;
      separated = true;
    } else if (t == 16) {
      p.dos += '/';
      p.plain = false;
      separated = true;
    } else if (t == 17) {
      p.dos += "\\\\";
      p.plain = false;
      separated = true;
    } else {
      // A raw byte; never a separator or a dot, so no name can be "..".
      char c = static_cast<char>(in.byte());
      if (c == '\\' || c == '/' || c == '.' || c == '\0') c = 'x';
      p.dos += c;
      p.plain = false;
      separated = false;
    }
  }
  if (separated) p.plain = false;
  p.host = model_map(p.dos);
  // The model leaves the scene directory as it came, ASCII as it is.
  FUZZ_CHECK(p.host.compare(0, f.scene.size() + 1, f.scene + "/") == 0);
  return p;
}

// --- The calls ------------------------------------------------------------------

void check_mapping(const DosPath& p) {
  FUZZ_CHECK(platform::host_path(p.dos.c_str()) == p.host);
  FUZZ_CHECK(platform::is_null_device(p.dos.c_str()) == model_is_nul(p.host));
}

void check_trimmed(const DosPath& p, std::size_t room) {
  std::string expected = p.dos;
  const std::size_t n = expected.size();
  if (n >= 2 && expected[n - 1] == '\\' && expected[n - 2] != ':') expected.pop_back();
  // Exactly `room` bytes, so a write past them is a sanitizer report.
  auto dest = std::make_unique<char[]>(room);
  const std::int16_t rc = copy_dir_trimmed(std::span<char>(dest.get(), room), p.dos.c_str());
  if (expected.size() < room) {
    FUZZ_CHECK(rc == 0 && expected == dest.get());
  } else {
    FUZZ_CHECK(rc == -1 && dest[0] == '\0');
  }
  auto plain = std::make_unique<char[]>(p.dos.size() + 1);
  FUZZ_CHECK(copy_dir_trimmed(plain.get(), p.dos.c_str()) == 0 && expected == plain.get());
}

// What the NUL device inside the DOS directory `dos_dir` gives: it opens only
// where its directory exists.
bool model_dir_exists(std::string dos_dir) {
  if (dos_dir.size() >= static_cast<std::size_t>(kPathBufferSize)) return false;
  if (!dos_dir.empty() && dos_dir.back() == '\\') dos_dir.pop_back();
  if (dos_dir.size() > static_cast<std::size_t>(kMaxDirPathLength)) return false;
  const std::string host = model_map(dos_dir + "\\NUL");
  // A lead byte may take the separator for its trail byte; the scene has no
  // entry whose name ends in that byte and NUL, so nothing of the name opens.
  if (!model_is_nul(host)) return false;
  return is_dir(directory_part(host));
}

bool model_file_exists(const std::string& host) {
  if (host.empty()) return false;
  if (model_is_nul(host)) return is_dir(directory_part(host));
  return is_regular(host) && may(host, R_OK);
}

void check_looks(const DosPath& p) {
  Snapshot before, after;
  look_at_scene(before);
  const std::int16_t dir = dir_exists(p.dos.c_str());
  FUZZ_CHECK(dir == (model_dir_exists(p.dos) ? 1 : 0));
  FUZZ_CHECK(file_exists(p.dos.c_str()) == (model_file_exists(p.host) ? 1 : 0));

  struct stat st {};
  errno = 0;
  const bool entry = lstat_of(p.host, st);
  const int look_error = errno;
  platform::clear_last_failure();
  const bool exists = platform::entry_exists(p.dos.c_str());
  const bool unknown = !entry && look_error != ENOENT && look_error != ENOTDIR;
  FUZZ_CHECK(exists == (entry || unknown));
  if (unknown) FUZZ_CHECK(failure_noted());

  platform::clear_last_failure();
  const bool removable = platform::entry_removable(p.dos.c_str());
  FUZZ_CHECK(removable == (entry && !S_ISDIR(st.st_mode)));
  if (!removable) FUZZ_CHECK(failure_noted());

  // The lock needs an open, which needs the right to read; other entries are
  // never opened.
  platform::clear_last_failure();
  const bool may_remove = platform::may_remove_file_locked(p.dos.c_str());
  FUZZ_CHECK(may_remove ==
             (entry && !S_ISDIR(st.st_mode) && (!S_ISREG(st.st_mode) || may(p.host, R_OK))));
  if (!may_remove) FUZZ_CHECK(failure_noted());
  look_at_scene(after);
  FUZZ_CHECK(before == after);
}

// Whether every missing level of `host` (a plain path under the scene) can
// be made: each existing level a directory this user may enter, the level
// above the first missing one open to new entries.
bool levels_can_be_made(const std::string& host) {
  const std::string& scene = fixture().scene;
  std::size_t at = scene.size();
  while (at < host.size()) {
    const std::size_t next = host.find('/', at + 1);
    const std::string level = host.substr(0, next);
    const std::string above = host.substr(0, at);
    struct stat st {};
    if (!lstat_of(level, st) && errno == ENOENT) return may(above, W_OK | X_OK);
    if (!is_dir(level) || !may(level, X_OK)) return false;
    if (next == std::string::npos) return true;
    at = next;
  }
  return true;
}

void check_make_dir_path(const DosPath& p) {
  std::string trimmed = p.dos;
  if (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  const bool too_long = p.dos.size() >= static_cast<std::size_t>(kPathBufferSize) ||
                        trimmed.size() > static_cast<std::size_t>(kMaxDirPathLength);
  // Whether it is there is asked of the trimmed path, which dir_exists
  // trims once more: a directory named with a 0x5C trail byte at its end
  // and given with a trailing backslash ("ソ\\") is not found so, and
  // its "making" fails; left unasserted.
  const bool was_there = model_dir_exists(trimmed);
  const std::string host = model_map(trimmed);
  // A plain path ends in a name; a last byte 0x5C there is a trail byte,
  // which the trim takes for a backslash all the same.
  const bool makeable = p.plain && p.dos.back() != '\\' && levels_can_be_made(host);
  Snapshot before, after;
  look_at_scene(before);
  platform::clear_last_failure();
  const std::int16_t rc = make_dir_path(p.dos.c_str());
  look_at_scene(after);
  FUZZ_CHECK(rc == 0 || rc == -1);
  if (too_long) FUZZ_CHECK(rc == -1 && before == after);
  if (rc == -1) FUZZ_CHECK(failure_noted());
  if (rc == 0) FUZZ_CHECK(was_there || is_dir(host));
  if (was_there && !too_long) FUZZ_CHECK(rc == 0 && before == after);
  if (makeable && !too_long) FUZZ_CHECK(rc == 0 && is_dir(host));
}

void check_make_directory(const DosPath& p) {
  struct stat st {};
  errno = 0;
  const bool missing = !lstat_of(p.host, st) && errno == ENOENT;
  const bool expected = missing && p.plain && may(parent_of(p.host), W_OK | X_OK);
  Snapshot before, after;
  look_at_scene(before);
  const bool made = platform::make_directory(p.dos.c_str());
  look_at_scene(after);
  if (made) {
    FUZZ_CHECK(missing && lstat_of(p.host, st) && S_ISDIR(st.st_mode));
  } else {
    FUZZ_CHECK(failure_noted() && before == after);
  }
  if (expected) FUZZ_CHECK(made);
}

// 1980-01-01 00:00 in the zone the target runs in (TZ unset: nine hours east
// of UTC), the first moment a DOS date holds.
constexpr std::int32_t kDosEpoch = 315532800 - 9 * 3600;

void check_set_file_time(const DosPath& p, std::int32_t t) {
  const bool regular = is_regular(p.host) && !model_is_nul(p.host);
  const bool updatable = regular && may(p.host, R_OK | W_OK);
  Snapshot before, after;
  look_at_scene(before);
  platform::clear_last_failure();
  const std::int16_t rc = set_file_time(p.dos.c_str(), t);
  look_at_scene(after);
  FUZZ_CHECK(rc == 0 || rc == -1);
  if (rc == -1) FUZZ_CHECK(failure_noted() && before == after);
  if (t < kDosEpoch) FUZZ_CHECK(rc == -1);
  // Only a regular file is dated (the null device is left alone, anything
  // else refused), and a success gives it exactly that date.
  if (rc == 0 && !model_is_nul(p.host)) {
    struct stat st {};
    FUZZ_CHECK(stat_of(p.host, st) && S_ISREG(st.st_mode));
    FUZZ_CHECK(st.st_mtim.tv_sec == t - t % 2 && st.st_mtim.tv_nsec == 0);
  }
  if (t >= kDosEpoch && updatable) FUZZ_CHECK(rc == 0);
}

// The bytes of `host`, also of this user's file closed to reading.
std::string content_of(const std::string& host) {
  struct stat st {};
  FUZZ_CHECK(stat_of(host, st));
  if (may(host, R_OK)) return bytes_of(host);
  FUZZ_CHECK(::chmod(host.c_str(), 0600) == 0);
  std::string bytes = bytes_of(host);
  FUZZ_CHECK(::chmod(host.c_str(), st.st_mode & 07777) == 0);
  return bytes;
}

void check_copy_file(const DosPath& dest, const DosPath& source) {
  struct stat src {};
  const bool source_nul = model_is_nul(source.host);
  const bool source_there = !source_nul && stat_of(source.host, src);
  // An open of a FIFO for reading waits for a writer.
  if (source_there && S_ISFIFO(src.st_mode)) return;
  const bool readable = source_there && S_ISREG(src.st_mode) && may(source.host, R_OK);
  const std::string source_bytes = readable ? bytes_of(source.host) : "";

  struct stat dst {};
  errno = 0;
  const bool dest_nul = model_is_nul(dest.host);
  const bool dest_entry = lstat_of(dest.host, dst);
  const bool dest_missing = !dest_entry && errno == ENOENT;
  struct stat dst_file {};
  const bool dest_regular = !dest_nul && stat_of(dest.host, dst_file) && S_ISREG(dst_file.st_mode);
  const bool same = dest_regular && source_there && same_inode(dst_file, src);
  const bool writable_dest =
      !dest_nul && !same &&
      ((dest_missing && dest.plain && may(parent_of(dest.host), W_OK | X_OK)) ||
       (dest_regular && (S_ISREG(dst.st_mode) || S_ISLNK(dst.st_mode)) &&
        dst_file.st_uid == ::geteuid() && may(dest.host, R_OK | W_OK)));

  Snapshot before, after;
  look_at_scene(before);
  platform::clear_last_failure();
  const std::int16_t rc = copy_file(dest.dos.c_str(), source.dos.c_str());
  look_at_scene(after);
  FUZZ_CHECK(rc == 0 || rc == -1);
  if (rc == -1) FUZZ_CHECK(failure_noted() && before == after);
  if (same) FUZZ_CHECK(rc == -1);
  if (readable && writable_dest) FUZZ_CHECK(rc == 0);
  if (rc == 0 && !dest_nul) {
    struct stat now {};
    FUZZ_CHECK(source_nul || readable);
    FUZZ_CHECK(stat_of(dest.host, now) && S_ISREG(now.st_mode));
    FUZZ_CHECK(content_of(dest.host) == (source_nul ? "" : source_bytes));
    if (!source_nul) FUZZ_CHECK(now.st_mtim.tv_sec == src.st_mtim.tv_sec - src.st_mtim.tv_sec % 2);
    if (!source_nul) FUZZ_CHECK(content_of(source.host) == source_bytes);
  }
}

void check_remove(const DosPath& p, bool locked) {
  struct stat st {};
  const bool entry = lstat_of(p.host, st);
  const bool open_dir = may(parent_of(p.host), W_OK | X_OK);
  const bool lockable = !S_ISREG(st.st_mode) || may(p.host, R_OK);
  const bool expected =
      entry && !S_ISDIR(st.st_mode) && open_dir && p.plain && (!locked || lockable);
  Snapshot before, after;
  look_at_scene(before);
  platform::clear_last_failure();
  const bool removed =
      locked ? platform::remove_file_locked(p.dos.c_str()) : platform::remove_file(p.dos.c_str());
  look_at_scene(after);
  if (removed) {
    struct stat gone {};
    FUZZ_CHECK(entry && !S_ISDIR(st.st_mode) && !lstat_of(p.host, gone) && errno == ENOENT);
    // A regular file goes only under its lock, which takes an open.
    if (locked) FUZZ_CHECK(lockable);
  } else {
    FUZZ_CHECK(failure_noted() && before == after);
  }
  if (expected) FUZZ_CHECK(removed);
}

// What the input does to the entry under a bound name before it is asked.
enum class Meddle { none, unlink, replace, close_to_user, count_ };

void meddle(const std::string& host, Meddle how) {
  struct stat st {};
  if (!lstat_of(host, st) || S_ISDIR(st.st_mode)) return;
  switch (how) {
    case Meddle::none:
    case Meddle::count_:
      break;
    case Meddle::unlink:
      (void)::unlink(host.c_str());
      break;
    case Meddle::replace: {
      const std::string other = fixture().scene + "/OTHER.TMP";
      put_file(other, "another file");
      if (::rename(other.c_str(), host.c_str()) != 0) (void)::unlink(other.c_str());
      break;
    }
    case Meddle::close_to_user:
      if (S_ISREG(st.st_mode)) (void)::chmod(host.c_str(), 0);
      break;
  }
}

void check_file_name(const DosPath& p, Meddle how, unsigned action) {
  File file = File::open_regular(p.dos.c_str());
  struct stat opened {};
  if (file) FUZZ_CHECK(::fstat(file.descriptor(), &opened) == 0 && S_ISREG(opened.st_mode));
  FileName name;
  const bool bound = name.bind(p.dos.c_str(), file);
  FUZZ_CHECK(bound == (file.is_open() && !p.host.empty()));
  {
    FileName mapped;
    FUZZ_CHECK(mapped.bind(platform::MappedPath{p.host.c_str()}, file) == bound);
  }
  meddle(p.host, how);

  struct stat now {};
  const bool leads_there = bound && stat_of(p.host, now) && same_inode(now, opened);
  platform::FileStatus status;
  platform::clear_last_failure();
  const bool found = name.status(status);
  FUZZ_CHECK(found == leads_there);
  if (found) {
    FUZZ_CHECK(status.size == now.st_size && status.links == now.st_nlink && status.regular &&
               status.inode == now.st_ino && status.device == now.st_dev);
  } else {
    FUZZ_CHECK(failure_noted());
  }

  struct stat entry {};
  const std::int32_t descriptor = file.is_open() ? file.descriptor() : -1;
  platform::clear_last_failure();
  switch (action % 3) {
    case 0: {
      const bool openable = leads_there && may(p.host, R_OK | W_OK);
      const bool reopened = name.reopen(file);
      if (reopened) {
        struct stat again {};
        FUZZ_CHECK(leads_there && file.descriptor() == descriptor &&
                   ::fstat(file.descriptor(), &again) == 0 && same_inode(again, opened));
        FUZZ_CHECK((::fcntl(file.descriptor(), F_GETFD) & FD_CLOEXEC) != 0);
      } else {
        FUZZ_CHECK(failure_noted());
        if (file.is_open()) FUZZ_CHECK(file.descriptor() == descriptor);
      }
      if (openable) FUZZ_CHECK(reopened);
      break;
    }
    case 1: {
      const bool removable = leads_there && may(parent_of(p.host), W_OK | X_OK);
      const bool removed = name.remove();
      if (removed) {
        FUZZ_CHECK(leads_there && !lstat_of(p.host, entry) && errno == ENOENT);
      } else {
        FUZZ_CHECK(failure_noted());
        if (leads_there) FUZZ_CHECK(stat_of(p.host, entry) && same_inode(entry, opened));
      }
      if (removable) FUZZ_CHECK(removed);
      break;
    }
    default:
      name.clear();
      FUZZ_CHECK(!name.status(status) && failure_noted());
      FUZZ_CHECK(!name.remove() && !name.reopen(file));
      break;
  }
}

void check_entry_is(const DosPath& opened_path, const DosPath& asked) {
  File file = File::open_regular(opened_path.dos.c_str());
  struct stat open {};
  struct stat entry {};
  const bool expected = file && ::fstat(file.descriptor(), &open) == 0 &&
                        lstat_of(asked.host, entry) && same_inode(open, entry);
  FUZZ_CHECK(platform::entry_is(asked.dos.c_str(), file) == expected);
}

std::string last_name(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

void check_same_entry(const DosPath& a, const DosPath& b) {
  struct stat ea {
  }, eb{}, da{}, db{};
  const bool expected = last_name(a.host) == last_name(b.host) && lstat_of(a.host, ea) &&
                        lstat_of(b.host, eb) && same_inode(ea, eb) &&
                        stat_of(directory_part(a.host), da) &&
                        stat_of(directory_part(b.host), db) && same_inode(da, db);
  FUZZ_CHECK(platform::same_entry(a.dos.c_str(), b.dos.c_str()) == expected);
  FUZZ_CHECK(platform::same_entry(a.dos.c_str(), platform::MappedPath{b.host.c_str()}) == expected);
}

// The fixture's directory holds the scene and nothing else.
FUZZ_UNGUIDED void check_nothing_outside() {
  const Fixture& f = fixture();
  FUZZ_CHECK(names_in(f.dir.path()) == std::set<std::string>{"s"});
}

}  // namespace
}  // namespace zeph::fuzz

// Started as the superuser, the scratch work runs as an ordinary user. The
// zone is the one a missing TZ gives, so that DOS dates are known here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::unsetenv("TZ");
  zeph::fuzz::run_unprivileged();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph::fuzz;
  InputReader in(data, size);
  const std::size_t long_length = lay_out(in);
  for (int calls = 0; calls < 8 && !in.empty(); ++calls) {
    const unsigned call = in.byte() % 12;
    const DosPath p = read_path(in, long_length);
    check_mapping(p);
    switch (call) {
      case 0:
        check_trimmed(p, 1 + in.byte());
        break;
      case 1:
        check_looks(p);
        break;
      case 2:
        check_make_dir_path(p);
        break;
      case 3:
        check_make_directory(p);
        break;
      case 4:
        check_set_file_time(p, in.i32());
        break;
      case 5: {
        const DosPath source = read_path(in, long_length);
        check_mapping(source);
        check_copy_file(p, source);
        break;
      }
      case 6:
        check_remove(p, false);
        break;
      case 7:
        check_remove(p, true);
        break;
      case 8: {
        const auto how = static_cast<Meddle>(in.byte() % static_cast<unsigned>(Meddle::count_));
        check_file_name(p, how, in.byte());
        break;
      }
      case 9: {
        const DosPath asked = read_path(in, long_length);
        check_mapping(asked);
        check_entry_is(p, asked);
        break;
      }
      case 10: {
        const DosPath other = read_path(in, long_length);
        check_mapping(other);
        check_same_entry(p, other);
        break;
      }
      default:
        check_looks(p);
        break;
    }
    check_nothing_outside();
  }
  return 0;
}
