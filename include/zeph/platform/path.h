// DOS paths on the host, and the executable's own path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zeph/platform/export.h"

namespace zeph::platform {

// The suite's DOS path buffers: a path of at most 79 bytes and its zero byte.
// Every path the suite builds or takes must fit one.
inline constexpr std::size_t kDosPathSize = 80;

// Maps a DOS path to a host path: a leading drive such as "C:" is dropped and
// every backslash that separates names becomes '/'. Host names may be UTF-8
// or Shift-JIS, so each name is judged on its own, from its first byte: a
// 0x5C byte is its trail byte, not a separator, when the name's bytes before
// it are not well-formed UTF-8 and, read as Shift-JIS, end in a lead byte
// (as DOS keeps the second byte of ソ, 83 5C, in its character). A name that
// is UTF-8 so far never loses a separator, and a Shift-JIS name whose bytes
// happen to be UTF-8 (凜表, EA A3 95 5C) is split there. A path that begins
// with a directory kept by a live KeptHostDirectory (followed by a backslash
// or nothing) keeps that part byte for byte; only what follows it is mapped
// (a kept directory ending in 0x5C may be followed by the name at once, as a
// DOS join leaves it, and gets its '/' back). Where several kept directories
// begin the path, the longest one counts.
ZEPH_API std::string host_path(const char* dos_path);

// A DOS path mapped once by host_path and held as it came out: the
// operations that take one use it as it is, never mapping it again, so what
// it names cannot change when a kept directory goes. Its last component NUL
// (any case) is still the null device. The text is the caller's, zero
// terminated, and must outlive the call.
struct MappedPath {
  const char* host = nullptr;
};

// Keeps a directory taken from the host as it is (a home directory) whole in
// host_path for as long as this object lives: a backslash or a 0x5C byte of a
// multi-byte name in it is part of a name, never a separator. Any number may
// be kept at once, the same directory by several objects too. A copy keeps
// the same directory again for its own lifetime (so does a move: the source
// still keeps its directory until it goes); an assignment drops what the
// target kept and keeps the source's directory. The kept objects are linked
// among themselves, so one may live in static storage and go at any point of
// the program's exit. Any thread may make, copy and drop them while others
// map paths: the list is changed and read under a mutex of its own (one
// object, as any object, is used by one thread at a time).
class ZEPH_API KeptHostDirectory {
 public:
  // Keeps nothing.
  KeptHostDirectory() = default;
  // Keeps `host_dir`; "" keeps nothing. Nothing is kept (kept() is false)
  // when it holds a zero byte or memory runs out.
  explicit KeptHostDirectory(std::string_view host_dir);
  KeptHostDirectory(const KeptHostDirectory& other);
  KeptHostDirectory& operator=(const KeptHostDirectory& other);
  ~KeptHostDirectory();

  // False when the directory asked for could not be kept.
  [[nodiscard]] bool kept() const { return kept_; }
  // The directory kept ("" for none).
  const std::string& directory() const { return directory_; }

 private:
  // Takes `host_dir` and links this object in; false (nothing kept) on failure.
  bool keep(std::string_view host_dir);
  void unlink();
  // The length of the longest kept directory that begins `dos_path` as a
  // whole component, else 0.
  static std::size_t kept_prefix_length(const char* dos_path);
  friend std::string host_path(const char* dos_path);

  std::string directory_;
  bool kept_ = true;
  KeptHostDirectory* previous_ = nullptr;
  KeptHostDirectory* next_ = nullptr;
};

// True when the last component of `dos_path` is "NUL" in any case: the null
// device, which exists inside every existing directory and nowhere else.
ZEPH_API bool is_null_device(const char* dos_path);
// The same for a path already mapped.
ZEPH_API bool is_null_device(MappedPath path);

// True when the NUL device whose DOS path maps to `host` opens: only inside
// an existing directory (a bare name: the current one).
ZEPH_API [[nodiscard]] bool null_device_present(const std::string& host);

// The directory part of a host path ("" for a bare name, "/" for the root).
ZEPH_API std::string host_directory_of(const std::string& host);

// True when the host path names an existing directory (a symbolic link to
// one counts); asked without opening anything.
ZEPH_API [[nodiscard]] bool is_host_directory(const char* host);
// Why the host path names no directory: 0 when it does, else the errno of
// the look, ENOTDIR for an entry of another kind.
ZEPH_API [[nodiscard]] int host_directory_error(const char* host);

// True when `dos_path` names a regular file (a symbolic link to one counts)
// that the process may read, or the NUL device inside an existing directory.
// Asked without opening anything, so a FIFO, a device or a directory of that
// name gives false at once.
ZEPH_API [[nodiscard]] bool is_readable_file(const char* dos_path);

// Syncs the directory `host_dir` ("" for the current one), so that the
// entries made or renamed in it last reach the disk; false on failure, with
// errno. A file system that cannot sync a directory (EINVAL) is no failure.
ZEPH_API [[nodiscard]] bool sync_host_directory(const std::string& host_dir);

// Full host path of the running executable (from /proc/self/exe), or "" when
// it cannot be found (the errno then tells why).
ZEPH_API [[nodiscard]] std::string executable_path();
// Where executable_path looks.
inline constexpr char kExecutableLink[] = "/proc/self/exe";

}  // namespace zeph::platform
