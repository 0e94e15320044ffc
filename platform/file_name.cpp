/*
 * Ties a host path to the device and inode of an open file, so that later calls can tell whether
 * the name still leads to that same file. A successful bind must come first: status, reopen and
 * remove all refuse an unbound name with EBADF. The identity taken at bind time is what status and
 * reopen compare against, and remove relies on status before it unlinks. The free functions at the
 * end keep no state and compare directory entries directly.
 */
#include "zeph/platform/file_name.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/fault.h"
#include "platform/host_open.h"
#include "zeph/platform/path.h"

namespace zeph::platform {
namespace {

// "/a/b.txt" gives "b.txt", a path without a slash comes back whole, and "a/" gives an empty view.
// The result points into the argument's characters, so it must not outlive them.
std::string_view last_component(std::string_view host) {
  const std::size_t slash = host.find_last_of('/');
  return slash == std::string_view::npos ? host : host.substr(slash + 1);
}

}  // namespace

bool FileName::bind(const char* dos_path, const File& file) {
  if (dos_path == nullptr) {
    clear();
    return false;
  }
  const std::string host = host_path(dos_path);
  return bind(MappedPath{host.c_str()}, file);
}

bool FileName::bind(MappedPath path, const File& file) {
  // Clearing first means that a failed bind leaves the name unbound instead of keeping the earlier
  // binding.
  clear();
  struct stat st {};
  // The identity comes from the open descriptor, not from the path, so bind does not check that
  // the path leads to this file; status finds out later.
  if (path.host == nullptr || !file || ::fstat(file.descriptor(), &st) != 0) return false;
  host_ = path.host;
  if (host_.empty()) return false;
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  bound_ = true;
  return true;
}

// The device and inode keep their old values, which is harmless because they are read only while
// bound_ is true.
void FileName::clear() {
  host_.clear();
  bound_ = false;
}

bool FileName::status(FileStatus& out) const {
  const FailureScope scope;
  if (!bound_) return noted(Step::look, Cause::system, EBADF, host_);
  if (fault_now(FileOp::seek)) return noted(Step::look, Cause::system, errno, host_);
  struct stat st {};
  if (::stat(host_.c_str(), &st) != 0) {
    // A name that leads nowhere any more: the file was deleted or renamed.
    return errno == ENOENT || errno == ENOTDIR ? noted(Step::look, Cause::deleted, 0, host_)
                                               : noted(Step::look, Cause::system, errno, host_);
  }
  // Finding something under the name is not enough. If inode 41 was bound, then renamed away and
  // replaced by a new file with inode 57, stat succeeds but the bound file counts as deleted. The
  // device is compared too, since inode numbers are unique only within one file system.
  if (static_cast<std::uint64_t>(st.st_dev) != device_ ||
      static_cast<std::uint64_t>(st.st_ino) != inode_) {
    return noted(Step::look, Cause::deleted, 0, host_);
  }
  out.size = static_cast<std::int64_t>(st.st_size);
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  out.regular = S_ISREG(st.st_mode);
  out.device = device_;
  out.inode = inode_;
  return true;
}

bool FileName::reopen(File& file) const {
  const FailureScope scope;
  if (!bound_ || !file) return noted(Step::open, Cause::system, EBADF, host_);
  if (fault_now(FileOp::open)) return noted(Step::open, Cause::system, errno, host_);
  // O_NONBLOCK matters only during the open; F_SETFL clears it below, before the description takes
  // over the file's descriptor number.
  const int fd = open_host_file(host_.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    return errno == ENOENT ? noted(Step::open, Cause::deleted, 0, host_)
                           : noted(Step::open, Cause::system, errno, host_);
  }
  struct stat st {};
  bool moved = false;
  // Failures here are recorded without returning, so that every branch reaches the close of the
  // temporary fd.
  if (::fstat(fd, &st) != 0) {
    noted(Step::open, Cause::system, errno, host_);
  } else if (static_cast<std::uint64_t>(st.st_dev) != device_ ||
             static_cast<std::uint64_t>(st.st_ino) != inode_) {
    noted(Step::open, Cause::deleted, 0, host_);
  } else if (::fcntl(fd, F_SETFL, 0) != 0 ||
             // dup3 closes the inherited description for this process alone
             // and puts the new one on its descriptor number in the same step.
             ::dup3(fd, file.descriptor(), O_CLOEXEC) != file.descriptor()) {
    noted(Step::open, Cause::system, errno, host_);
  } else {
    moved = true;
  }
  ::close(fd);
  return moved;
}

bool FileName::remove() const {
  const FailureScope scope;
  FileStatus ignored;
  if (!status(ignored)) return false;
  return ::unlink(host_.c_str()) == 0 || noted(Step::remove, Cause::system, errno, host_);
}

bool entry_is(const char* dos_path, const File& file) {
  const std::string host = host_path(dos_path);
  struct stat entry {};
  struct stat open {};
  // lstat does not follow a final symbolic link, so a link that points to the open file is
  // compared as itself.
  return !host.empty() && file && ::lstat(host.c_str(), &entry) == 0 &&
         ::fstat(file.descriptor(), &open) == 0 && same_file(entry, open);
}

bool same_entry(const char* dos_a, const char* dos_b) {
  const std::string b = host_path(dos_b);
  return same_entry(dos_a, MappedPath{b.c_str()});
}

bool same_entry(const char* dos_a, MappedPath path_b) {
  const std::string a = host_path(dos_a);
  const std::string b = path_b.host != nullptr ? path_b.host : "";
  if (a.empty() || b.empty()) return false;
  struct stat entry_a {};
  struct stat entry_b {};
  struct stat dir_a {};
  struct stat dir_b {};
  const std::string in_a = host_directory_of(a);
  const std::string in_b = host_directory_of(b);
  // Hard links share an inode, so /d/A and /d/B would pass the inode check alone; differing names
  // rule them out here, and /x/f against /y/f fails on the directory comparison below.
  if (last_component(a) != last_component(b)) return false;
  return ::lstat(a.c_str(), &entry_a) == 0 && ::lstat(b.c_str(), &entry_b) == 0 &&
         same_file(entry_a, entry_b) && ::stat(in_a.empty() ? "." : in_a.c_str(), &dir_a) == 0 &&
         ::stat(in_b.empty() ? "." : in_b.c_str(), &dir_b) == 0 && same_file(dir_a, dir_b);
}

}  // namespace zeph::platform
