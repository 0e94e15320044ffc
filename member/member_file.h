// The member file ID.DAT: the process-wide MemberDatabase with its one shared
// stream, and the file operations of a Member.
//
// ID.DAT is a headerless run of 2048-byte MemberRecord images; record n lies
// at byte n * 2048. A record whose `encoded` byte is set is stored with bytes
// 0-1023 XORed with the record mask.
#pragma once

#include <cstdint>

#include "member/member_record.h"
#include "platform/file.h"
#include "text/bounded_string.h"
#include "util/time_text.h"

namespace zeph {

class SystemConfig;

inline constexpr std::int64_t kRecordBytes = 2048;

// Where ID.DAT lies, the texts member IDs are made of, and the one stream on
// the file that every attached Member shares. The stream is open exactly while
// open_count is above 0.
struct MemberDatabase {
  MemberDatabase() = default;
  ~MemberDatabase();
  MemberDatabase(const MemberDatabase&) = delete;
  MemberDatabase& operator=(const MemberDatabase&) = delete;

  BoundedString db_path;
  char id_prefix[9] = {};
  char no_record_id[9] = {};
  char record0_id[9] = {};
  std::uint8_t configured = 0;
  platform::File shared_stream;
  std::int16_t open_count = 0;
};

// The process-wide database, built by its first user. Every Member touches it
// in its constructor, so it is built before, and destroyed after, any Member
// of static storage.
MemberDatabase& member_database();

// Stores the path of ID.DAT and the three ID texts (cut at 8) and marks the
// database configured. A path longer than 255 bytes is refused: the database
// is then unconfigured, so attaches fail. Opens nothing: a stream already
// open stays on its file until the last Member detaches.
void configure(const char* path, const char* id_prefix, const char* no_record_id,
               const char* record0_id);

// Takes a reference on the shared stream, opening ID.DAT for update for the
// first one (creating it with mode 0600 when no entry of that name exists;
// an existing file is never truncated). Does nothing while unconfigured or
// when the Member is attached already; `attached` tells the outcome.
void attach(Member& member);
// Drops the Member's reference, if any; the last one closes the stream.
void detach(Member& member);

// Every read, write and append holds an advisory lock on ID.DAT for its
// transfer (shared for a read, exclusive from finding the length through the
// commit), so every program of the suite may use the file at the same time.

// Every record operation below fails (-1, or 0 for the count) without
// touching anything when the Member is detached or the database has already
// been torn down (an exit hook that runs after it).

// Reads record n into the Member, unmasks it, derives member_id and, when
// `roll_over` is exactly 1, rolls the monthly statistics over. 0 on success;
// -1 when detached (record unchanged) or when no whole record of number n
// lies at n: the slot is missing or partial, or its stored record_no is not n
// (a hole of zero bytes, a damaged record), so such a slot can never be
// written back over another record. The Member is then reset without a
// configuration.
std::int16_t read_record(Member& member, std::int32_t n, std::int16_t roll_over);
// Writes the record at its record_no, masked when `encoded` is set; the
// Member's image stays plain. With `commit` not 0 the file is committed. -1
// when record_no is negative (nothing touched), when detached, when ID.DAT
// was deleted since it was opened (nothing written), or when the
// positioning, the write or the commit failed.
std::int16_t write_record(Member& member, std::int16_t commit);
// Writes the record as a new record at the end of ID.DAT (over any partial
// trailing record), encoded and committed. Record 0 gets level 7, access sets
// 0 and 2 all ones, the ScrambleWord copy and, given `config`, its
// record0_second_password. 0 on success, -1 otherwise, also when ID.DAT was
// deleted since it was opened.
std::int16_t append_record(Member& member, const SystemConfig* config);
// The number of whole records in ID.DAT; 0 when it cannot be found.
std::int32_t count_records(Member& member);

// False when the shared stream is open on a file that the configured path no
// longer names (deleted or replaced since), so records appended there are
// not in the ID.DAT that the path leads to; true otherwise.
bool database_in_place();

// XORs bytes 0-1023 of the image with the record mask; its own inverse.
void mask_record(MemberRecord& record);

// Hands the stream's buffered output to the system and forces data and length
// to disk; the stream stays open where it was. False when either step failed.
bool commit_file(platform::File& file);

// The member ID of record n >= 1: id_prefix, then n in decimal zero-padded to
// 8 - strlen(id_prefix) digits, cut to 8 characters; record0_id for n = 0.
void make_member_id(char (&member_id)[9], std::int32_t n);

// The monthly roll-over of a record read at `now`: a last access in the
// previous calendar month moves stats_this_month onto stats_last_month and
// clears it; two or more months back clears both; otherwise nothing changes.
void roll_over_stats(MemberRecord& record, TimeStamp now);

}  // namespace zeph
