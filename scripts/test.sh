#!/usr/bin/env bash
# Builds everything warning-clean and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  ASan+UBSan build in build-sanitize/
#   scripts/test.sh --thread    ThreadSanitizer build in build-tsan/: only the
#                               library's tests, and of those the ones that run
#                               threads of their own (suites named *Threads)
# ZEPH_JOBS sets the number of build and test jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
jobs=$(zeph_jobs)
bash scripts/ensure_packages.sh test

dir=build
flags=(-DZEPH_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=()
only=()
run=(env)
case "${1:-}" in
  --sanitize)
    dir=build-sanitize
    flags=(-DZEPH_WERROR=ON -DZEPH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    ;;
  --thread)
    dir=build-tsan
    flags=(-DZEPH_WERROR=ON -DZEPH_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=Debug)
    targets=(--target platform_tests config_tests member_tests)
    only=(-R '^[A-Za-z0-9_]*Threads\.')
    # Some kernels map memory where this runtime does not expect it (more
    # bits of address randomisation than it knows); without randomisation
    # it always starts.
    if ! zeph_tsan_starts "$dir"; then run=(setarch "$(uname -m)" -R); fi
    ;;
  "") ;;
  *)
    echo "test.sh: unknown mode '$1' (--sanitize, --thread)" >&2
    exit 2
    ;;
esac
echo "configuring $dir/"
zeph_quietly cmake -S . -B "$dir" "${zeph_generator[@]}" "${flags[@]}"
# The build runs the test programs too, to list their tests.
"${run[@]}" cmake --build "$dir" -j "$jobs" "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"${run[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${only[@]}" --no-tests=error
