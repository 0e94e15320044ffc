// DOS files and directories: trimmed directory paths, existence tests,
// directory creation level by level, file date and time, and copying a file
// with its date and time. Paths are DOS paths (see platform/path.h), mapped
// when a file is opened or looked at, so a path that begins with a kept home
// directory (every live SystemConfig keeps its own) keeps that part whole;
// the backslash tests made here look at bytes alone, so a 0x5C second byte
// of a double-byte character counts as a backslash.
// Results: the int16_t of dir_exists and file_exists is a predicate (1 or 0),
// every other one a status (0 on success, -1 on failure).
#pragma once

#include <cstdint>
#include <span>

#include "zeph/platform/export.h"
#include "zeph/platform/path.h"
#include "zeph/util/time_text.h"

namespace zeph {

// The longest path dir_exists and make_dir_path handle: it must still fit a
// DOS path buffer with "\NUL" behind it.
inline constexpr int kPathBufferSize = static_cast<int>(platform::kDosPathSize);
inline constexpr int kMaxDirPathLength = kPathBufferSize - 1 - 4;

// Copies `path` to `dest` and removes a trailing backslash unless the byte
// before it is ':' or there is none ("C:\BBS\" gives "C:\BBS"; "C:\" and "\"
// stay). The plain form needs room for the path and its zero byte; 0. The
// span form gives -1, with `dest` empty, when the result does not fit. A null
// path counts as the empty one.
ZEPH_API std::int16_t copy_dir_trimmed(char* dest, const char* path);
ZEPH_API [[nodiscard]] std::int16_t copy_dir_trimmed(std::span<char> dest, const char* path);

// 1 if the directory exists (its NUL device opens), else 0. One trailing
// backslash is ignored ("C:\" and "C:" both test "C:\NUL"); a path longer than
// kMaxDirPathLength after that gives 0.
ZEPH_API [[nodiscard]] std::int16_t dir_exists(const char* path);

// 1 if the path names a regular file (a symbolic link to one counts) that
// the process may read, or the NUL device of an existing directory; else 0,
// also for a FIFO, another device or a directory. Asked without opening
// anything, so it never blocks.
ZEPH_API [[nodiscard]] std::int16_t file_exists(const char* path);

// Makes sure the directory exists, creating every missing level: 0 on
// success, -1 when the last level cannot be created or the path (after one
// trailing backslash) is longer than kMaxDirPathLength.
ZEPH_API [[nodiscard]] std::int16_t make_dir_path(const char* path);

// Sets the file's date and time to `t` in local time, as DOS keeps them (see
// platform/file_time.h: 2-second steps, years 1980-2107); 0, or -1 (the file
// untouched) for a time a DOS date cannot hold (before 1980), or when the
// file cannot be opened for update or the time cannot be set. Only a regular
// file is dated: the null device (NUL) is left alone with 0, a FIFO or
// another device is refused (Cause::not_regular).
ZEPH_API [[nodiscard]] std::int16_t set_file_time(const char* path, TimeStamp t);

// Copies the source file to the destination in 8192-byte blocks and gives
// the copy the source's date and time, the nearest DOS date for a source
// dated outside 1980-2107; 0, also for a source such as a pipe or a /proc
// file that has no length to seek to. A regular destination (existing or
// not) is replaced whole: the copy goes to a temporary file beside it that is
// renamed into place only when every step succeeded (see
// platform/replace.h), so on failure the old destination is untouched. The
// NUL device, and a destination that cannot be replaced (several hard
// links, a directory that refuses new entries), is written in place: a
// regular one under its exclusive lock (so a run appending to it waits, or
// makes the copy wait), from its start, and cut to the copy's length only
// once the whole copy is down; a failure or a kill before that leaves every
// byte the copy did not reach as it was. -1 when a file cannot be opened (a
// destination the process may not write is refused, not replaced), the
// destination is the source file itself (by device and inode, whatever the
// names; nothing changes), the buffer cannot be had, a read of the source
// fails, a write falls short, the destination is neither a regular file nor
// the NUL device (a FIFO or another device is refused without blocking), or
// the copy cannot be flushed, cut, dated, synced or put in place (a
// destination that cannot take the date, another user's file that the copy
// would write in place, is refused before a byte of it changes), and when
// the destination is a link or file that another user planted in a shared
// sticky directory (see platform/replace.h).
// A new copy gets the source's permission bits without set-user-ID,
// set-group-ID or sticky, less the umask; an existing destination keeps its
// mode, owner, group and attributes. No file stays open.
ZEPH_API [[nodiscard]] std::int16_t copy_file(const char* dest, const char* source);

}  // namespace zeph
