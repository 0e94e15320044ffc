// What -c deletes, decided once for the run and the dry run: the entry
// ID.DAT of the current directory, when there is one. The home's own ID.DAT
// gives its place to a new, empty file (member_file.h's recreation); any
// other one is deleted under its exclusive lock. Never the list being read,
// by any of its names.
#pragma once

#include "zeph/platform/failure.h"
#include "zeph/platform/file.h"
#include "zeph/platform/path.h"

namespace zeph::rosterin {

// What -c still has to delete once the list has shown a whole block.
enum class Deletion { none, here, home };

struct DeletionCheck {
  Deletion deletion = Deletion::none;
  platform::Failure refusal;  // why it may not be deleted; empty when it may
};

// Looks at what -c would delete, changing nothing: the kind of deletion,
// and why it would be refused (the list itself: Cause::is_input; an entry
// the user may not remove, a directory, one that cannot be looked at; the
// home's, as its replacement will meet it). With `probe_lock` a regular
// file's exclusive lock is taken and given up at once (waiting for its
// holder), as the deletion will take it; the dry run only looks.
[[nodiscard]] DeletionCheck check_deletion(const platform::File& input,
                                           platform::MappedPath database, bool probe_lock);

// Whether an entry named ID.DAT is in the current directory, of whatever
// kind, counted there also when it cannot be looked at; never opened.
[[nodiscard]] bool database_exists_here();

// A failure of the entry ID.DAT of the current directory.
[[nodiscard]] platform::Failure entry_failure(platform::Cause cause);
// The failure of a run whose list is the database at `database` itself.
[[nodiscard]] platform::Failure database_is_input(platform::MappedPath database);

}  // namespace zeph::rosterin
