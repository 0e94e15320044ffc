// How the streams open host files: never on a standard descriptor. (Which
// links and files a written path may go through is walk.h's.) For the
// platform layer's own use.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "zeph/platform/failure.h"

namespace zeph::platform {

// Makes sure that none of the descriptors 0, 1 and 2 is free, so that no open
// of any thread can be given one of them: each that is closed gets a
// placeholder on "/" (O_PATH, close-on-exec), which can be neither read nor
// written but answers fstat and F_GETFD. Done at the first open of the
// library (every open below calls it; it costs a load once done), and again
// at a later open when it could not be done for want of descriptors. Keeps
// errno.
void hold_standard_descriptors();
// True when the standard descriptor `fd` still holds a placeholder that
// hold_standard_descriptors put there (not something the host opened on that
// number since).
[[nodiscard]] bool is_standard_placeholder(int fd);
// Forgets that `fd` holds a placeholder, once something else was put there.
void forget_standard_placeholder(int fd);

// Moves `fd` to a descriptor of 3 or more with close-on-exec set, so that a
// file opened while a standard stream is closed never takes its place (a
// program's output would go into it). Returns the descriptor; -1, with `fd`
// closed, when no other one is free.
[[nodiscard]] int above_standard_descriptors(int fd);

// open(2) with close-on-exec, after hold_standard_descriptors, the result
// moved above the standard descriptors (should the host have closed one
// since). -1 with errno on failure; a file it created with O_CREAT and
// O_EXCL but cannot move up is removed again. Every descriptor the library
// opens comes from here.
[[nodiscard]] int open_host_file(const char* host, int flags, mode_t mode = 0);
// The same through openat(2): `name` in the directory `dir_fd`.
[[nodiscard]] int open_host_file_at(int dir_fd, const char* name, int flags, mode_t mode = 0);

// The one rule for which entry an open of a data file accepts, and the one
// cause of each refusal: a directory is EISDIR, any other entry that is no
// regular file (a FIFO, a device, a socket) Cause::not_regular, and a regular
// file that the walk does not trust (`trusted` false: another user's, in a
// shared sticky directory, walk.h) Cause::planted_file. Every open, create,
// replacement and exchange of a data file judges what it opened or looked at
// here, and so do the dry run's looks (access_check.h). Empty when accepted;
// the caller adds the step and the path.
[[nodiscard]] Failure entry_refusal(const struct stat& entry, bool trusted = true);

// True when two looks are at one file: the same device and inode.
[[nodiscard]] bool same_file(const struct stat& a, const struct stat& b);

// flock(fd, operation) (LOCK_SH, LOCK_EX, LOCK_UN), again after a signal,
// with the lock and unlock faults of fault.h counted; 0, or the errno.
[[nodiscard]] int lock_descriptor(int fd, int operation);

}  // namespace zeph::platform
