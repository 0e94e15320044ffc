// Buffered file streams with the DOS open modes, on the host's files.
//
// Modes: "r" (text), "rb", "wb", "r+b", "rb+", "w+b". Reading in text mode
// drops every CR byte and ends the input at the first Ctrl-Z for good; binary
// modes pass every byte unchanged. A read error is never taken for the end:
// it ends the input in every mode and read_error() tells it apart, until the
// next positioning. Paths are DOS paths (see path.h); an operation that takes
// a MappedPath does the same on a path mapped before.
//
// A text stream reads its file in blocks of its own, each one read(2) that
// takes what a pipe or terminal has at that moment, and hands the bytes out
// from there; binary streams go through the C library's stream.
//
// No stream opened here ever lies on descriptor 0, 1 or 2, also when the
// program was started with a standard stream closed (its output would go into
// the file), and none is inherited by a program the process executes. So
// that no thread's open can be given one of them even for an instant, the
// library's first open fills each of 0, 1 and 2 that is closed with a
// placeholder on "/" (O_PATH, close-on-exec). What a host sees of that: a
// closed standard stream stays unusable (read and write fail, EBADF), but
// fstat and fcntl(F_GETFD) succeed on it, and the host's own later opens
// never return 0, 1 or 2. A standard descriptor the host closes after that
// is its own to fill; the library's opens still move theirs above 2.
//
// A write whose end would pass the process's file-size limit
// (RLIMIT_FSIZE) is refused with EFBIG before any byte of it is written, so
// the system neither cuts it short nor raises SIGXFSZ, whose disposition the
// library leaves alone (a host that never set it is not ended by it). A
// writable stream reads the limit when it is opened, and again at
// refresh_size_limit(); a limit the host lowers in between is not seen.
//
// Every operation that fails notes why as the thread's last failure
// (platform/failure.h): the step, the errno taken right at the failing call
// (an injected fault gives its own) or a cause of the suite's, and the host
// path. The File keeps no copy: a caller reads the thread's last failure.
//
// Threads: any thread may open, use, close and remove files while others do
// the same; one File, as any object, is used by one thread at a time. A lock
// belongs to the open file description, so it does not keep apart two
// threads that share one File: the member database adds a mutex of its own
// for that. The last failure and the injected faults are each thread's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "zeph/platform/export.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/path.h"

#if defined(ZEPH_TEST_HOOKS) && ZEPH_TEST_HOOKS
// The tests' fault injection, in the build tree only (never installed).
#include "platform/fault.h"
#endif

namespace zeph::platform {

enum class SeekFrom { start, end };
// The kinds of call that the build tree's fault injection counts.
enum class FileOp;

// What one fstat tells about an open file.
struct FileStatus {
  std::int64_t size = -1;
  std::uint64_t links = 0;   // 0 once no directory entry names the file
  bool regular = false;      // a regular file, not a device, FIFO or the like
  std::uint64_t device = 0;  // with the inode, which file it is
  std::uint64_t inode = 0;
};

class ZEPH_API File {
 public:
  File() = default;
  // A close that fails here has no one to tell: call close() to know.
  ~File() { (void)close(); }
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `dos_path` with a DOS mode; the result is closed when that fails
  // (unknown mode, missing file, missing directory, a directory).
  [[nodiscard]] static File open(const char* dos_path, const char* mode);
  // Opens an existing regular file for reading in binary mode ("rb"). Any
  // other kind of file (a FIFO, a device, a directory) is refused without
  // blocking, so a FIFO of that name cannot hang the open. Closed on failure.
  [[nodiscard]] static File open_regular(const char* dos_path);
  // The same for the host path `host`, taken as it is written: no DOS
  // mapping, so "c:x.dat" is the file named c:x.dat and a backslash is part
  // of a name. Closed on failure (the thread's last failure says why: EISDIR
  // for a directory, Cause::not_regular for a FIFO, a device or the like).
  [[nodiscard]] static File open_host_regular(const char* host);
  // Opens a file for update in binary mode; when no entry of that name
  // exists it is created in the same step with mode 0600 and its directory
  // is synced (a file system that cannot sync directories is no failure;
  // when the sync fails otherwise the new file is removed again). An
  // existing file is never truncated nor re-moded. Only a regular file is
  // opened: a FIFO, a device or a directory of that name is refused, without
  // blocking. Symbolic links are followed, in the last name as on the way
  // to it, except that in a sticky directory that users other than its
  // owner may write, a link, and an existing file, that belongs neither to
  // the process's user nor to the directory's owner is refused (walk.h);
  // the file is opened or created in the directory the walk reached. Closed
  // on failure.
  [[nodiscard]] static File open_or_create_private(const char* dos_path);
  [[nodiscard]] static File open_or_create_private(MappedPath path);

  [[nodiscard]] bool is_open() const { return stream_ != nullptr; }
  [[nodiscard]] explicit operator bool() const { return is_open(); }
  bool text_mode() const { return text_; }

  // Next byte 0-255, or -1 when there is none: at the end of the input or
  // after a read error (read_error() says which).
  [[nodiscard]] int get_byte() {
    // The common case of a text stream, inline: a plain byte of the block
    // (above Ctrl-Z, so neither a line end, which is counted, nor Ctrl-Z).
    if (next_ < filled_ && !faults_armed()) {
      const unsigned char c = text_block_[next_];
      if (c > kCtrlZ) {
        ++next_;
        count_reads(1);
        return c;
      }
    }
    return next_byte();
  }
  // What take_line_bytes moved: how many bytes it stored, and whether it
  // took the line feed that ends the line (returned in registers, which a
  // reader called for every line of a list finds cheaper than a flag in
  // memory).
  struct LineBytes {
    std::size_t stored = 0;
    bool line_feed = false;
  };
  // For line readers: moves the bytes that the text block already holds, up
  // to the next line feed, into `out`, as get_byte would hand them out (CRs
  // dropped), and stores at most `limit`; bytes of `out` behind the stored
  // ones, within `limit`, may be written too. Stops before a Ctrl-Z, at the
  // end of the block and when `limit` bytes are stored; a line feed met
  // first is taken, not stored, and sets `line_feed`. Whatever it leaves is
  // get_byte's, also every byte while a fault is armed.
  [[nodiscard]] LineBytes take_line_bytes(char* out, std::size_t limit);
  // Once a text stream has ended at a Ctrl-Z: reads on to the end of the
  // input and returns how many bytes followed the Ctrl-Z, none of which is
  // ever handed out (the stream stays ended; a second call gives the same
  // count). 0 when the input did not end at a Ctrl-Z; -1 when a read failed
  // on the way, which read_error() then tells as well.
  [[nodiscard]] std::int64_t count_past_ctrl_z();
  // What the line ends of a text stream were, over the bytes it handed out
  // since it was opened or last positioned (all 0 for a binary stream): the
  // LFs it handed out, the CRs it dropped that no LF followed (a CR LF is
  // the usual line end), and the line of the first of those (1-based: the
  // LFs handed out before that CR, plus one; 0 when there was none).
  // Whether an LF follows a CR is known once the byte behind it is read: a
  // CR before a Ctrl-Z or at the end of the input has none behind it.
  struct LineEnds {
    std::int64_t line_feeds = 0;
    std::int64_t lone_carriage_returns = 0;
    std::int64_t first_lone_cr_line = 0;
  };
  [[nodiscard]] const LineEnds& line_ends() const { return line_ends_; }
  // Reads up to `size` bytes; returns how many came. Fewer than asked means
  // the end of the input or a read error (read_error() says which).
  [[nodiscard]] std::size_t read(void* data, std::size_t size);
  // True once a read has failed since the stream was opened or last
  // positioned; every read then gives nothing.
  [[nodiscard]] bool read_error() const { return read_error_; }
  // Writes `size` bytes; returns how many were taken: none when their end
  // would pass the file-size limit (EFBIG).
  [[nodiscard]] std::size_t write(const void* data, std::size_t size);
  // Writes `size` bytes at byte `offset` in positioned writes, without a
  // separate positioning; the stream's position stays where it was. Returns
  // how many were taken: none when their end would pass the file-size limit
  // (EFBIG). Meant for unbuffered streams (set_unbuffered).
  [[nodiscard]] std::size_t write_at(const void* data, std::size_t size, std::int64_t offset);
  // Reads up to `size` bytes at byte `offset` in positioned reads, without
  // a separate positioning; the stream's position stays. Returns how many
  // came: fewer at the end of the file or on a read error. Meant for
  // unbuffered streams (set_unbuffered).
  [[nodiscard]] std::size_t read_at(void* data, std::size_t size, std::int64_t offset);
  // Cuts or extends the file to `length` bytes; false on failure (EFBIG when
  // it would grow the file past the file-size limit). Counts as a write for
  // fault injection.
  [[nodiscard]] bool truncate(std::int64_t length);
  // Positions the stream and clears the end and the read error; false on
  // failure.
  [[nodiscard]] bool seek(std::int64_t offset, SeekFrom from);
  // The position, or -1 on failure.
  [[nodiscard]] std::int64_t tell();
  // The file's length (buffered output included), or -1 on failure; counts
  // as a positioning for fault injection. Leaves the position alone.
  [[nodiscard]] std::int64_t size();
  // Length and link count from one fstat; false on failure. Counts as a
  // positioning for fault injection.
  [[nodiscard]] bool status(FileStatus& out);
  // True when `dos_path` names this very file (same device and inode).
  [[nodiscard]] bool is_named_by(const char* dos_path) const;
  [[nodiscard]] bool is_named_by(MappedPath path) const;
  // Advisory locks on the whole file, held by this open file (flock): shared
  // ones exclude only an exclusive one, across processes and open files
  // alike, and any open file may hold either kind. The lock calls block
  // until the lock is held; each is false on failure. Every program of the
  // suite must lock through these, as other lock kinds do not exclude them.
  [[nodiscard]] bool lock_shared();
  [[nodiscard]] bool lock_exclusive();
  [[nodiscard]] bool unlock();
  // A shared lock taken only if no exclusive one is held: it never waits.
  // False on failure, with EWOULDBLOCK as the cause when the lock is held.
  [[nodiscard]] bool try_lock_shared();
  // Turns the stream's own buffering off, for streams that move only whole
  // records: each transfer is then exactly one system call, with no
  // read-ahead around a positioning. Call it before the first transfer.
  [[nodiscard]] bool set_unbuffered();
  // Hands buffered output to the system; false on failure.
  [[nodiscard]] bool flush();
  // Flushes, then forces data and length to disk; false if either failed.
  [[nodiscard]] bool commit();
  // Closes the stream; false if the final flush or close failed.
  [[nodiscard]] bool close();
  // The host descriptor, or -1 when closed.
  [[nodiscard]] int descriptor() const;
  // Reads the process's file-size limit again, for a host that may have
  // changed it since the stream was opened (a stream opened for writing
  // reads it at its open): writes and cuts of a regular file whose end
  // would pass it fail with EFBIG, nothing of them written. Two system
  // calls; none when closed.
  void refresh_size_limit();

  // The host path the file was opened on ("" when none was given).
  [[nodiscard]] const std::string& path() const { return host_; }
  // Notes a failure of `step` on this file that the caller found (a file
  // deleted under its writer, one too short; with Cause::system, the errno
  // `error`) as the thread's last failure, as its own operations do.
  void note_cause(Step step, Cause cause, int error = 0);

 private:
  friend class FileReplacement;
  friend class FileSwap;
  static constexpr unsigned char kCarriageReturn = 0x0D;
  static constexpr unsigned char kCtrlZ = 0x1A;
  static constexpr std::size_t kTextBlockSize = 64 * 1024;

#if defined(ZEPH_TEST_HOOKS) && ZEPH_TEST_HOOKS
  static bool faults_armed() {
    return fault_detail::armed != 0;
  }
  static void count_reads(long n) {
    fault_detail::calls[static_cast<int>(FileOp::read)] += n;
  }
  static std::size_t text_block_size() {
    const std::size_t chosen = fault_detail::text_block_size;
    return chosen != 0 && chosen < kTextBlockSize ? chosen : kTextBlockSize;
  }
#else
  // Without the tests' fault injection the inline byte path counts nothing.
  static constexpr bool faults_armed() {
    return false;
  }
  static constexpr void count_reads(long) {}
  static constexpr std::size_t text_block_size() {
    return kTextBlockSize;
  }
#endif

  File(std::FILE* stream, bool text, std::string host)
      : stream_(stream), text_(text), host_(std::move(host)) {}
  // A binary stream with `mode` on the open descriptor `fd` of the file at
  // `host`; when none can be made, `fd` is closed and so is the result.
  static File adopt(int fd, const char* mode, std::string host);
  // The closed result of an open of `host` that failed with `error` (or
  // `cause`, when it is not Cause::system).
  static File failed_open(std::string host, int error, Cause cause = Cause::system);
  static File failed_open(std::string host, const Failure& why);

  // Notes a failure of `step` on this file; false, for the caller to return.
  bool fail(Step step, int error);
  bool fail(Step step, Cause cause, int error = 0);
  // What a transfer at `offset` (or a cut to that length) needs first: an
  // open stream, an offset of 0 or more, no fault of `op` armed, and the
  // stream's buffered output handed on; false after noting the failure.
  bool ready_at(Step step, FileOp op, std::int64_t offset);

  // get_byte beyond the inline case.
  int next_byte();
  // take_line_bytes beyond the usual line of whole words.
  LineBytes take_line_bytes_one_by_one(char* out, std::size_t limit);
  int next_text_byte();
  // Reads the next block of a text stream; false at the end or on an error
  // (the stream has then ended).
  bool fill_text_block();
  // Looks at the byte behind a CR dropped at `at` of the text block, for a
  // CR that no LF follows; the next block decides for one that ends the
  // block (fill_text_block).
  void look_behind_carriage_return(std::size_t at);
  // Counts a CR that no LF follows, and keeps the line of the first.
  void note_lone_carriage_return();
  // Marks the end of the input, for good until the next positioning.
  int end_input();
  // Marks a failed read: the input has ended, and not at its end.
  int fail_read();
  // Hands the C stream's buffered output to the system; nothing to do, and
  // no call, for an unbuffered stream.
  bool flush_stream();
  // Whether `count` bytes from byte `start` (a write; a cut's length with
  // none) may be written under the file-size limit; false after noting EFBIG.
  bool fits_size_limit(std::int64_t start, std::uint64_t count);

  static constexpr std::int64_t kNoSizeLimit = INT64_MAX;

  std::FILE* stream_ = nullptr;
  bool text_ = false;
  // A text stream's block: bytes next_ to filled_ are still to be handed out.
  std::vector<unsigned char> text_block_;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool unbuffered_ = false;  // set_unbuffered: the C stream holds no bytes of its own
  bool ended_ = false;       // Ctrl-Z or end of input met in text mode, or a read error
  bool read_error_ = false;  // a read failed
  // Bytes known to follow the Ctrl-Z that ended a text stream (-1: none
  // ended it), and whether the rest of the input has been counted in.
  std::int64_t past_ctrl_z_ = -1;
  bool past_ctrl_z_counted_ = false;
  LineEnds line_ends_;
  // The last byte handed on from the block was a dropped CR, and whether an
  // LF follows it is the next block's first byte.
  bool carriage_return_ends_block_ = false;
  std::string host_;
  // The file-size limit read at the open or the last refresh_size_limit.
  std::int64_t size_limit_ = kNoSizeLimit;
};

// Removes a file, and nothing else (never a directory). False on failure.
ZEPH_API [[nodiscard]] bool remove_file(const char* dos_path);
// Removes a regular file while holding its exclusive lock, so that no writer
// is between finding its length and committing; one that cannot be opened
// for the lock (EACCES, EMFILE, ...) stays. Any other entry of that name
// (never a directory) is removed without being opened. False on failure.
ZEPH_API [[nodiscard]] bool remove_file_locked(const char* dos_path);
// What remove_file_locked would meet, short of the removal: the entry's
// look, and for a regular file its open and exclusive lock (waiting for a
// holder), given up at once. True when it would remove the entry as far as
// those go; the directory's rights are access_check.h's may_remove_entry.
ZEPH_API [[nodiscard]] bool may_remove_file_locked(const char* dos_path);
// True when remove_file_locked would try to remove that entry: it exists and
// can be looked at, and is no directory. Never opens it.
ZEPH_API [[nodiscard]] bool entry_removable(const char* dos_path);
// True when a directory entry of that name exists, of whatever kind, and
// when that cannot be found out (the look fails for another reason than a
// missing entry); never opens it.
ZEPH_API [[nodiscard]] bool entry_exists(const char* dos_path);
// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file opened later can take the place of a standard stream and a
// program's output to a closed one goes nowhere instead of failing. A
// placeholder an earlier open of the library put there is replaced the same
// way. For a program's start-up, before any other thread runs; false when
// one could not be filled.
ZEPH_API [[nodiscard]] bool fill_standard_descriptors();
// Makes a write past the process's file-size limit fail with EFBIG instead
// of ending the process by its signal, so that a failed append is cut back
// and reported like any other failed write. For a program's start-up: it
// changes how the whole process takes that signal. False on failure.
ZEPH_API [[nodiscard]] bool fail_writes_past_file_size_limit();
// Creates one directory level. False on failure.
ZEPH_API [[nodiscard]] bool make_directory(const char* dos_path);

}  // namespace zeph::platform
