#include "converter/deletion.h"

#include "zeph/member/member_file.h"
#include "zeph/platform/access_check.h"
#include "zeph/platform/file_name.h"

namespace zeph::rosterin {

bool database_exists_here() {
  return platform::entry_exists(kDatabaseName);
}

platform::Failure entry_failure(platform::Cause cause) {
  return platform::Failure{cause, 0, platform::host_path(kDatabaseName), platform::Step::remove};
}

platform::Failure database_is_input(platform::MappedPath database) {
  return platform::Failure{platform::Cause::is_input, 0, database.host, platform::Step::write};
}

DeletionCheck check_deletion(const platform::File& input, platform::MappedPath database,
                             bool probe_lock) {
  DeletionCheck check;
  if (platform::entry_is(kDatabaseName, input)) {
    check.refusal = entry_failure(platform::Cause::is_input);
    return check;
  }
  if (platform::same_entry(kDatabaseName, database)) {
    check.deletion = Deletion::home;
    if (check_database_recreation() != 0) check.refusal = platform::last_failure();
    return check;
  }
  // One that appears after this look is deleted all the same.
  check.deletion = Deletion::here;
  if (!database_exists_here()) return check;
  const bool lockable = !probe_lock || platform::may_remove_file_locked(kDatabaseName);
  if (!lockable || !platform::may_remove_entry(kDatabaseName)) {
    check.refusal = platform::last_failure();
  }
  return check;
}

}  // namespace zeph::rosterin
