/*
 * Pins down which failure survives and how it reads: the first one inside an operation, the latest
 * one outside, a separate one on each thread. The record outlives a test on the same thread, so
 * tests that note outside a scope clear it before they start.
 */
#include "zeph/platform/failure.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cerrno>
#include <string>
#include <thread>

namespace zeph::platform {
namespace {

TEST(Failure, TheFirstFailureOfAnOperationWinsOverItsCleanUp) {
  {
    FailureScope operation;
    note_system_failure(Step::write, ENOSPC, "/home/zeph/ID.DAT");
    {
      FailureScope step;  // a nested step belongs to the operation
      // The depth is still above 0 and a failure is already noted, so EBADF is dropped and ENOSPC
      // stays.
      note_system_failure(Step::unlock, EBADF, "/home/zeph/ID.DAT");
    }
    note_failure(Step::close, Cause::deleted, "/elsewhere");  // the clean-up after it
  }
  // Read after the scope has closed, since closing it leaves the record in place.
  const Failure failure = last_failure();
  EXPECT_EQ(failure.cause, Cause::system);
  EXPECT_EQ(failure.error, ENOSPC);
  EXPECT_EQ(failure.step, Step::write);
  EXPECT_EQ(describe_failure(failure), "/home/zeph/ID.DAT: No space left on device");

  // The next operation starts clean, and a success leaves nothing behind.
  { FailureScope next; }
  EXPECT_FALSE(last_failure());
  EXPECT_EQ(last_failure().path, "");
}

TEST(Failure, EachOperationHasANumberOfItsOwnThatItsStepsShare) {
  EXPECT_EQ(current_operation(), 0u);
  std::uint64_t first = 0;
  {
    FailureScope operation;
    first = current_operation();
    FailureScope step;
    EXPECT_EQ(current_operation(), first);
  }
  // Stays open for the checks below, because current_operation gives 0 once no scope is open.
  FailureScope next;
  EXPECT_NE(current_operation(), first);
  EXPECT_NE(current_operation(), 0u);
}

TEST(Failure, AKeptFailureIsNotedAgainWhole) {
  clear_last_failure();
  // The fields are given in the order cause, error, path, step.
  note_failure(Failure{Cause::system, EFBIG, "/h/ID.DAT", Step::write});
  EXPECT_EQ(describe_failure(last_failure()), "/h/ID.DAT: File too large");
  EXPECT_EQ(last_failure().step, Step::write);
  note_failure(Failure{Cause::deleted, 0, "/h/ID.DAT", Step::seek});
  EXPECT_EQ(last_failure().cause, Cause::deleted);
  note_failure(Failure{});  // no failure is nothing to note
  EXPECT_EQ(last_failure().cause, Cause::deleted);
  clear_last_failure();
}

TEST(Failure, OutsideAnOperationEachNoteReplacesTheLast) {
  clear_last_failure();
  note_failure(Step::read, Cause::short_file, "a");
  note_failure(Step::open, Cause::not_regular, "b");
  EXPECT_EQ(describe_failure(last_failure()), "b: not a regular file");
  note_system_failure(Step::write, 0, "c");  // no errno left is still a failure
  EXPECT_EQ(last_failure().error, EIO);
  clear_last_failure();
}

TEST(Failure, ReasonsAreTheSameWhateverTheLocale) {
  // Whatever locale the program chose, the reason is the C locale's text.
  const char* before = ::setlocale(LC_ALL, nullptr);
  // Copied, because a later setlocale call may overwrite the text it returned.
  const std::string saved = before != nullptr ? before : "C";
  ::setlocale(LC_ALL, "");
  Failure failure{Cause::system, ENOENT, ""};
  EXPECT_EQ(failure_reason(failure), "No such file or directory");
  ::setlocale(LC_ALL, saved.c_str());
  const struct {
    Cause cause;
    const char* words;
  } kOwnWords[] = {
      {Cause::deleted, "deleted or replaced since it was opened"},
      {Cause::not_regular, "not a regular file"},
      {Cause::is_input, "is the file being read"},
      {Cause::planted_link, "a link planted by another user"},
      {Cause::planted_file, "a file planted by another user"},
  };
  for (const auto& row : kOwnWords) {
    EXPECT_EQ(failure_reason(Failure{row.cause, 0, "x"}), row.words);
  }
}

TEST(Failure, EachThreadKeepsItsOwn) {
  clear_last_failure();
  note_failure(Step::copy, Cause::same_file, "mine");
  std::thread other([] {
    // A new thread starts with an empty record and does not see "mine".
    EXPECT_FALSE(last_failure());
    note_failure(Step::remove, Cause::exists, "theirs");
  });
  // Joined first, so that the other thread's note has surely happened before the check.
  other.join();
  EXPECT_EQ(last_failure().path, "mine");
  clear_last_failure();
}

TEST(Failure, AnOverlongPathIsKeptCutNeverOverrun) {
  // Far longer than PATH_MAX, which is 4096 on Linux, so the stored path has to be cut.
  const std::string path(70000, 'p');
  clear_last_failure();
  note_failure(Step::open, Cause::path_too_long, path);
  const Failure failure = last_failure();
  EXPECT_LT(failure.path.size(), path.size());
  // What is kept must be the beginning of the path, byte for byte.
  EXPECT_EQ(failure.path, path.substr(0, failure.path.size()));
  clear_last_failure();
}

}  // namespace
}  // namespace zeph::platform
