// FileReplacement over destinations of every kind the rights rules judge,
// with a fault armed at a call the input chooses (open, positioning, read,
// write, flush, sync, lock, rename, the in-place cut, the directory sync; the
// first to the eighth of its kind), and temporary-looking entries planted
// beside the destination. The destination is one of:
//   own/DEST.DAT             a file of this user, of a chosen mode and group
//   own/DEST.DAT (missing)   created by the replacement
//   own/DEST.DAT, hard-linked as own/LINKED.DAT
//   own/LINK.DAT             this user's symbolic link to own/DEST.DAT
//   shared/MINE.DAT          this user's file in the sticky shared directory
//   shared/planted.DAT       another user's file there: refused
//   shared/link.DAT          another user's link there: refused
//   open/foreign.DAT         another user's file in an open directory
//   open/link.DAT            another user's link to it there: followed
// (the last four exist only when the target started as the superuser and
// dropped its rights; see privilege_drop.h). Afterwards:
// - a refused destination is untouched and the refusal names its cause;
// - a success leaves the new content whole; a failure the old content whole
//   (or no file), except in place, where only the first `restorable` bytes
//   are put back (the rest of the old length may hold new bytes), and
//   except a failure after the content was put in place (the directory sync,
//   or in place the file's sync), which may leave the new content;
// - a failure has a cause; a fault that struck is never a success; without
//   a fault a replacement that is finished succeeds;
// - the destination keeps its owner, group and mode (a new one gets the
//   requested mode less the umask), a hard link stays one, a link stays a
//   link; another user's file, or one with several names, is written in
//   place, this user's own file through a temporary file;
// - the directory holds what it held, less the stale temporary files of
//   this user (regular, unlocked) and plus a new destination: the other
//   temporary-looking entries (locked, a link, a directory, unreadable,
//   another user's, a name of another form) stay, no temporary is left;
// - the rights checks foresee what an open for update and a removal would
//   meet (check_private_open, may_remove_entry).
//
// An own destination may also carry user attributes and an access ACL,
// which a replacement through a temporary file copies; a user attribute its
// owner may not read (the file closed to reading) sends the replacement in
// place instead.
//
// Input: the destination (one byte), the fault kind and its call (a byte
// each), the mode, group and attributes (a byte: bits 0-2 the mode, bit 3
// the second group, bits 4-6 the attributes), a new file's permissions (a
// byte), the planted temporary-looking entries (a byte of flags), how the
// replacement ends (a byte: finish, end then finish, or abandoned), the
// restorable size (16 bits, up to 600), the old content's length (16 bits,
// up to 600), the old content, then the new content.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/privilege_drop.h"
#include "platform/fault.h"
#include "platform/replace.h"
#include "zeph/platform/access_check.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"

namespace zeph::fuzz {
namespace {

using platform::FileOp;

enum class Dest {
  own,
  missing,
  hard_linked,
  own_link,
  mine_shared,
  planted,
  planted_link,
  foreign,
  foreign_link,
  count_
};

// Temporary-looking entries planted beside the destination, one flag each.
struct StaleEntry {
  const char* name;
  bool removed;  // stale by rule: the sweep takes it
};
constexpr StaleEntry kStale[] = {
    {"~ZSTALE1.TMP", true},   // a regular file of this user, unlocked
    {"~ZLOCKD1.TMP", false},  // locked by a live replacement (here)
    {"~ZLINKS1.TMP", false},  // a symbolic link
    {"~ZDIRS01.TMP", false},  // a directory
    {"~Zstale.TMP", false},   // another form of name
    {"~ZNOACC1.TMP", false},  // this user's, but closed to it (mode 0)
    {"~ZSTALE2.TMP", true},   // a second stale one
};
constexpr unsigned kLocked = 1, kLink = 2, kDirectory = 3, kClosed = 5;

constexpr mode_t kModes[] = {0600, 0640, 0644, 0660, 0604, 0400, 0200, 0666};
constexpr mode_t kNewPermissions[] = {0600, 0644, 0666, 0640};

struct Fixture {
  ScratchDir dir;
  std::string own = dir.file("own");
  mode_t umask_bits = 0;
  Fixture() {
    FUZZ_CHECK(::mkdir(own.c_str(), 0755) == 0);
    umask_bits = ::umask(0);
    ::umask(umask_bits);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool superuser() {
  return ::geteuid() == 0;
}

struct Scene {
  Dest dest = Dest::own;
  std::string path;      // the path given to the replacement
  std::string file;      // the file it leads to
  std::string dir;       // the directory of that file
  std::string other;     // the second name of a hard-linked file
  bool exists = true;    // the file exists beforehand
  bool refused = false;  // another user's entry in a sticky directory
  platform::Cause refusal = platform::Cause::none;
  bool foreign = false;  // another user's file: written in place
};

Scene scene_for(Dest dest) {
  const Fixture& f = fixture();
  const PlantedScene& planted = planted_scene();
  if (!planted.planted() && dest >= Dest::planted) dest = Dest::own;
  Scene s;
  s.dest = dest;
  s.path = s.file = f.own + "/DEST.DAT";
  s.dir = f.own;
  switch (dest) {
    case Dest::own:
    case Dest::count_:
      break;
    case Dest::missing:
      s.exists = false;
      break;
    case Dest::hard_linked:
      s.other = f.own + "/LINKED.DAT";
      break;
    case Dest::own_link:
      s.path = f.own + "/LINK.DAT";
      break;
    case Dest::mine_shared:
      s.path = s.file = planted.shared() + "/MINE.DAT";
      s.dir = planted.shared();
      break;
    case Dest::planted:
      s.path = s.file = planted.shared() + "/planted.DAT";
      s.dir = planted.shared();
      s.refused = true;
      s.refusal = platform::Cause::planted_file;
      s.foreign = true;
      break;
    case Dest::planted_link:
      s.path = planted.shared() + "/link.DAT";
      s.file = planted.open() + "/foreign.DAT";
      // Refused before its directory is looked at: no sweep there.
      s.dir = planted.shared();
      s.refused = true;
      s.refusal = platform::Cause::planted_link;
      s.foreign = true;
      break;
    case Dest::foreign:
    case Dest::foreign_link:
      s.path = planted.open() + (dest == Dest::foreign ? "/foreign.DAT" : "/link.DAT");
      s.file = planted.open() + "/foreign.DAT";
      s.dir = planted.open();
      s.foreign = true;
      break;
  }
  return s;
}

void remove_entry(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

struct stat look(const std::string& path) {
  struct stat st {};
  FUZZ_CHECK(::lstat(path.c_str(), &st) == 0);
  return st;
}

// The extended attributes of a file of this user that a replacement keeps
// (its user attributes and its access ACL), by name.
using Attributes = std::map<std::string, std::string>;

constexpr char kAccessAcl[] = "system.posix_acl_access";

// An access ACL that leaves the file's `mode` as it is and adds a named
// user (kFuzzSecondGroup's number, as a user) who may read as far as the
// mask lets it, as its stored value: a version word, then a tag, rights and
// id for each entry in the order of their tags.
std::string acl_with_named_user(mode_t mode) {
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  const auto rights = [mode](int shift) { return static_cast<std::uint16_t>((mode >> shift) & 7); };
  const struct {
    std::uint16_t tag, rights;
    std::uint32_t id;
  } entries[] = {{0x01, rights(6), kNoId},
                 {0x02, 4, kFuzzSecondGroup},
                 {0x04, rights(3), kNoId},
                 {0x10, rights(3), kNoId},
                 {0x20, rights(0), kNoId}};
  std::string value;
  const auto put = [&value](std::uint32_t word, int bytes) {
    for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>(word >> (8 * i)));
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.rights, 2);
    put(e.id, 4);
  }
  return value;
}

// The attributes an input gives its own destination of `mode` (bits 4 to 6
// of its attribute byte): a short user attribute holding the old content's
// first bytes (maybe none), one longer than a first guess at its size would
// hold, and an access ACL.
Attributes chosen_attributes(std::uint8_t bits, const std::string& old, mode_t mode) {
  Attributes chosen;
  if ((bits & 0x10) != 0) chosen["user.zeph.note"] = old.substr(0, 24);
  if ((bits & 0x20) != 0) chosen["user.zeph.long"] = std::string(300, 'L');
  if ((bits & 0x40) != 0) chosen[kAccessAcl] = acl_with_named_user(mode);
  return chosen;
}

bool has_user_attribute(const Attributes& attributes) {
  return std::any_of(attributes.begin(), attributes.end(),
                     [](const auto& a) { return a.first.rfind("user.", 0) == 0; });
}

// The kept attributes of `path`; a file closed to reading is opened to its
// owner for the look and closed again (which leaves an ACL as it was).
FUZZ_UNGUIDED Attributes attributes_of(const std::string& path) {
  const struct stat st = look(path);
  const bool closed = ::access(path.c_str(), R_OK) != 0;
  if (closed) FUZZ_CHECK(::chmod(path.c_str(), 0600) == 0);
  Attributes found;
  char names[1024];
  const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
  FUZZ_CHECK(size >= 0);
  for (ssize_t at = 0; at < size;) {
    const std::string name(names + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    if (name.rfind("user.", 0) != 0 && name != kAccessAcl) continue;
    char value[512];
    const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
    FUZZ_CHECK(n >= 0);
    found[name].assign(value, static_cast<std::size_t>(n));
  }
  if (closed) FUZZ_CHECK(::chmod(path.c_str(), st.st_mode & 07777) == 0);
  return found;
}

// Lays out this user's side of the scene; the old content goes into an own
// destination (another user's keeps its planted bytes).
void lay_out(const Scene& s, const std::string& old, mode_t mode, bool second_group,
             const Attributes& attributes) {
  const Fixture& f = fixture();
  for (const char* name : {"DEST.DAT", "LINKED.DAT", "LINK.DAT"}) remove_entry(f.own + "/" + name);
  if (planted_scene().planted()) {
    remove_entry(planted_scene().shared() + "/MINE.DAT");
    planted_scene().restore_foreign();
  }
  if (!s.exists || s.foreign) return;
  write_file(s.file, old);
  // User attributes are set while the owner may still write the file (the
  // mode may close it), the ACL after the mode (which would rewrite it).
  const auto set = [&s](const std::string& name, const std::string& value) {
    FUZZ_CHECK(::setxattr(s.file.c_str(), name.c_str(), value.data(), value.size(), 0) == 0);
  };
  for (const auto& [name, value] : attributes) {
    if (name != kAccessAcl) set(name, value);
  }
  FUZZ_CHECK(::chmod(s.file.c_str(), mode) == 0);
  if (const auto acl = attributes.find(kAccessAcl); acl != attributes.end()) {
    set(acl->first, acl->second);
  }
  if (second_group && planted_scene().planted()) {
    FUZZ_CHECK(::chown(s.file.c_str(), static_cast<uid_t>(-1), kFuzzSecondGroup) == 0);
  }
  if (!s.other.empty()) FUZZ_CHECK(::link(s.file.c_str(), s.other.c_str()) == 0);
  if (s.dest == Dest::own_link) FUZZ_CHECK(::symlink("DEST.DAT", s.path.c_str()) == 0);
}

// Plants the chosen temporary-looking entries in `dir`; the locked one is
// held through `holder` until the check is over.
void plant_stale(const std::string& dir, unsigned flags, platform::File& holder) {
  for (unsigned i = 0; i < std::size(kStale); ++i) {
    if ((flags & (1u << i)) == 0) continue;
    const std::string path = dir + "/" + kStale[i].name;
    if (i == kLink) {
      FUZZ_CHECK(::symlink("~ZSTALE1.TMP", path.c_str()) == 0);
    } else if (i == kDirectory) {
      FUZZ_CHECK(::mkdir(path.c_str(), 0700) == 0);
    } else {
      write_file(path, "left behind");
      if (i == kClosed) FUZZ_CHECK(::chmod(path.c_str(), 0) == 0);
    }
    if (i == kLocked) {
      holder = platform::File::open(path.c_str(), "rb");
      FUZZ_CHECK(holder && holder.lock_exclusive());
    }
  }
}

void remove_stale(const std::string& dir) {
  for (const StaleEntry& entry : kStale) remove_entry(dir + "/" + entry.name);
}

// Whether `after` holds what the directory must after the replacement: what
// it held, less the stale temporaries (which a refused replacement may also
// leave, having stopped before the sweep), plus a new destination.
bool names_as_expected(const Scene& s, std::set<std::string> before, unsigned flags, bool present,
                       const std::set<std::string>& after) {
  if (s.refused && after == before) return true;
  for (unsigned i = 0; i < std::size(kStale); ++i) {
    // The superuser may open a file closed to its owner.
    const bool removed = kStale[i].removed || (i == kClosed && superuser());
    if ((flags & (1u << i)) != 0 && removed) before.erase(kStale[i].name);
  }
  if (s.refused) return after == before;
  const std::string name = std::filesystem::path(s.file).filename().string();
  if (present) {
    before.insert(name);
  } else {
    before.erase(name);
  }
  return after == before;
}

// Whether the content after a failed or unfinished in-place replacement is
// what that may leave: every byte the new content did not cover as it was;
// with bytes kept to be put back, the old length and those first
// `restorable` bytes too.
bool restored_in_place(const std::string& now, const std::string& old, const std::string& fresh,
                       std::size_t restorable) {
  if (restorable > 0 ? now.size() != old.size()
                     : now.size() < old.size() || now.size() > std::max(old.size(), fresh.size())) {
    return false;
  }
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (i < old.size() && now[i] == old[i]) continue;
    if (i < restorable || i >= fresh.size() || now[i] != fresh[i]) return false;
  }
  return true;
}

ChosenFault chosen_fault(std::uint8_t kind, std::uint8_t call) {
  static constexpr FileOp kOps[] = {
      FileOp::open, FileOp::seek, FileOp::read,   FileOp::write,    FileOp::flush,
      FileOp::sync, FileOp::lock, FileOp::rename, FileOp::truncate, FileOp::directory_sync};
  constexpr unsigned kKinds = sizeof kOps / sizeof kOps[0];
  return choose_fault(kOps, kind % (kKinds + 1), 1 + call % 8);
}

enum class Ending { finish, end_then_finish, abandon };

struct Outcome {
  bool opened = false;
  bool atomic = false;
  bool finished = false;  // finish() was called and succeeded
  bool failed = false;    // a step reported failure
  platform::Failure why;
};

Outcome replace(const Scene& s, unsigned permissions, std::size_t restorable,
                const std::string& fresh, Ending ending) {
  Outcome o;
  platform::clear_last_failure();
  platform::FileReplacement replacement(s.path.c_str(), permissions, restorable);
  o.opened = replacement.out().is_open();
  if (!o.opened) {
    o.failed = true;
    o.why = platform::last_failure();
    return o;
  }
  o.atomic = replacement.atomic();
  const std::size_t half = fresh.size() / 2;
  bool ok =
      replacement.out().write(fresh.data(), half) == half &&
      replacement.out().write(fresh.data() + half, fresh.size() - half) == fresh.size() - half;
  if (ok && ending == Ending::end_then_finish) ok = replacement.end_content();
  if (ok && ending != Ending::abandon) ok = o.finished = replacement.finish();
  if (!ok) {
    o.failed = true;
    o.why = platform::last_failure();
  }
  return o;
}

// The rights checks against what the scene allows.
void check_rights(const Scene& s, mode_t mode) {
  const bool readable = superuser() || (mode & 0400) != 0;
  const bool writable = superuser() || (mode & 0200) != 0;
  const platform::PrivateOpenCheck open = platform::check_private_open(s.path.c_str());
  platform::PrivateOpen expected = platform::PrivateOpen::open_existing;
  if (s.refused) {
    expected = platform::PrivateOpen::refused;
  } else if (!s.exists) {
    expected = platform::PrivateOpen::create;
  } else if (!s.foreign && !(readable && writable)) {
    expected = platform::PrivateOpen::refused;
  }
  FUZZ_CHECK(open.outcome == expected);
  // The removal judges the path's own entry (a link is removed, not
  // followed): another user's in the sticky directory stays.
  bool removable = s.exists;
  if (s.refused) removable = false;
  if (!s.foreign && s.exists && s.dest != Dest::own_link && !readable) removable = false;
  FUZZ_CHECK(platform::may_remove_entry(s.path.c_str()) == removable);
}

// The content of `path`, also of a file of this user closed to reading.
std::string content_of(const std::string& path) {
  if (::access(path.c_str(), R_OK) == 0) return read_file(path);
  const struct stat st = look(path);
  FUZZ_CHECK(::chmod(path.c_str(), 0600) == 0);
  std::string bytes = read_file(path);
  FUZZ_CHECK(::chmod(path.c_str(), st.st_mode & 07777) == 0);
  return bytes;
}

void check(const Scene& s, const ChosenFault& fault, const Outcome& o, const std::string& old,
           const std::string& fresh, std::size_t restorable, Ending ending,
           const struct stat& before, const Attributes& chosen,
           const Attributes& attributes_before) {
  const bool fired = fault.fired();
  const bool present = ::access(s.file.c_str(), F_OK) == 0;
  const std::string now = present ? content_of(s.file) : std::string();
  const std::string& was = s.foreign ? PlantedScene::kForeignBytes : old;

  if (o.failed) FUZZ_CHECK(o.why.cause != platform::Cause::none);
  if (fired) FUZZ_CHECK(!o.finished);
  if (s.refused) {
    FUZZ_CHECK(!o.opened && o.why.cause == s.refusal);
    FUZZ_CHECK(now == was);
  } else if (o.opened) {
    // Whose file it is decides the way: another user's, or one with two
    // names, is written in place; this user's own through a temporary file.
    // So is a file whose attributes its owner may not read (a user
    // attribute of a file closed to reading), which a new file could not
    // be given.
    const bool unreadable_attributes =
        has_user_attribute(chosen) && !superuser() && (before.st_mode & 0400) == 0;
    if (s.foreign || !s.other.empty()) FUZZ_CHECK(!o.atomic);
    if (!s.foreign && s.other.empty() && !fired && !unreadable_attributes) {
      FUZZ_CHECK(o.atomic);
    }
  }
  if (!fired && ending != Ending::abandon && o.opened) FUZZ_CHECK(o.finished);

  const bool is_new = present && now == fresh;
  if (o.finished) {
    FUZZ_CHECK(is_new);
  } else if (o.opened && !o.atomic) {
    // The commit (a flush and a sync) comes after the content is whole.
    const bool synced_new = fired && (fault.op == FileOp::flush || fault.op == FileOp::sync ||
                                      fault.op == FileOp::directory_sync);
    const bool restored = s.exists ? present && restored_in_place(now, was, fresh, restorable)
                                   : !present || now.empty();
    FUZZ_CHECK(restored || (synced_new && is_new));
  } else {
    const bool synced_new = fired && fault.op == FileOp::directory_sync;
    const bool is_old = s.exists ? present && now == was : !present;
    FUZZ_CHECK(is_old || (synced_new && is_new));
  }
  (void)ending;

  if (present && s.exists) {
    const struct stat after = look(s.file);
    FUZZ_CHECK(after.st_uid == before.st_uid && after.st_gid == before.st_gid);
    FUZZ_CHECK((after.st_mode & 07777) == (before.st_mode & 07777));
    if (!s.foreign) FUZZ_CHECK(attributes_of(s.file) == attributes_before);
    if (!s.other.empty()) {
      const struct stat second = look(s.other);
      FUZZ_CHECK(second.st_ino == after.st_ino && after.st_nlink == 2);
    }
  }
  if (s.dest == Dest::own_link) FUZZ_CHECK(S_ISLNK(look(s.path).st_mode));
  if (s.dest == Dest::foreign_link || s.dest == Dest::planted_link) {
    FUZZ_CHECK(S_ISLNK(look(s.path).st_mode));
  }
}

}  // namespace
}  // namespace zeph::fuzz

// Started as the superuser, the scratch work runs as an ordinary user.
ZEPH_FUZZ_INITIALIZE_UNPRIVILEGED()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zeph::fuzz;
  Fixture& f = fixture();
  InputReader in(data, size);
  const auto dest = static_cast<Dest>(in.byte() % static_cast<unsigned>(Dest::count_));
  const std::uint8_t kind = in.byte();
  const std::uint8_t call = in.byte();
  const std::uint8_t attributes = in.byte();
  const unsigned permissions = kNewPermissions[in.byte() % std::size(kNewPermissions)];
  const unsigned stale_flags = in.byte();
  const auto ending = static_cast<Ending>(in.byte() % 3);
  const std::size_t restorable = in.u16() % 601;
  const std::size_t old_length = in.u16() % 601;
  std::string old;
  for (std::size_t i = 0; i < old_length && !in.empty(); ++i) {
    old.push_back(static_cast<char>(in.byte()));
  }
  const std::string fresh = in.rest();
  const mode_t mode = kModes[attributes & 7];

  const Scene s = scene_for(dest);
  const Attributes chosen =
      s.exists && !s.foreign ? chosen_attributes(attributes, old, mode) : Attributes{};
  lay_out(s, old, mode, (attributes & 8) != 0, chosen);
  zeph::platform::File holder;
  plant_stale(s.dir, stale_flags, holder);
  const std::set<std::string> names_before = names_in(s.dir);
  struct stat before {};
  if (s.exists) before = look(s.file);
  const Attributes attributes_before = chosen.empty() ? Attributes{} : attributes_of(s.file);
  // The rights a mode takes away from this user bind only when it is not the
  // superuser; another user's file is 0666.
  check_rights(s, s.foreign ? 0666 : mode);

  const ChosenFault fault = chosen_fault(kind, call);
  fault.arm();
  const Outcome outcome = replace(s, permissions, restorable, fresh, ending);
  check(s, fault, outcome, old, fresh, restorable, ending, before, chosen, attributes_before);

  const bool present = ::access(s.file.c_str(), F_OK) == 0;
  FUZZ_CHECK(names_as_expected(s, names_before, stale_flags, present, names_in(s.dir)));
  if (!s.exists && present && outcome.finished) {
    FUZZ_CHECK((look(s.file).st_mode & 07777) == (permissions & ~f.umask_bits));
  }
  holder = zeph::platform::File();
  remove_stale(s.dir);
  return 0;
}
