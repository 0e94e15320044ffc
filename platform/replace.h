// Replacing the whole content of a file so that, whatever fails and wherever
// the process is killed, the file holds its old content or the new one,
// whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace zeph::platform {

class FileReplacement {
 public:
  // Starts replacing `dos_path` (the file is created when it is missing). A
  // symbolic link is followed: its target is replaced and the link stays.
  // The new content goes to a temporary file of a unique 8.3 name in the
  // target's directory, created exclusively with mode 0600. Where none can
  // be made there (a directory the process may not write, a path too long
  // for one) or the target is no regular file (a device such as NUL), has
  // several hard links, is a file the process may not write, or lies in a
  // sticky directory where only its owner may rename over it, the target
  // itself is written in place: opened without truncation (a write-protected
  // file is refused, never replaced behind its mode) and, a regular file,
  // held under its exclusive lock (File::lock_exclusive) until the
  // replacement ends. In place, the first `restorable_size` bytes of the old
  // file are read under that lock before anything is written, so that a
  // replacement that fails or is not finished puts them back. out() is
  // closed when any of that fails, or when the temporary file fails for
  // another reason (a full disk): the target is then untouched.
  explicit FileReplacement(const char* dos_path, std::size_t restorable_size = 0);
  // An unfinished replacement removes its temporary file, or in place puts
  // back the old bytes it kept; the target stays.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The stream the new content is written to from its start (binary; in
  // place unbuffered, so every write reaches the file or fails at once).
  File& out() { return out_; }
  // True when the content goes through a temporary file.
  bool atomic() const { return !temp_.empty(); }

  // Ends the new content: flushes it and, in place, cuts a regular file to
  // its length, which never happens before the whole new content is
  // written. Call it before setting the file's date, which the cut would
  // change; finish() calls it when it was not. False on failure; in place the
  // kept old bytes are then put back.
  bool end_content();
  // Puts the new content in place. Through a temporary file: it is flushed
  // and synced, given the old file's mode (and owner, where the process may;
  // a new file gets the mode a plain create would), and renamed over the
  // target, and the directory is synced. In place: ended, synced (a regular
  // file) and closed. False when any step failed; the temporary file is then
  // removed and the target keeps its old content. In place, a failed write
  // or cut leaves every byte the new content did not cover as it was.
  bool finish();

 private:
  enum class Start { temporary, in_place, failed };
  Start start_temporary(const std::string& target);
  bool start_in_place(const char* dos_path, std::size_t restorable_size);
  bool open_in_place(int flags);
  bool keep_old_bytes(std::size_t size);
  bool finish_temporary();
  bool finish_in_place();
  void put_back_old_bytes();
  void discard_temporary();

  File out_;
  std::string target_;  // host path of the file replaced
  std::string temp_;    // host path of the temporary file; empty in place
  bool target_existed_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  // In place.
  bool regular_ = false;        // a regular file: locked, cut to length and synced
  bool content_ended_ = false;  // end_content succeeded
  bool finished_ = false;
  bool keeping_ = false;                  // old bytes are kept to be put back
  std::vector<unsigned char> old_bytes_;  // the first bytes of the old file
  std::int64_t old_size_ = 0;             // the old file's length
};

}  // namespace zeph::platform
