#!/usr/bin/env bash
# Builds rosterin and converts the bundled sample in a scratch home directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure_packages.sh build

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target rosterin >/dev/null

home=$(mktemp -d /tmp/rosterin.XXXXXX)
cp build/converter/rosterin sample/ZEPH.BIN sample/members.txt "$home/"
cd "$home"
set +e
ZEPH_HOME=$home ./rosterin members.txt > out.txt 2> err.txt
status=$?
set -e
# The program speaks Shift-JIS; show it on a UTF-8 terminal.
iconv -f SHIFT_JIS -t UTF-8 out.txt
iconv -f SHIFT_JIS -t UTF-8 err.txt >&2
echo "exit status: $status"
if [ -f ID.DAT ]; then
  echo "ID.DAT: $(( $(stat -c %s ID.DAT) / 2048 )) records in $home/ID.DAT"
fi
exit "$status"
