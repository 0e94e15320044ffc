// Replacing the whole content of a file so that, whatever fails and wherever
// the process is killed, the file holds its old content or the new one,
// whole.
#pragma once

#include <sys/types.h>

#include <string>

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
  // itself is opened with "wb" and written in place, as a plain write would
  // (so a write-protected file is refused, never replaced behind its mode).
  // out() is closed when that fails too, or
  // when the temporary file fails for another reason (a full disk): the
  // target is then untouched.
  explicit FileReplacement(const char* dos_path);
  // An unfinished replacement removes its temporary file; the target stays.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The stream the new content is written to (binary).
  File& out() { return out_; }
  // True when the content goes through a temporary file.
  bool atomic() const { return !temp_.empty(); }

  // Puts the new content in place. Through a temporary file: it is flushed
  // and synced, given the old file's mode (and owner, where the process may;
  // a new file gets the mode a plain create would), and renamed over the
  // target, and the directory is synced. In place: flushed, synced (a regular
  // file) and closed. False when any step failed; the temporary file is then
  // removed and the target keeps its old content (in place it may be cut).
  bool finish();

 private:
  enum class Start { temporary, in_place, failed };
  Start start_temporary(const std::string& target);
  bool finish_temporary();
  bool finish_in_place();
  void discard_temporary();

  File out_;
  std::string target_;  // host path of the file replaced
  std::string temp_;    // host path of the temporary file; empty in place
  bool target_existed_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
};

}  // namespace zeph::platform
