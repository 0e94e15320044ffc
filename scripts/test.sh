#!/usr/bin/env bash
# Builds everything warning-clean and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  ASan+UBSan build in build-sanitize/
# ZEPH_JOBS sets the number of build and test jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
jobs=$(zeph_jobs)
bash scripts/ensure_packages.sh test

dir=build
flags=(-DZEPH_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  flags=(-DZEPH_WERROR=ON -DZEPH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$dir" "${zeph_generator[@]}" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
