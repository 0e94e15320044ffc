// The dry run (-n): the member list read as a run reads it, every input
// error and every cut field reported, and ID.DAT never touched.
#pragma once

#include <cstdint>
#include <cstdio>

#include "converter/run_state.h"
#include "converter/stored_handles.h"
#include "zeph/platform/file.h"

namespace zeph::rosterin {

// Looks at the ID.DAT files a run would meet, as the run will meet them and
// before the list is read, without opening, creating or deleting any: with
// `overwrite` (-c) the one in the current directory that the run deletes,
// then the home's at `database` (the configured path, as configure mapped
// it), to which the run appends (when -c replaces the home's own ID.DAT, the
// run's target is a new, empty file).
// Writes what a run would delete and how many records the home's ID.DAT
// already holds, on run.out. False, after the run's own message, when the
// run would fail there, and its cause on run.err; -c also refuses to delete
// `input`, the opened list.
[[nodiscard]] bool check_dry_run_target(bool overwrite, platform::MappedPath database,
                                        const platform::File& input, RunState& run);

struct DryRunTally {
  std::int32_t would_store = 0;  // complete blocks before the first error
  std::int32_t good_blocks = 0;  // complete blocks in the whole list
  std::int32_t errors = 0;
  std::int32_t warnings = 0;
};

// Reads every block of `input` with the run's reader and buffer and writes
// the run's progress lines to run.out and its input error reports to
// run.err, counting lines in run.line_count from the start.
// After a bad block start it goes on at the next line that begins with '#';
// an input that ends inside a block, or a read error (reported with the
// run's read-error message), ends the dry run.
//
// Warnings on `out` name the file, the line and the field, never the text,
// for what a run would change without a word: a line or field it would cut,
// a zero byte in a field (the text ends there), a handle or password that
// would be empty or only blanks, a field line beginning with '#' (a line
// missing before it), a handle that an earlier block of the list has, a
// Ctrl-Z with bytes behind it (all of them read on and counted, none taken as
// lines), a CR that no LF follows (once: a list with no LF at all, with a
// recipe, or else the first line holding one), and a list in UTF-8 (a byte-order mark, or every
// byte above 0x7F in well-formed UTF-8 with at least one three-byte sequence), once.
//
// With `stored`, each member's handle is also compared with the records
// already in the home's ID.DAT (StoredHandles::look_at done), and a member
// whose handle one of them holds is warned of once the list is read.
DryRunTally dry_run_members(platform::File& input, RunState& run, StoredHandles* stored = nullptr);

// Writes the summary line; returns the status: 0 when a run would end with
// "Complete", 255 otherwise.
int finish_dry_run(const DryRunTally& tally, std::FILE* out);

// The dry run after check_dry_run_target: the records already in the home's
// ID.DAT looked at (unless -c replaces it, so that a run starts afresh),
// the list read, the summary, and behind it how many of the list's members
// ID.DAT holds already. Returns the status, as finish_dry_run.
int dry_run(bool overwrite, platform::MappedPath database, platform::File& input, RunState& run);

}  // namespace zeph::rosterin
