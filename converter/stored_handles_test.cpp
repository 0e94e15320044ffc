// The dry run's look at the records already in ID.DAT, driven in process
// with faults injected under it.
#include "converter/stored_handles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "converter/messages.h"
#include "platform/fault.h"
#include "testing/captured_stream.h"
#include "testing/record_image.h"
#include "testing/scratch_dir.h"

namespace zeph::rosterin {
namespace {

using platform::FileOp;
using zeph::testing::take_contents;
namespace stored = zeph::testing::stored;

// Plain records (not encoded), each carrying its own number and the handle
// given for it.
std::string plain_records(const std::vector<std::string>& handles) {
  std::string file;
  for (std::size_t n = 0; n < handles.size(); ++n) {
    std::string image(zeph::testing::kStoredRecordSize, '\0');
    for (std::size_t i = 0; i < stored::kRecordNo.size; ++i) {
      image[stored::kRecordNo.offset + i] = static_cast<char>(n >> (8 * i));
    }
    image.replace(stored::kHandle.offset, handles[n].size(), handles[n]);
    file += image;
  }
  return file;
}

struct Outcome {
  std::int32_t warnings = 0;  // of look_at and warn_of_members_there
  std::string out;
  std::string err;
};

// What `step` does between them may be a fault armed or the file changed.
class StoredHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::snprintf(run.input_path, sizeof run.input_path, "list.txt"); }
  void TearDown() override { platform::clear_faults(); }

  // look_at, then the member "alice" of line 10 taken, then `before_end`,
  // then the end's comparison and the outcome.
  template <class BeforeEnd>
  Outcome look(const std::string& file, BeforeEnd before_end) {
    dir.write("ID.DAT", file);
    run.out = std::tmpfile();
    run.err = std::tmpfile();
    const std::string path = dir.file("ID.DAT");
    StoredHandles handles;
    Outcome o;
    o.warnings = handles.look_at(platform::MappedPath{path.c_str()}, run);
    platform::clear_faults();
    handles.take("alice", 10);
    before_end();
    o.warnings += handles.warn_of_members_there(run);
    platform::clear_faults();
    handles.write_outcome(run);
    o.out = take_contents(run.out);
    o.err = take_contents(run.err);
    return o;
  }
  Outcome look(const std::string& file) {
    return look(file, [] {});
  }

  std::string cause(const char* reason) const {
    return "rosterin: " + dir.file("ID.DAT") + ": " + reason + "\n";
  }
  static std::string there(int record) {
    char text[256];
    std::snprintf(text, sizeof text, msg::kDryRunHandleThereFormat, "list.txt", 10,
                  msg::kFieldHandle, static_cast<long>(record));
    return text;
  }
  static std::string members_there(long count) {
    char text[256];
    std::snprintf(text, sizeof text, msg::kDryRunMembersThereFormat, count);
    return text;
  }

  zeph::testing::ScratchDir dir;
  RunState run{nullptr, nullptr};  // fresh streams for each look
};

TEST_F(StoredHandlesTest, AMemberIsNamedOnceByTheFirstRecordHoldingItsHandle) {
  const Outcome o = look(plain_records({"bob", "alice", "alice"}));
  EXPECT_EQ(o.warnings, 1);
  EXPECT_EQ(o.out, there(1) + members_there(1));
  EXPECT_EQ(o.err, "");
}

TEST_F(StoredHandlesTest, ARecordRewrittenSinceItWasIndexedHoldsItsNewHandle) {
  const Outcome o = look(plain_records({"bob", "alice"}), [&] {
    dir.write("ID.DAT", plain_records({"bob", "carol"}));
  });
  EXPECT_EQ(o.warnings, 0);
  EXPECT_EQ(o.out, members_there(0));
}

TEST_F(StoredHandlesTest, AFirstRecordWithoutItsNumberIsNoMemberDatabase) {
  std::string file = plain_records({"bob", "alice"});
  file[stored::kRecordNo.offset] = 7;
  const Outcome o = look(file);
  EXPECT_EQ(o.warnings, 1);
  EXPECT_EQ(o.out, msg::kDryRunNotAMemberDatabase);
}

// Each failure stops the comparison with its note; a failure other than a
// lock held elsewhere says its cause.
TEST_F(StoredHandlesTest, EachFailureGivesItsNoteAndTheComparisonUp) {
  const std::string file = plain_records({"bob", "alice"});
  const std::string unread = msg::kDryRunRecordsUnread;
  const std::string locked = msg::kDryRunRecordsLocked;
  const struct {
    const char* name;
    FileOp op;
    bool at_end;  // armed for the end's comparison, else for look_at
    int error;
    std::string out;
    std::string err;
  } cases[] = {
      {"the open", FileOp::open, false, EIO, unread, cause("Input/output error")},
      {"the first lock", FileOp::lock, false, EIO, unread, cause("Input/output error")},
      {"the first lock, held", FileOp::lock, false, EWOULDBLOCK, locked, ""},
      {"the first unlock", FileOp::unlock, false, EIO, unread, cause("Input/output error")},
      {"the end's lock", FileOp::lock, true, EIO, unread, cause("Input/output error")},
      {"the end's lock, held", FileOp::lock, true, EWOULDBLOCK, locked, ""},
      {"the end's read", FileOp::read, true, EIO, unread, cause("Input/output error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.at_end) platform::fail_nth(c.op, 1, c.error);
    const Outcome o = look(file, [&] {
      if (c.at_end) platform::fail_nth(c.op, 1, c.error);
    });
    EXPECT_EQ(o.warnings, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

}  // namespace
}  // namespace zeph::rosterin
