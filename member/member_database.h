// The process-wide MemberDatabase behind the operations of member_file.h:
// the library's own, and its tests'. No program of the suite sees it; what a
// program may ask of it has a named function in member_file.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_swap.h"
#include "zeph/member/member_file.h"
#include "zeph/platform/file.h"
#include "zeph/platform/file_name.h"
#include "zeph/text/bounded_string.h"

namespace zeph {

// Where ID.DAT lies, the texts member IDs are made of, and the one stream on
// the file that every attached Member shares. The stream is open exactly while
// open_count is above 0.
struct MemberDatabase {
  MemberDatabase() = default;
  ~MemberDatabase();
  MemberDatabase(const MemberDatabase&) = delete;
  MemberDatabase& operator=(const MemberDatabase&) = delete;

  // The configured path as given (a DOS path), and the host path it mapped
  // to when it was configured, which every open of the database uses.
  BoundedString db_path;
  std::string db_host;
  char id_prefix[9] = {};
  char no_record_id[9] = {};
  char record0_id[9] = {};
  std::uint8_t configured = 0;
  platform::File shared_stream;
  // The path the stream was opened under and the file it led to then.
  platform::FileName shared_name;
  // The process generation the stream's open file description belongs to.
  std::uint32_t stream_generation = 0;
  // Set while the stream holds the exclusive lock that recreate_database
  // took; the next write or append uses it and gives it up.
  bool fresh_lock = false;
  // The old file that recreate_database put the new one in place of, until
  // a record is stored or it is put back.
  platform::FileSwap swap;
  // The file records are kept out of (keep_records_out_of).
  bool guarded = false;
  std::uint64_t guarded_device = 0;
  std::uint64_t guarded_inode = 0;
  std::int16_t open_count = 0;
};

// The process-wide database, built by its first user. Every Member touches it
// in its constructor, so it is built before, and destroyed after, any Member
// of static storage. Its fields belong to the operations of member_file.h,
// which read and change them under the database mutex; a test only looks at
// them (or unconfigures the database) while no other thread uses it.
MemberDatabase& member_database();

}  // namespace zeph
