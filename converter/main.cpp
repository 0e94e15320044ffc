// ROSTERIN: turns a Shift-JIS member list into records of ID.DAT.
#include <cstdio>
#include <cstdlib>

#include "converter/rosterin.h"
#include "zeph/platform/file.h"
#include "zeph/platform/process_signals.h"

int main(int argc, char** argv) {
  // Before anything is opened: a file opened on a closed descriptor 0-2
  // would receive the banner and the progress lines.
  if (!zeph::platform::fill_standard_descriptors()) return zeph::rosterin::kExitFailure;
  // A file-size limit met by an append is then a write error with its
  // cause, the record cut back, rather than a kill in the middle of a run.
  if (!zeph::platform::fail_writes_past_file_size_limit()) return zeph::rosterin::kExitFailure;
  // A reader that stops early (a pager, head) must not end the run between
  // two records: the members go on being stored, and the end of the run
  // says that its output was lost.
  if (!zeph::platform::ignore_broken_pipes()) return zeph::rosterin::kExitFailure;
  const int status = zeph::rosterin::run(argc, argv, stdout, stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  // exit() runs the exit hooks, as every other ending of the program does.
  std::exit(status);
}
