#include "zeph/member/member_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "member/member_database.h"
#include "platform/forks.h"
#include "zeph/config/system_config.h"
#include "zeph/format_constants.h"
#include "zeph/member/scramble.h"
#include "zeph/platform/clock.h"
#include "zeph/text/bounded_length.h"
#include "zeph/text/copy_fixed.h"

namespace zeph {
namespace {

constexpr std::size_t kMaskedBytes = 1024;
constexpr std::size_t kIdWidth = sizeof(MemberDatabase::id_prefix) - 1;

// Set once the database is torn down at exit. A Member that outlives it (a
// heap Member freed by a later exit hook) must then not touch it; a plain bool
// is trivially destructible, so reading it is safe at any point of exit.
// Written and read under the database mutex, like every field of the
// database.
bool database_destroyed = false;

// Every public operation holds the database mutex from its first look at the
// database to its last, so the threads of one process, which share the
// stream's open file description and so its flock, exclude each other as
// processes do. The mutex is taken before any other of the library's
// (platform/forks.h), and never twice: what one operation does of another
// goes through the helpers below, which expect it held.
constexpr platform::LibraryMutex kDatabaseMutex = platform::LibraryMutex::database;

// Notes a failure that names a record number.
void note_record_failure(platform::Step step, platform::Cause cause, const std::string& path,
                         std::int64_t number) {
  platform::Failure failure{cause, 0, path, step, number, true};
  platform::note_failure(failure);
}

std::int64_t record_offset(std::int32_t n) {
  return static_cast<std::int64_t>(n) * kRecordBytes;
}

// Whether `path` fits the database path whole; a null path counts as empty.
bool path_fits(const char* path) {
  constexpr auto kMax = static_cast<std::size_t>(BoundedString::kMaxLength);
  return bounded_length(path, kMax + 1) <= kMax;
}

void apply_record0_settings(MemberRecord& record, const SystemConfig* config) {
  record.level.set(7);
  std::fill_n(record.access_sets[0], kAccessSetBytes, std::uint8_t{0xFF});
  std::fill_n(record.access_sets[2], kAccessSetBytes, std::uint8_t{0xFF});
  record.scramble_word_copy.set(ScrambleWord);
  if (config != nullptr) set_second_password(record, config->image.record0_second_password);
}

// The record mask: bytes 0-1023 of `from`, each XORed with the mask, into
// `to`; the two may be the same.
void mask_first_half(std::uint8_t* to, const std::uint8_t* from) {
  for (std::size_t i = 0; i < kMaskedBytes; ++i) {
    to[i] = static_cast<std::uint8_t>(from[i] ^ format::kRecordMask);
  }
}

// Writes the record at its record_no, masked when `encoded` is set, and
// commits it when asked; the caller holds the exclusive lock.
bool write_locked(platform::File& stream, const MemberRecord& record, bool commit) {
  const std::int64_t offset = record_offset(record.record_no.get());
  const auto* plain = reinterpret_cast<const std::uint8_t*>(&record);
  std::size_t put;
  if (record.encoded != 0) {
    // The whole image in one buffer, the first half masked: one plain
    // positioned write of one piece costs the system less than a gathered
    // write of two, and copying the second half costs less than that.
    std::uint8_t image[sizeof record];
    mask_first_half(image, plain);
    std::memcpy(image + kMaskedBytes, plain + kMaskedBytes, sizeof record - kMaskedBytes);
    put = stream.write_at(image, sizeof image, offset);
  } else {
    put = stream.write_at(plain, sizeof record, offset);
  }
  if (put != sizeof record) return false;
  // A commit that did not reach the disk is a failed write, not a success.
  return !commit || commit_file(stream);
}

// What a record write goes over: the bytes that lay at the record's place
// and the file's length before it.
struct Overwritten {
  std::uint8_t bytes[kRecordBytes];
  std::size_t kept = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// Reads what a write of a record at `offset` goes over in a file of
// `length` bytes; false when that cannot be read. The caller holds the
// exclusive lock.
bool keep_overwritten(platform::File& stream, std::int64_t offset, std::int64_t length,
                      Overwritten& old) {
  old.offset = offset;
  old.length = length;
  old.kept =
      offset < length ? static_cast<std::size_t>(std::min(kRecordBytes, length - offset)) : 0;
  return old.kept == 0 || stream.read_at(old.bytes, old.kept, offset) == old.kept;
}

// Puts back what a failed write went over, so that -1 means not stored: the
// old bytes, and the old length where the write reached beyond it; synced
// when the write was to be.
void put_back(platform::File& stream, const Overwritten& old, bool commit) {
  const bool restored =
      old.kept == 0 || stream.write_at(old.bytes, old.kept, old.offset) == old.kept;
  const bool cut = old.offset + kRecordBytes <= old.length || stream.truncate(old.length);
  // The write has failed already; a repair that cannot be synced is still
  // the best that can be left.
  if (restored && cut && commit) (void)stream.commit();
}

// Whether the file the path leads to (`status`, taken under the lock) is
// not the one records must be kept out of; notes why when it is.
bool outside_guarded_file(MemberDatabase& db, const platform::FileStatus& status) {
  if (!db.guarded || status.device != db.guarded_device || status.inode != db.guarded_inode) {
    return true;
  }
  platform::note_failure(platform::Step::write, platform::Cause::is_input, db.shared_stream.path());
  return false;
}

// Numbers the record as the next one of the file and writes it; the caller
// holds the exclusive lock, so no other writer can take the same number.
// The one status call under the lock tells both that the path still names
// this file (a record written into a file deleted, renamed away or replaced
// would be lost) and its length. Only a partial trailing record, which the
// record goes over, costs a read.
bool append_locked(MemberDatabase& db, MemberRecord& record, const SystemConfig* config) {
  platform::FileStatus status;
  if (!db.shared_name.status(status) || !outside_guarded_file(db, status)) return false;
  const std::int64_t n = status.size / kRecordBytes;
  if (n > std::numeric_limits<std::int32_t>::max()) {
    platform::note_system_failure(platform::Step::write, EFBIG, db.shared_stream.path());
    return false;
  }
  Overwritten old;
  if (!keep_overwritten(db.shared_stream, record_offset(static_cast<std::int32_t>(n)), status.size,
                        old)) {
    return false;
  }
  record.record_no.set(static_cast<std::int32_t>(n));
  record.encoded = 1;
  if (n == 0) apply_record0_settings(record, config);
  if (write_locked(db.shared_stream, record, true)) return true;
  put_back(db.shared_stream, old, true);
  return false;
}

// Writes the record at its record_no into the file the path still names;
// the caller holds the exclusive lock. A failed or short write puts the old
// bytes back, read under the same lock.
bool update_locked(MemberDatabase& db, const MemberRecord& record, bool commit) {
  platform::FileStatus status;
  Overwritten old;
  if (!db.shared_name.status(status) || !outside_guarded_file(db, status) ||
      !keep_overwritten(db.shared_stream, record_offset(record.record_no.get()), status.size,
                        old)) {
    return false;
  }
  if (write_locked(db.shared_stream, record, commit)) return true;
  put_back(db.shared_stream, old, commit);
  return false;
}

// The exclusive lock for a change: taken, unless the stream still holds the
// one it was put in place with (recreate_database), which this change uses
// and then gives up with the usual unlock.
bool lock_for_change(MemberDatabase& db) {
  return db.fresh_lock || db.shared_stream.lock_exclusive();
}
// A file put in place by recreate_database stays locked until a record is
// stored in it: abandon_recreated_database may still have to put the old
// one back. Once one is stored, the old file goes.
bool unlock_after_change(MemberDatabase& db, bool stored) {
  if (db.fresh_lock && !stored) return true;
  const bool replaced = db.fresh_lock;
  db.fresh_lock = false;
  const bool unlocked = db.shared_stream.unlock();
  if (replaced) db.swap.settle();
  return unlocked;
}

// Reads record n under a shared lock, so that half of an append never shows,
// from the file the path still names. While the stream holds its exclusive
// lock from recreate_database, that one serves instead.
bool read_locked(MemberDatabase& db, std::int32_t n, MemberRecord& image) {
  platform::File& stream = db.shared_stream;
  if (!db.fresh_lock && !stream.lock_shared()) return false;
  platform::FileStatus status;
  bool got = db.shared_name.status(status);
  if (got && stream.read_at(&image, sizeof image, record_offset(n)) != sizeof image) {
    // A read error is noted already; otherwise the file ends before the slot does.
    note_record_failure(platform::Step::read, platform::Cause::no_record, stream.path(), n);
    got = false;
  }
  return (db.fresh_lock || stream.unlock()) && got;
}

// In a process forked since the stream was opened, the stream's open file
// description is the parent's, and so are its locks: the file is opened
// again, through the path, as long as that still leads to it.
bool stream_of_this_process(MemberDatabase& db) {
  if (db.stream_generation == platform::process_generation()) return true;
  if (!db.shared_name.reopen(db.shared_stream)) return false;
  db.stream_generation = platform::process_generation();
  // A lock the parent holds is no lock of this description.
  db.fresh_lock = false;
  return true;
}

void attach_locked(Member& member);
void make_member_id_locked(char (&member_id)[9], std::int32_t n);

// The shared stream for a record operation of `member`, attaching it first;
// null when the Member is detached or the database is gone (an exit hook
// after its teardown), so that nothing touches a destroyed object, and when
// a forked process cannot have a description of its own.
platform::File* record_stream(Member& member) {
  attach_locked(member);
  // attach_locked noted why it left the Member detached.
  if (database_destroyed || member.attached == 0) return nullptr;
  MemberDatabase& db = member_database();
  return stream_of_this_process(db) ? &db.shared_stream : nullptr;
}

// Makes `stream` the shared stream, with the name it was opened under and
// the process it belongs to; false, nothing changed, when it is closed,
// forks could not be watched or its buffering cannot be turned off.
bool take_stream(MemberDatabase& db, platform::File stream, platform::MappedPath path) {
  platform::FileName name;
  if (!stream) return false;
  // watch_forks leaves its registration's error in errno, bind its fstat's.
  if (!platform::watch_forks() || !name.bind(path, stream)) {
    platform::note_system_failure(platform::Step::open, errno, stream.path());
    return false;
  }
  // Records move whole, so the stream's own buffer would only add a
  // read-ahead around every positioning.
  if (!stream.set_unbuffered()) return false;
  db.shared_stream = std::move(stream);
  db.shared_name = std::move(name);
  db.stream_generation = platform::process_generation();
  db.fresh_lock = false;
  return true;
}

// Where the database was configured, as mapped then.
platform::MappedPath database_path(const MemberDatabase& db) {
  return platform::MappedPath{db.db_host.c_str()};
}

std::int32_t whole_records(std::int64_t length) {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(length / kRecordBytes, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

MemberDatabase::~MemberDatabase() {
  // A thread still inside an operation finishes it first; every later one
  // finds the database gone.
  const platform::LibraryLock lock(kDatabaseMutex);
  database_destroyed = true;
}

MemberDatabase& member_database() {
  static MemberDatabase database;
  return database;
}

void configure(const char* path, const char* id_prefix, const char* no_record_id,
               const char* record0_id) {
  const platform::LibraryLock lock(kDatabaseMutex);
  if (database_destroyed) return;
  MemberDatabase& db = member_database();
  copy_fixed(db.id_prefix, id_prefix);
  copy_fixed(db.no_record_id, no_record_id);
  copy_fixed(db.record0_id, record0_id);
  db.db_path.assign("");
  db.db_host.clear();
  db.configured = 0;
  // A cut path would name another file: refused, the database stays
  // unconfigured and no file is ever opened under it.
  if (!path_fits(path)) return;
  // Mapped here, once: what the path names must not change with the kept
  // directories that come and go after it was configured.
  try {
    db.db_host = platform::host_path(path);
  } catch (const std::bad_alloc&) {
    return;
  }
  db.db_path.assign(path);
  db.configured = 1;
}

const char* configured_host_path() {
  const platform::LibraryLock lock(kDatabaseMutex);
  if (database_destroyed) return "";
  return member_database().db_host.c_str();
}

namespace {

// Notes that the database is gone, or not configured, and gives false; true
// when it is configured.
bool configured_database() {
  if (database_destroyed) {
    platform::note_failure(platform::Step::open, platform::Cause::torn_down, "");
    return false;
  }
  if (member_database().configured != 0) return true;
  platform::note_failure(platform::Step::open, platform::Cause::not_configured, "");
  return false;
}

void attach_locked(Member& member) {
  if (member.attached != 0 && !database_destroyed) return;
  if (!configured_database()) return;
  MemberDatabase& db = member_database();
  if (db.open_count == std::numeric_limits<std::int16_t>::max()) {
    platform::note_system_failure(platform::Step::open, EMFILE, db.db_host);
    return;
  }
  // Never truncates: an existing database that merely failed to open must
  // not be emptied, whatever appears between looking and creating.
  if (db.open_count == 0 &&
      !take_stream(db, platform::File::open_or_create_private(database_path(db)),
                   database_path(db))) {
    return;
  }
  if (!db.shared_stream) return;
  // The host may have changed its file-size limit since the stream opened.
  if (db.open_count != 0) db.shared_stream.refresh_size_limit();
  ++db.open_count;
  member.attached = 1;
}

}  // namespace

void attach(Member& member) {
  const platform::FailureScope scope;
  const platform::LibraryLock lock(kDatabaseMutex);
  attach_locked(member);
}

void detach(Member& member) {
  const platform::LibraryLock lock(kDatabaseMutex);
  if (member.attached == 0) return;
  member.attached = 0;
  if (database_destroyed) return;
  MemberDatabase& db = member_database();
  if (db.open_count > 0 && --db.open_count == 0) {
    // Every change was committed when it was made; the close has no one to
    // tell, and leaves the thread's last failure as the caller's last
    // operation left it.
    const platform::Failure kept = platform::last_failure();
    (void)db.shared_stream.close();
    platform::clear_last_failure();
    platform::note_failure(kept);
    db.shared_name.clear();
    db.fresh_lock = false;
  }
}

std::int16_t check_database_recreation() {
  const platform::FailureScope scope;
  const platform::LibraryLock lock(kDatabaseMutex);
  if (!configured_database()) return -1;
  MemberDatabase& db = member_database();
  return db.swap.check(database_path(db)) ? 0 : -1;
}

std::int16_t recreate_database(Member& member) {
  const platform::FailureScope scope;
  const platform::LibraryLock lock(kDatabaseMutex);
  if (!configured_database()) return -1;
  MemberDatabase& db = member_database();
  if (db.open_count != 0 || member.attached != 0) {
    platform::note_failure(platform::Step::open, platform::Cause::in_use, db.db_host);
    return -1;
  }
  if (!take_stream(db, db.swap.swap(), database_path(db))) {
    (void)db.swap.put_back();
    return -1;
  }
  db.fresh_lock = true;
  db.open_count = 1;
  member.attached = 1;
  return 0;
}

std::int16_t abandon_recreated_database() {
  const platform::FailureScope scope;
  const platform::LibraryLock lock(kDatabaseMutex);
  if (database_destroyed) return 0;
  MemberDatabase& db = member_database();
  // In a forked process the lock is the parent's, not this one's to give up.
  if (!db.fresh_lock || db.stream_generation != platform::process_generation()) return 0;
  // Nothing was stored: the old file takes its place again. Should that
  // fail, it stays under its name beside the new one, which the cause names.
  const bool back = db.swap.put_back();
  db.fresh_lock = false;
  // Nothing was stored, so a failed unlock loses nothing; closing the stream
  // gives the lock up in any case.
  (void)db.shared_stream.unlock();
  return back ? 0 : -1;
}

void keep_records_out_of(platform::File& file) {
  const platform::LibraryLock lock(kDatabaseMutex);
  if (database_destroyed) return;
  MemberDatabase& db = member_database();
  platform::FileStatus status;
  db.guarded = file && file.status(status);
  db.guarded_device = status.device;
  db.guarded_inode = status.inode;
}

std::int16_t read_record(Member& member, std::int32_t n, std::int16_t roll_over) {
  const platform::FailureScope scope;
  const platform::LibraryLock lock(kDatabaseMutex);
  if (record_stream(member) == nullptr) {
    // A forked process whose path leads elsewhere reads nothing stale.
    if (member.attached != 0 && !database_destroyed) reset(member, nullptr);
    return -1;
  }
  MemberRecord image;
  if (!read_locked(member_database(), n, image)) {
    reset(member, nullptr);
    return -1;
  }
  if (image.encoded != 0) mask_record(image);
  // A slot that names another number is a hole or a damaged record: taking
  // it would let a later write_record put it over that other record.
  if (image.record_no.get() != n) {
    note_record_failure(platform::Step::read, platform::Cause::slot_mismatch,
                        member_database().shared_stream.path(), image.record_no.get());
    reset(member, nullptr);
    return -1;
  }
  member.record = image;
  make_member_id_locked(member.member_id, n);
  if (roll_over == 1) roll_over_stats(member.record, platform::current_time());
  return 0;
}

std::int16_t write_record(Member& member, std::int16_t commit) {
  const platform::FailureScope scope;
  const platform::LibraryLock lock(kDatabaseMutex);
  if (member.record.record_no.get() < 0) {
    const bool destroyed = database_destroyed;
    platform::note_system_failure(platform::Step::write, EINVAL,
                                  destroyed ? "" : member_database().db_host);
    return -1;
  }
  if (record_stream(member) == nullptr) return -1;
  MemberDatabase& db = member_database();
  if (!lock_for_change(db)) return -1;
  const bool written = update_locked(db, member.record, commit != 0);
  return unlock_after_change(db, written) && written ? 0 : -1;
}

std::int16_t append_record(Member& member, const SystemConfig* config) {
  const platform::FailureScope scope;
  const platform::LibraryLock lock(kDatabaseMutex);
  if (record_stream(member) == nullptr) return -1;
  MemberDatabase& db = member_database();
  if (!lock_for_change(db)) return -1;
  const bool appended = append_locked(db, member.record, config);
  return unlock_after_change(db, appended) && appended ? 0 : -1;
}

std::int32_t count_records(Member& member) {
  const platform::FailureScope scope;
  const platform::LibraryLock lock(kDatabaseMutex);
  platform::File* stream = record_stream(member);
  if (stream == nullptr) return 0;
  // Under a shared lock, as a read: an append on its way is counted whole or
  // not at all, and only while the path still leads to the file.
  MemberDatabase& db = member_database();
  if (!db.fresh_lock && !stream->lock_shared()) return 0;
  platform::FileStatus status;
  const bool named = db.shared_name.status(status);
  const bool unlocked = db.fresh_lock || stream->unlock();
  return named && unlocked ? whole_records(status.size) : 0;
}

bool database_in_place() {
  const platform::FailureScope scope;
  const platform::LibraryLock lock(kDatabaseMutex);
  if (database_destroyed) return true;
  MemberDatabase& db = member_database();
  if (!db.shared_stream) return true;
  if (db.shared_stream.is_named_by(database_path(db))) return true;
  platform::note_failure(platform::Step::look, platform::Cause::deleted, db.shared_stream.path());
  return false;
}

bool records_in_place(const MemberRecord& last, std::int32_t count) {
  const platform::FailureScope scope;
  if (count == 0) return true;
  if (!database_in_place()) return false;
  Member reader;  // detached after the lock below is given up
  const platform::LibraryLock lock(kDatabaseMutex);
  if (record_stream(reader) == nullptr) return false;
  // Read as the record it was written: a slot that lost it, whatever it
  // holds now, is a record changed, and a file cut before it holds none.
  MemberRecord image;
  if (!read_locked(member_database(), last.record_no.get(), image)) return false;
  if (image.encoded != 0) mask_record(image);
  if (std::memcmp(&image, &last, sizeof last) == 0) return true;
  platform::note_failure(platform::Step::read, platform::Cause::record_changed,
                         member_database().shared_stream.path());
  return false;
}

void mask_record(MemberRecord& record) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
  mask_first_half(bytes, bytes);
}

bool commit_file(platform::File& file) {
  return file.commit();
}

namespace {

void make_member_id_locked(char (&member_id)[9], std::int32_t n) {
  const MemberDatabase& db = member_database();
  if (n == 0) {
    copy_fixed(member_id, db.record0_id);
    return;
  }
  const std::string_view prefix = field_view(db.id_prefix, kIdWidth);
  const int digits = static_cast<int>(kIdWidth - prefix.size());
  // Prefix (8) + sign and ten digits + zero byte fit with room to spare.
  char text[32];
  std::snprintf(text, sizeof text, "%.*s%0*ld", static_cast<int>(prefix.size()), prefix.data(),
                digits, static_cast<long>(n));
  copy_fixed(member_id, text);
}

}  // namespace

void make_member_id(char (&member_id)[9], std::int32_t n) {
  const platform::LibraryLock lock(kDatabaseMutex);
  make_member_id_locked(member_id, n);
}

void roll_over_stats(MemberRecord& record, TimeStamp now) {
  const TimeStamp last = record.last_access_at.get();
  const std::int32_t last_month = 12 * local_year(last) + local_month(last);
  const std::int32_t this_month = 12 * local_year(now) + local_month(now);
  if (last_month + 1 == this_month) {
    record.stats_last_month = record.stats_this_month;
    clear_stats(record.stats_this_month);
  } else if (last_month + 1 < this_month) {
    clear_stats(record.stats_last_month);
    clear_stats(record.stats_this_month);
  }
}

}  // namespace zeph
