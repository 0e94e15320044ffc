/*
 * Binds a FileName to an open File, then changes the directory entry behind it with plain system
 * calls and checks what the name answers. The first test asks for the status and a reopening, the
 * second for the removal; both expect success just while the path still leads to the very file
 * that was bound. In the first test the File must also go on reading its own bytes, whatever
 * became of the name.
 */
#include "zeph/platform/file_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/scratch_dir.h"

namespace zeph::platform {
namespace {

using zeph::testing::ScratchDir;

TEST(FileName, TellsWhetherThePathStillLeadsToTheFileAndReopensOnlyThatFile) {
  enum class Meddle { none, renamed_away, replaced_by_a_copy, linked_then_removed };
  for (Meddle meddle : {Meddle::none, Meddle::renamed_away, Meddle::replaced_by_a_copy,
                        Meddle::linked_then_removed}) {
    SCOPED_TRACE(static_cast<int>(meddle));
    ScratchDir dir;
    const std::string path = dir.file("ID.DAT");
    const std::string other = dir.file("ID.OLD");
    dir.write("ID.DAT", "0123456789");
    File file = File::open_or_create_private(path.c_str());
    ASSERT_TRUE(file);
    FileName name;
    ASSERT_TRUE(name.bind(path.c_str(), file));
    switch (meddle) {
      case Meddle::none:
        break;
      case Meddle::renamed_away:
        ASSERT_EQ(::rename(path.c_str(), other.c_str()), 0);
        break;
      case Meddle::replaced_by_a_copy:
        ASSERT_EQ(::rename(path.c_str(), other.c_str()), 0);
        // The copy has the same name, size and bytes, so comparing those would not tell it from
        // the bound file.
        dir.write("ID.DAT", "0123456789");
        break;
      case Meddle::linked_then_removed:
        // The second link keeps the file alive under another name, with a link count of one after
        // the unlink, as before.
        ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        break;
    }
    const int before = file.descriptor();
    FileStatus status;
    EXPECT_EQ(name.status(status), meddle == Meddle::none);
    EXPECT_EQ(name.reopen(file), meddle == Meddle::none);
    // The descriptor number must be the same after a successful reopening as after a refused one.
    EXPECT_EQ(file.descriptor(), before);
    if (meddle == Meddle::none) {
      EXPECT_EQ(status.size, 10);
    }
    // Whatever happened, the stream still reads its own file.
    char bytes[4] = {};
    EXPECT_EQ(file.read_at(bytes, 4, 6), 4u);
    EXPECT_EQ(std::string(bytes, 4), "6789");
  }
}

TEST(FileName, RemovesTheNameOnlyWhileItLeadsToTheBoundFile) {
  const struct {
    const char* what;
    bool replaced;  // another file renamed over the name
  } cases[] = {{"the bound file", false}, {"a file renamed over it", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file("ID.DAT");
    dir.write("ID.DAT", "bound");
    File file = File::open_or_create_private(path.c_str());
    ASSERT_TRUE(file);
    FileName name;
    ASSERT_TRUE(name.bind(path.c_str(), file));
    if (c.replaced) {
      dir.write("ID.NEW", "new");
      // This takes away the bound file's only name; it lives on through the open File.
      ASSERT_EQ(::rename(dir.file("ID.NEW").c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(name.remove(), !c.replaced);
    if (c.replaced) {
      EXPECT_EQ(last_failure().cause, Cause::deleted);
      EXPECT_EQ(dir.read("ID.DAT"), "new");
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

}  // namespace
}  // namespace zeph::platform
