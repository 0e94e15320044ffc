#!/usr/bin/env bash
# Checks that the library's results cannot be dropped silently: a small
# source that calls append_record, save and other operations and ignores
# their results must not compile under -Werror=unused-result, each ignored
# call must be named in the errors, and the same source with the results
# looked at must compile, so the check fails for no other reason.
#   scripts/check_dropped_results.sh <C++ compiler> <include dir> <generated include dir>
set -euo pipefail

compiler=$1
root=$2
generated=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dropped-results.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Every call marked "dropped" must draw an error of its own when its result
# is ignored.
cat >"$scratch/calls.cpp" <<'EOF'
#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/platform/file.h"
#include "zeph/util/file_util.h"

#ifdef USE_RESULTS
#define RESULT(call) \
  if (call) return 1
#else
#define RESULT(call) call
#endif

int store(zeph::Member& m, zeph::SystemConfig& c, zeph::platform::File& f) {
  RESULT(zeph::append_record(m, &c));      // dropped
  RESULT(c.save());                        // dropped
  RESULT(c.load());                        // dropped
  RESULT(zeph::read_record(m, 1, 0));      // dropped
  RESULT(zeph::write_record(m, 1));        // dropped
  RESULT(zeph::copy_file("A", "B"));       // dropped
  RESULT(f.commit());                      // dropped
  RESULT(f.unlock());                      // dropped
  RESULT(zeph::platform::remove_file_locked("ID.DAT"));  // dropped
  return 0;
}
EOF

compile() {
  "$compiler" -std=c++20 -fsyntax-only -Werror=unused-result -I "$root" -I "$generated" "$@" \
    "$scratch/calls.cpp"
}

if ! compile -DUSE_RESULTS >"$scratch/used.log" 2>&1; then
  echo "the calls with their results used do not compile:" >&2
  cat "$scratch/used.log" >&2
  exit 1
fi
if compile >"$scratch/dropped.log" 2>&1; then
  echo "calls that drop their results compile" >&2
  exit 1
fi
bad=0
while IFS=: read -r line _; do
  if ! grep -Eq "calls\.cpp:$line:[0-9]+: error: .*unused-result" "$scratch/dropped.log"; then
    echo "no unused-result error for line $line: $(sed -n "${line}p" "$scratch/calls.cpp")" >&2
    bad=1
  fi
done < <(grep -n '// dropped' "$scratch/calls.cpp")
if [[ $bad -ne 0 ]]; then
  cat "$scratch/dropped.log" >&2
  exit 1
fi
echo "every dropped result is refused"
