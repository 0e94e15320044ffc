// The member file ID.DAT: the process-wide database (where ID.DAT lies, the
// ID texts, the one stream on the file that every attached Member shares),
// and the file operations of a Member. The database itself is the library's
// own; what a program may ask of it is below.
//
// ID.DAT is a headerless run of 2048-byte MemberRecord images; record n lies
// at byte n * 2048. A record whose `encoded` byte is set is stored with bytes
// 0-1023 XORed with the record mask. The int16_t results below are statuses,
// 0 on success and -1 on failure.
//
// What a program of the suite may rely on, however many of them share the
// file:
// - Locks. Every read, write and append holds an advisory whole-file lock
//   (flock) for its transfer: shared for a read, exclusive from finding the
//   length through the commit. No two appends take the same number, and no
//   read sees half a record. Other programs must lock through
//   platform::File too, as other lock kinds do not exclude these.
// - Threads. Every function below may be called from any thread, each
//   thread with Members of its own (one Member, as any object, is used by one
//   thread at a time). A mutex of the process keeps each operation whole,
//   from the lock through the commit and the unlock, and so attach, detach
//   and configure: threads exclude each other as processes do, no two
//   appends take one number, and -1 still means not stored.
// - Forks. A process forked through fork() after the stream was opened
//   (without exec, as a host forks a worker per connection) opens the file
//   again through the path at its first record operation, before it locks,
//   so that its locks exclude its parent's; a fork handler tells it, at no
//   cost per record. fork() waits for an operation under way in another
//   thread, so the child never starts with the mutex held. Attachments stay
//   as they were. Where the path no longer leads to the file by then, the
//   operation fails as below, in that process only. A child made without
//   the fork handlers (_Fork(), a raw clone) is not told: it shares its
//   parent's stream and locks, so its appends and the parent's may take one
//   number, and it may wait for ever on a mutex that another thread of the
//   parent held at that moment.
// - The path names the file. Under the lock, each read, write and append
//   checks that the configured path still leads to the open file (device
//   and inode): a file deleted, renamed away or replaced before that check
//   is never written, and never read, so a host checking logins cannot go
//   on with removed members. A replacement after the check, while the record
//   goes down, is not seen by that operation: the record lands in the file
//   that was replaced, and database_in_place() (or the next operation) is
//   what tells. Such operations fail for as long as the path leads
//   elsewhere; once every Member has detached, the next attach opens the
//   file the path then names. A host that keeps a Member attached for a
//   long time must detach them all to follow a replaced database.
// - -1 means not stored. A failed append is cut back, under its lock, to the
//   length the file had and that is synced; a failed write_record puts back
//   the bytes it went over. Only when that repair fails too may the record
//   (or part of it) remain; and an unlock that fails after a stored record
//   gives -1 as well, as the lock may then still be held.
// None of this costs a system call of its own per record: an append is the
// lock, one stat of the path (identity and length at once), the positioned
// write, the sync and the unlock; a read the lock, the stat, the positioned
// read and the unlock; a write_record also reads the bytes it goes over. The
// mutex, uncontended, makes no system call.
#pragma once

#include <cstdint>
#include <string>

#include "zeph/member/member_record.h"
#include "zeph/platform/export.h"
#include "zeph/platform/file.h"
#include "zeph/util/time_text.h"

namespace zeph {

class SystemConfig;

inline constexpr std::int64_t kRecordBytes = 2048;
// The member file's name, in the home directory (and where rosterin -c
// deletes one, in the current directory).
inline constexpr char kDatabaseName[] = "ID.DAT";

// Stores the path of ID.DAT and the three ID texts (cut at 8) and marks the
// database configured. The path is mapped to the host's here, once, with the
// directories kept at this moment (platform/path.h): later attaches open what
// it named then, whichever SystemConfig lives or has gone since. A path
// longer than 255 bytes is refused, and so is one that cannot be mapped for
// want of memory: the database is then unconfigured, so attaches fail. Opens
// nothing: a stream already open stays on its file until the last Member
// detaches.
ZEPH_API void configure(const char* path, const char* id_prefix, const char* no_record_id,
                        const char* record0_id);

// The host path the configured path mapped to, which every open of the
// database uses; "" while unconfigured. Valid until the next configure.
ZEPH_API [[nodiscard]] const char* configured_host_path();

// Takes a reference on the shared stream, opening ID.DAT for update for the
// first one (creating it with mode 0600 when no entry of that name exists;
// an existing file is never truncated). Does nothing while unconfigured or
// when the Member is attached already; `attached` tells the outcome.
ZEPH_API void attach(Member& member);
// Drops the Member's reference, if any; the last one closes the stream.
ZEPH_API void detach(Member& member);

// For a program that starts ID.DAT afresh (rosterin -c in the home), in
// two steps, so that nothing is lost before a record is ready to be stored
// (platform/file_swap.h has the rules):
// - check_database_recreation looks at what the configured path names and
//   makes sure it can be replaced (a directory, a file that cannot be opened
//   for its lock, a directory that refuses it stay), changing nothing and
//   keeping no lock. 0, or -1 when unconfigured or refused.
// - recreate_database then puts a new, empty file in place of it (through a
//   symbolic link to a regular file, the file it names, whose mode and group
//   the new file takes; 0600 when there was none), holding the old file's
//   exclusive lock, so no writer is between its length and its commit. The
//   Member is attached to the new file, whose exclusive lock the stream
//   keeps until the next write_record or append_record, which uses it: no
//   other program can put a record into the new file first. Once that
//   stores its record, the old file is removed. -1 with nothing changed when
//   unconfigured, any Member is attached, check_database_recreation has not
//   succeeded, or another entry took the old one's place since
//   (Cause::exists; that one is kept).
ZEPH_API [[nodiscard]] std::int16_t check_database_recreation();
ZEPH_API [[nodiscard]] std::int16_t recreate_database(Member& member);
// When nothing was stored in the file that recreate_database put in place
// (its lock still held): the old file takes its place again and the new one
// goes; otherwise does nothing. 0 when done or nothing was to be done; -1
// when the old file could not be put back, its cause noted with the name it
// stays under beside ID.DAT (ID.DAT itself when there was no old file, the
// new, empty one then left in place).
[[nodiscard]] ZEPH_API std::int16_t abandon_recreated_database();

// Records are never written into the file `file` has open (a program's own
// input, which a link may have made the database): while it is open, a
// write_record or append_record that finds the configured path leading to it
// fails with Cause::is_input, nothing written. The check is made under the
// lock, with the status taken there, at no cost of its own. A later call
// replaces the file; a closed `file` lifts the rule.
ZEPH_API void keep_records_out_of(platform::File& file);

// Every record operation below fails (-1, or 0 for the count) without
// touching anything when the Member is detached or the database has already
// been torn down (an exit hook that runs after it; Cause::torn_down), and
// attaches first where it can (unconfigured: Cause::not_configured). Every
// failure notes its cause (platform/failure.h); a count of 0 that is no
// failure leaves none. Read, write and append
// also fail, nothing written, when the configured path no longer leads to
// the open file (see the top of this file).

// Reads record n into the Member, unmasks it, derives member_id and, when
// `roll_over` is exactly 1, rolls the monthly statistics over. 0 on success;
// -1 when detached (record unchanged), when the database is no longer in
// place, or when no whole record of number n lies at n: the slot is missing
// or partial, or its stored record_no is not n (a hole of zero bytes, a
// damaged record), so such a slot can never be written back over another
// record. An attached Member is then reset without a configuration. The
// causes: Cause::no_record for a missing or partial slot, Cause::slot_mismatch
// (the number the slot holds) for another number.
ZEPH_API [[nodiscard]] std::int16_t read_record(Member& member, std::int32_t n,
                                                std::int16_t roll_over);
// Writes the record at its record_no, masked when `encoded` is set; the
// Member's image stays plain. With `commit` not 0 the file is committed. -1
// when record_no is negative (nothing touched), when detached, when the
// database is no longer in place (nothing written), or when the write or the
// commit failed: the 2048 bytes that lay there before (read under the same
// lock) are then put back and the file keeps its length.
ZEPH_API [[nodiscard]] std::int16_t write_record(Member& member, std::int16_t commit);
// Writes the record as a new record at the end of ID.DAT (over any partial
// trailing record), encoded and committed. Record 0 gets level 7, access sets
// 0 and 2 all ones, the ScrambleWord copy and, given `config`, its
// record0_second_password. 0 on success; -1 otherwise: not stored. When the
// write or the commit failed, the file is cut back to its old length, still
// under the lock, and synced; only when that fails too may the record
// remain. The Member keeps record_no, encoded and the record-0 settings.
ZEPH_API [[nodiscard]] std::int16_t append_record(Member& member, const SystemConfig* config);
// The number of whole records in ID.DAT, taken under a shared lock; 0 when
// it cannot be found, also when the path no longer leads to the open file.
ZEPH_API [[nodiscard]] std::int32_t count_records(Member& member);

// False when the shared stream is open on a file that the configured path no
// longer names (deleted or replaced since), so records appended there are
// not in the ID.DAT that the path leads to; true otherwise. Record
// operations check the path before they write, so a file replaced between
// that check and the write takes the record all the same: a program that
// appends calls this last, after its final append, to know that its records
// are in the file the path names.
ZEPH_API [[nodiscard]] bool database_in_place();

// Whether the records a run appended are where the next reader looks, for a
// program that appends `count` records and then asks, once, after the last
// of them (`last`, the record as appended, its record_no set): the path
// still names the file they went into (database_in_place), and that file
// still holds `last` byte for byte, not overwritten in place since. True
// for a count of 0; false with the cause noted (Cause::record_changed for
// a record that differs, Cause::no_record for a file cut short before it).
ZEPH_API [[nodiscard]] bool records_in_place(const MemberRecord& last, std::int32_t count);

// XORs bytes 0-1023 of the image with the record mask; its own inverse.
ZEPH_API void mask_record(MemberRecord& record);

// Hands the stream's buffered output to the system and forces data and length
// to disk; the stream stays open where it was. False when either step failed.
ZEPH_API [[nodiscard]] bool commit_file(platform::File& file);

// The member ID of record n >= 1: id_prefix, then n in decimal zero-padded to
// 8 - strlen(id_prefix) digits, cut to 8 characters; record0_id for n = 0.
ZEPH_API void make_member_id(char (&member_id)[9], std::int32_t n);

// The monthly roll-over of a record read at `now`: a last access in the
// previous calendar month moves stats_this_month onto stats_last_month and
// clears it; two or more months back clears both; otherwise nothing changes.
ZEPH_API void roll_over_stats(MemberRecord& record, TimeStamp now);

}  // namespace zeph
