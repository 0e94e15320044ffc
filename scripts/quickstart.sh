#!/usr/bin/env bash
# Builds rosterin and converts the bundled sample in a scratch home directory.
# The build goes to build-quickstart/ and leaves the tests out, so it needs
# only the build packages. ZEPH_CMAKE_ARGS adds arguments to the configure
# (split at blanks); ZEPH_JOBS sets the number of build jobs (every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
jobs=$(zeph_jobs)
bash scripts/ensure_packages.sh build

read -r -a extra <<<"${ZEPH_CMAKE_ARGS:-}"
# Both phases print nothing unless they fail, then everything they wrote.
echo "configuring the build in build-quickstart/"
zeph_quietly cmake -S . -B build-quickstart "${zeph_generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEPH_TESTS=OFF --no-warn-unused-cli "${extra[@]}"
echo "building rosterin ($jobs jobs)"
zeph_quietly cmake --build build-quickstart -j "$jobs" --target zeph_rosterin
echo "converting sample/members.txt in a scratch home directory"

home=$(mktemp -d "${TMPDIR:-/tmp}/rosterin.XXXXXX")
cp build-quickstart/converter/rosterin sample/ZEPH.BIN sample/members.txt "$home/"
cd "$home"
set +e
ZEPH_HOME=$home ./rosterin members.txt > out.txt 2> err.txt
status=$?
set -e
# The program speaks Shift-JIS; show it on a UTF-8 terminal.
iconv -f CP932 -t UTF-8 out.txt
iconv -f CP932 -t UTF-8 err.txt >&2
echo "exit status: $status"
if [ -f ID.DAT ]; then
  echo "ID.DAT: $(( $(stat -c %s ID.DAT) / 2048 )) records in $home/ID.DAT"
fi
exit "$status"
