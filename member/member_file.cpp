#include "member/member_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>

#include "config/system_config.h"
#include "format_constants.h"
#include "member/scramble.h"
#include "platform/clock.h"
#include "text/bounded_length.h"
#include "text/copy_fixed.h"

namespace zeph {
namespace {

constexpr std::size_t kMaskedBytes = 1024;
constexpr std::size_t kIdWidth = sizeof(MemberDatabase::id_prefix) - 1;

// Set once the database is torn down at exit. A Member that outlives it (a
// heap Member freed by a later exit hook) must then not touch it; a plain bool
// is trivially destructible, so reading it is safe at any point of exit.
bool database_destroyed = false;

std::int64_t record_offset(std::int32_t n) {
  return static_cast<std::int64_t>(n) * kRecordBytes;
}

// The length of the file behind `stream`, or -1 when it cannot be found.
std::int64_t file_length(platform::File& stream) {
  return stream.size();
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
    // Only the first half changes: it is masked into a copy and goes out in
    // the same write as the second half, straight from the record.
    std::uint8_t head[kMaskedBytes];
    mask_first_half(head, plain);
    put = stream.write_at(head, kMaskedBytes, plain + kMaskedBytes, sizeof record - kMaskedBytes,
                          offset);
  } else {
    put = stream.write_at(plain, sizeof record, offset);
  }
  if (put != sizeof record) return false;
  // A commit that did not reach the disk is a failed write, not a success.
  return !commit || commit_file(stream);
}

// Numbers the record as the next one of the file and writes it; the caller
// holds the exclusive lock, so no other writer can take the same number. A
// file that no directory entry names any more was deleted under this
// writer: a record written there would be lost.
bool append_locked(platform::File& stream, MemberRecord& record, const SystemConfig* config) {
  platform::FileStatus status;
  if (!stream.status(status) || status.links == 0) return false;
  const std::int64_t n = status.size / kRecordBytes;
  if (n > std::numeric_limits<std::int32_t>::max()) return false;
  record.record_no.set(static_cast<std::int32_t>(n));
  record.encoded = 1;
  if (n == 0) apply_record0_settings(record, config);
  return write_locked(stream, record, true);
}

// Reads record n under a shared lock, so that half of an append never shows.
bool read_locked(platform::File& stream, std::int32_t n, MemberRecord& image) {
  if (!stream.lock_shared()) return false;
  const bool got = stream.seek(record_offset(n), platform::SeekFrom::start) &&
                   stream.read(&image, sizeof image) == sizeof image;
  return stream.unlock() && got;
}

// The shared stream for a record operation of `member`, attaching it first;
// null when the Member is detached or the database is gone (an exit hook
// after its teardown), so that nothing touches a destroyed object.
platform::File* record_stream(Member& member) {
  attach(member);
  if (database_destroyed || member.attached == 0) return nullptr;
  return &member_database().shared_stream;
}

std::int32_t whole_records(std::int64_t length) {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(length / kRecordBytes, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

MemberDatabase::~MemberDatabase() {
  database_destroyed = true;
}

MemberDatabase& member_database() {
  static MemberDatabase database;
  return database;
}

void configure(const char* path, const char* id_prefix, const char* no_record_id,
               const char* record0_id) {
  if (database_destroyed) return;
  MemberDatabase& db = member_database();
  copy_fixed(db.id_prefix, id_prefix);
  copy_fixed(db.no_record_id, no_record_id);
  copy_fixed(db.record0_id, record0_id);
  // A cut path would name another file: refused, the database stays
  // unconfigured and no file is ever opened under it.
  if (!path_fits(path)) {
    db.db_path.assign("");
    db.configured = 0;
    return;
  }
  db.db_path.assign(path);
  db.configured = 1;
}

void attach(Member& member) {
  if (database_destroyed) return;
  MemberDatabase& db = member_database();
  if (member.attached != 0 || db.configured == 0) return;
  if (db.open_count == std::numeric_limits<std::int16_t>::max()) return;
  if (db.open_count == 0) {
    const char* path = db.db_path.text() != nullptr ? db.db_path.text() : "";
    // Never truncates: an existing database that merely failed to open must
    // not be emptied, whatever appears between looking and creating.
    db.shared_stream = platform::File::open_or_create_private(path);
    // Records move whole, so the stream's own buffer would only add a
    // read-ahead around every positioning.
    db.shared_stream.set_unbuffered();
  }
  if (!db.shared_stream) return;
  ++db.open_count;
  member.attached = 1;
}

void detach(Member& member) {
  if (member.attached == 0) return;
  member.attached = 0;
  if (database_destroyed) return;
  MemberDatabase& db = member_database();
  if (db.open_count > 0 && --db.open_count == 0) db.shared_stream.close();
}

std::int16_t read_record(Member& member, std::int32_t n, std::int16_t roll_over) {
  platform::File* stream = record_stream(member);
  if (stream == nullptr) return -1;
  MemberRecord image;
  if (!read_locked(*stream, n, image)) {
    reset(member, nullptr);
    return -1;
  }
  if (image.encoded != 0) mask_record(image);
  // A slot that names another number is a hole or a damaged record: taking
  // it would let a later write_record put it over that other record.
  if (image.record_no.get() != n) {
    reset(member, nullptr);
    return -1;
  }
  member.record = image;
  make_member_id(member.member_id, n);
  if (roll_over == 1) roll_over_stats(member.record, platform::current_time());
  return 0;
}

std::int16_t write_record(Member& member, std::int16_t commit) {
  if (member.record.record_no.get() < 0) return -1;
  platform::File* stream = record_stream(member);
  if (stream == nullptr || !stream->lock_exclusive()) return -1;
  // An update that goes into a file deleted under this writer is lost, as an
  // append would be.
  platform::FileStatus status;
  const bool written = stream->status(status) && status.links != 0 &&
                       write_locked(*stream, member.record, commit != 0);
  return stream->unlock() && written ? 0 : -1;
}

std::int16_t append_record(Member& member, const SystemConfig* config) {
  platform::File* stream = record_stream(member);
  if (stream == nullptr || !stream->lock_exclusive()) return -1;
  const bool appended = append_locked(*stream, member.record, config);
  return stream->unlock() && appended ? 0 : -1;
}

std::int32_t count_records(Member& member) {
  platform::File* stream = record_stream(member);
  if (stream == nullptr) return 0;
  const std::int64_t length = file_length(*stream);
  return length < 0 ? 0 : whole_records(length);
}

bool database_in_place() {
  if (database_destroyed) return true;
  MemberDatabase& db = member_database();
  if (!db.shared_stream) return true;
  return db.shared_stream.is_named_by(db.db_path.text());
}

void mask_record(MemberRecord& record) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
  mask_first_half(bytes, bytes);
}

bool commit_file(platform::File& file) {
  return file.commit();
}

void make_member_id(char (&member_id)[9], std::int32_t n) {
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
