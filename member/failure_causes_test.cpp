// Every failing path of the library's public 0/-1 operations notes its own
// cause and the path it concerned, replacing whatever an earlier operation
// left: one table, a row for each way a caller meets a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "member/member_database.h"
#include "testing/scratch_dir.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"
#include "zeph/util/file_util.h"

namespace zeph {
namespace {

using platform::Cause;
using zeph::testing::ScratchDir;

// A scratch directory with ID.DAT configured in it.
struct Place {
  // Declared first because id_dat is built from it; members are destroyed in reverse order, so the
  // directory also outlives them.
  ScratchDir dir;
  std::string id_dat = dir.file("ID.DAT");
  platform::File kept_out;  // a list records are kept out of
  Place() { configure(id_dat.c_str(), "AB", "NOREC", "SYSOP"); }
  // Undoes the process-wide state a row may have left, since the database outlives each Place.
  ~Place() {
    (void)kept_out.close();
    // Given a closed file, this call lifts the guard: the database sets guarded only for an open
    // file whose status can be read.
    keep_records_out_of(kept_out);
    member_database().configured = 0;
  }
  // Two records, numbered as appended.
  void two_records() {
    Member m;
    for (int i = 0; i < 2; ++i) {
      // append_record takes the number from the file's length, so in a new ID.DAT the two records
      // become 0 and 1.
      reset(m, nullptr);
      // A failed ASSERT leaves only this function; the row that called it still runs on.
      ASSERT_EQ(append_record(m, nullptr), 0);
    }
  }
};

// The path a row expects: none, or one in the scratch directory ("" for the
// directory itself).
struct Expected {
  Cause cause;
  // The errno of a Cause::system row; the rows with other causes expect 0.
  int error = 0;
  const char* in_dir = nullptr;  // null: no path applies
  // The record number noted with the failure. For a slot mismatch it is the number found in the
  // slot, not the one asked for.
  std::int64_t number = 0;
};

// Each row sets up its own failure inside `fails`. The Members it makes are gone before the
// failure is compared, which works because detach puts the last failure back after closing the
// stream.
struct Row {
  const char* name;
  std::function<bool(Place&)> fails;  // runs the operation; true when it failed
  Expected expected;
};

TEST(FailureCauses, EveryFailingOperationNotesItsOwnCauseAndPath) {
  const Row rows[] = {
      // member_file.h
      {"append while not configured",
       [](Place&) {
         // Must come before the Member is made: one that is attached already passes attach_locked
         // without a look at `configured`, and the append would go through.
         member_database().configured = 0;
         Member m;
         return append_record(m, nullptr) == -1;
       },
       {Cause::not_configured}},
      {"count while not configured",
       [](Place&) {
         member_database().configured = 0;
         Member m;
         // 0 is also the count of an empty file, so only the noted cause shows that this one is a
         // failure.
         return count_records(m) == 0;
       },
       {Cause::not_configured}},
      {"check_database_recreation while not configured",
       [](Place&) {
         member_database().configured = 0;
         return check_database_recreation() == -1;
       },
       {Cause::not_configured}},
      {"read_record(5) of an empty file",
       [](Place&) {
         Member m;
         // Attaching created an empty ID.DAT, so the read at slot 5 gets no bytes, and the number
         // noted is the one asked for.
         return read_record(m, 5, 0) == -1;
       },
       {Cause::no_record, 0, "ID.DAT", 5}},
      {"read_record(1) of a partial slot",
       [](Place& p) {
         std::FILE* f = std::fopen(p.id_dat.c_str(), "wb");
         // Slot 1 starts at kRecordBytes and has only 100 bytes here, so the read comes back
         // short.
         std::fwrite(std::string(kRecordBytes + 100, '\0').data(), 1, kRecordBytes + 100, f);
         std::fclose(f);
         Member m;
         return read_record(m, 1, 0) == -1;
       },
       {Cause::no_record, 0, "ID.DAT", 1}},
      {"read_record(1) of a slot of zero bytes",
       [](Place& p) {
         std::FILE* f = std::fopen(p.id_dat.c_str(), "wb");
         // Zero bytes read as a record that is not encoded and has number 0. Slot 0 would
         // therefore pass; slot 1 is refused, and the number noted is the 0 found there.
         std::fwrite(std::string(2 * kRecordBytes, '\0').data(), 1, 2 * kRecordBytes, f);
         std::fclose(f);
         Member m;
         return read_record(m, 1, 0) == -1;
       },
       {Cause::slot_mismatch, 0, "ID.DAT", 0}},
      {"write_record with record number -1",
       [](Place&) {
         Member m;
         reset(m, nullptr);
         // write_record refuses a negative number before it takes the stream, as it would give an
         // offset before the start of the file.
         m.record.record_no.set(-1);
         return write_record(m, 1) == -1;
       },
       {Cause::system, EINVAL, "ID.DAT"}},
      {"recreate_database while a Member is attached",
       [](Place& p) {
         // Keeps `m` detached, so that the refusal comes from the open count that `attached`
         // raises and not from `m` itself.
         member_database().configured = 0;
         Member m;  // detached
         configure(p.id_dat.c_str(), "AB", "NOREC", "SYSOP");
         Member attached;
         return recreate_database(m) == -1;
       },
       {Cause::in_use, 0, "ID.DAT"}},
      {"append into the file being read",
       [](Place& p) {
         p.two_records();
         // A second, separate open of the same file. The guard compares device and inode, so it
         // recognises the file whichever stream or path leads to it.
         p.kept_out = platform::File::open(p.id_dat.c_str(), "rb");
         keep_records_out_of(p.kept_out);
         Member m;
         reset(m, nullptr);
         return append_record(m, nullptr) == -1;
       },
       {Cause::is_input, 0, "ID.DAT"}},
      {"append to a file deleted since it was opened",
       [](Place& p) {
         // Attached before the removal, so the stream holds the deleted file. A Member made
         // afterwards would create a new ID.DAT and the append would succeed.
         Member m;
         std::filesystem::remove(p.id_dat);
         reset(m, nullptr);
         return append_record(m, nullptr) == -1;
       },
       {Cause::deleted, 0, "ID.DAT"}},
      {"database_in_place after a replacement",
       [](Place& p) {
         Member m;
         // The open stream follows the old file to its new name, while ID.DAT becomes another
         // file. The path exists again, so only comparing the files' identity can tell.
         std::filesystem::rename(p.id_dat, p.dir.file("OLD"));
         std::FILE* f = std::fopen(p.id_dat.c_str(), "wb");
         std::fclose(f);
         return !database_in_place();
       },
       {Cause::deleted, 0, "ID.DAT"}},
      {"records_in_place on a file cut short",
       [](Place& p) {
         p.two_records();
         Member m;
         // A failed preparation returns false too, so the row is reported and not mistaken for the
         // failure it wants.
         if (read_record(m, 1, 0) != 0) return false;
         // Leaves record 0 alone; the slot of record 1, which m.record names, now lies past the
         // end.
         std::filesystem::resize_file(p.id_dat, kRecordBytes);
         return !records_in_place(m.record, 2);
       },
       {Cause::no_record, 0, "ID.DAT", 1}},
      {"records_in_place after an overwrite in place",
       [](Place& p) {
         p.two_records();
         Member m;
         if (read_record(m, 1, 0) != 0) return false;
         // The file stays as it is and the caller's copy is changed instead. The whole records are
         // compared byte by byte, so the difference shows either way.
         MemberRecord other = m.record;
         std::strncpy(other.handle, "other", sizeof other.handle);
         return !records_in_place(other, 2);
       },
       {Cause::record_changed, 0, "ID.DAT"}},
      {"append where ID.DAT is a directory",
       [](Place& p) {
         std::filesystem::create_directory(p.id_dat);
         // The constructor cannot attach to a directory, so append_record tries the open again and
         // notes the failure itself.
         Member m;
         return append_record(m, nullptr) == -1;
       },
       {Cause::system, EISDIR, "ID.DAT"}},
      {"append where ID.DAT is a FIFO",
       [](Place& p) {
         ::mkfifo(p.id_dat.c_str(), 0600);
         Member m;
         return append_record(m, nullptr) == -1;
       },
       {Cause::not_regular, 0, "ID.DAT"}},
      // system_config.h
      {"load without ZEPH.BIN",
       [](Place& p) { return SystemConfig(p.dir.path().c_str()).load() == -1; },
       {Cause::system, ENOENT, "ZEPH.BIN"}},
      {"load of a short ZEPH.BIN",
       [](Place& p) {
         std::FILE* f = std::fopen(p.dir.file("ZEPH.BIN").c_str(), "wb");
         std::fputs("short", f);
         std::fclose(f);
         return SystemConfig(p.dir.path().c_str()).load() == -1;
       },
       {Cause::short_file, 0, "ZEPH.BIN"}},
      {"load of a ZEPH.BIN that is a directory",
       [](Place& p) {
         std::filesystem::create_directory(p.dir.file("ZEPH.BIN"));
         return SystemConfig(p.dir.path().c_str()).load() == -1;
       },
       {Cause::system, EISDIR, "ZEPH.BIN"}},
      {"save into a ZEPH.BIN that is a directory",
       [](Place& p) {
         std::filesystem::create_directory(p.dir.file("ZEPH.BIN"));
         return SystemConfig(p.dir.path().c_str()).save() == -1;
       },
       {Cause::system, EISDIR, "ZEPH.BIN"}},
      // file_util.h
      {"copy_file of a missing source",
       [](Place& p) {
         // The target comes first and the source second, so the path noted here is that of the
         // second argument.
         return copy_file(p.dir.file("to").c_str(), p.dir.file("from").c_str()) == -1;
       },
       {Cause::system, ENOENT, "from"}},
      {"copy_file onto its own source",
       [](Place& p) {
         // The source has to exist, or the copy would fail with ENOENT before the two paths could
         // be found to be one file.
         std::FILE* f = std::fopen(p.dir.file("from").c_str(), "wb");
         std::fclose(f);
         return copy_file(p.dir.file("from").c_str(), p.dir.file("from").c_str()) == -1;
       },
       {Cause::same_file, 0, "from"}},
      {"copy_file onto a directory",
       [](Place& p) {
         std::FILE* f = std::fopen(p.dir.file("from").c_str(), "wb");
         std::fclose(f);
         // With a readable source in place, the failure can only come from the target, and the
         // path noted must be the target's.
         std::filesystem::create_directory(p.dir.file("to"));
         return copy_file(p.dir.file("to").c_str(), p.dir.file("from").c_str()) == -1;
       },
       {Cause::system, EISDIR, "to"}},
      {"make_dir_path below a file",
       [](Place& p) {
         std::FILE* f = std::fopen(p.dir.file("file").c_str(), "wb");
         std::fclose(f);
         // The path noted is the whole one asked for, not the component "file" that stopped it.
         return make_dir_path(p.dir.file("file/sub").c_str()) == -1;
       },
       {Cause::system, ENOTDIR, "file/sub"}},
      {"set_file_time of a missing file",
       [](Place& p) { return set_file_time(p.dir.file("none").c_str(), 400000000) == -1; },
       {Cause::system, ENOENT, "none"}},
      // platform/file.h, as the programs use it
      {"open of a directory for reading",
       [](Place& p) { return !platform::File::open_regular(p.dir.path().c_str()); },
       {Cause::system, EISDIR, ""}},
      {"host open of a directory",
       [](Place& p) { return !platform::File::open_host_regular(p.dir.path().c_str()); },
       {Cause::system, EISDIR, ""}},
      {"open of a missing list",
       [](Place& p) { return !platform::File::open(p.dir.file("none").c_str(), "r"); },
       {Cause::system, ENOENT, "none"}},
      {"open of a path that maps to nothing",
       [](Place&) { return !platform::File::open("C:", "r"); },
       {Cause::system, ENOENT, nullptr}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Place for each row, so no file, guard or configuration carries over to the next.
    Place place;
    // A stale failure that each row must replace.
    platform::note_failure(platform::Step::copy, Cause::exists, "stale");
    // Ends the whole test if the operation did not fail, since there would be no cause to compare.
    // The EXPECT checks below let the remaining rows run.
    ASSERT_TRUE(row.fails(place));
    const platform::Failure why = platform::last_failure();
    EXPECT_EQ(why.cause, row.expected.cause) << platform::describe_failure(why);
    EXPECT_EQ(why.error, row.expected.error) << platform::describe_failure(why);
    EXPECT_EQ(why.number, row.expected.number);
    // Null is tested before the first character is read. Null expects an empty path, "" the
    // directory itself, and "ID.DAT" that file inside it.
    const std::string path = row.expected.in_dir == nullptr   ? ""
                             : row.expected.in_dir[0] == '\0' ? place.dir.path()
                                                              : place.dir.file(row.expected.in_dir);
    EXPECT_EQ(why.path, path);
  }
  // A count of 0 that is no failure leaves none.
  Place place;
  platform::note_failure(platform::Step::copy, Cause::exists, "stale");
  Member m;
  // `m` has just created an empty ID.DAT, so 0 is a true count here and the stale failure must be
  // gone.
  EXPECT_EQ(count_records(m), 0);
  EXPECT_FALSE(platform::last_failure());
}

// An empty path alone cannot say whether a call was given "" or no file was concerned; the `named`
// flag keeps the two apart.
TEST(FailureCauses, AnEmptyPathThatACallNamedIsToldFromNone) {
  EXPECT_FALSE(platform::File::open("", "r"));
  const platform::Failure named = platform::last_failure();
  EXPECT_TRUE(named.named);
  EXPECT_EQ(named.path, "");
  // With an empty path the description is the system's error text alone.
  EXPECT_EQ(platform::describe_failure(named), "No such file or directory");
  // A failure made as a value, of no file.
  const platform::Failure none{Cause::no_memory, 0, "", platform::Step::read};
  // The initializer stops at the step, so `named` keeps its default.
  EXPECT_FALSE(none.named);
}

}  // namespace
}  // namespace zeph
