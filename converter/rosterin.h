// The converter run: command line, safety checks and the conversion loop.
// Everything here returns a status instead of ending the process, so a whole
// run can be driven in process; main.cpp is a thin shell around `run`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "converter/run_state.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_record.h"
#include "zeph/platform/file.h"

namespace zeph::rosterin {

inline constexpr int kExitComplete = 0;
inline constexpr int kExitFailure = 255;

// The converter's process-wide objects, built before the entry point runs
// and torn down at exit (the Member first, then the configuration).
SystemConfig& system_config();
Member& member();

// The progress line of member `count` (msg::kProgressFormat: "#", the count
// with at least four digits, a blank, the handle padded to the width of the
// record's handle, 18 bytes, a line feed), put together without a formatted
// print, which would cost as much as the rest of a member's work. Returns its
// length; `count` >= 0. No more of `handle` than that width is read.
inline constexpr std::size_t kProgressLineSize = 48;
std::size_t format_progress_line(char (&line)[kProgressLineSize], std::int32_t count,
                                 const char* handle);

// `stopped`: the run's own step before the first store refused to go on.
enum class ConvertResult { complete, input_error, read_error, write_error, stopped };

// What a run does once the first block has been read whole, before its
// record is stored (-c's deletion); false, after its own message, stops the
// run there.
using BeforeFirstStore = std::function<bool()>;

// Converts every member block of `input` and appends one record per block
// through `member`, each stamped with run.start. Progress lines, the read
// error and the write error go to run.out, input error reports to run.err;
// the line count starts afresh. A read error of `input` stops the run as
// read_error, whatever line it met. run.stored counts the records appended.
// `before_first_store`, when given, runs once, right before the first record
// is appended.
ConvertResult convert_members(platform::File& input, const SystemConfig& config, Member& member,
                              RunState& run, const BeforeFirstStore& before_first_store = {});

// After a failure message on run.out: flushes run.out, then writes the cause
// on run.err as "rosterin: <host path>: <reason>". A failure that noted no
// cause adds nothing.
void report_cause(const platform::Failure& failure, RunState& run);

// One whole run with the program's arguments (argv[0] is not examined);
// returns the exit status: 0 after "Complete", 255 otherwise, also when `out`
// could not take every byte (checked after its last flush), which the run
// then says last on `err` with the number of members it stored. A run that
// failed after storing members says before that, on `err` behind the cause,
// how many it stored and at which line the first member not stored begins.
int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace zeph::rosterin
