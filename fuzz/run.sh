#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run.sh [seconds per target [target ...]]     (default 30, every target)
# A target is named as its source file is (fuzz_sjis) or without the prefix
# (sjis). FUZZ_BUILD_DIR picks the build directory (default build-fuzz/),
# ZEPH_JOBS the number of build jobs (default every CPU), FUZZ_WORKERS the
# number of processes that fuzz each target at once (default 1; they share
# the target's corpus, each taking up what the others found). Each target
# first replays its saved regressions (fuzz/regressions/<target>/), then
# fuzzes from its seed corpus (fuzz/corpus/<target>/) and the corpus that
# earlier runs grew in the build directory, with inputs up to 16 KiB (1 KiB
# for a program of steps, max_len_of below). The
# seeds too large for the tree (made here by make_large_seeds: lists over two
# 64 KiB read blocks, read in the stream's own block size) are replayed once
# with the regressions; the fuzzing itself reaches the block boundaries with
# short lists, which the list targets read in small blocks. Crash inputs land in
# <build>/fuzz-work/artifacts/<target>/. Exits non-zero when any target found
# a crash, a sanitizer report or a failed property.
# Run as the superuser, the targets that touch files plant entries of a
# second user and then go on as user 65533 (fuzz/privilege_drop.h), so the
# scratch root and each target's corpus and artifact directories are given to
# that user first; run as anyone else, nothing changes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
jobs=$(zeph_jobs)
seconds=${1:-30}
workers=${FUZZ_WORKERS:-1}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "run.sh: the seconds per target must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
if ! [[ $workers =~ ^[1-9][0-9]*$ ]]; then
  echo "run.sh: FUZZ_WORKERS must be a positive whole number, not '$workers'" >&2
  exit 2
fi
targets=()
for name in "${@:2}"; do
  name=fuzz_${name#fuzz_}
  if [ ! -f "$root/fuzz/$name.cpp" ]; then
    echo "run.sh: there is no fuzz target $name (fuzz/$name.cpp)" >&2
    exit 2
  fi
  targets+=("$name")
done
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
work=$build/fuzz-work

# Quiet unless the configuration or the build fails.
quietly() {
  local output
  if ! output=$("$@" 2>&1); then
    printf '%s\n' "$output" >&2
    exit 1
  fi
}
quietly env CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${zeph_generator[@]}" -DZEPH_FUZZ=ON \
  -DZEPH_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly cmake --build "$build" -j "$jobs" --target zeph_fuzz_targets

# Scratch files of the targets, on a memory file system where there is one;
# removed at the end also when a target crashed.
scratch=$(mktemp -d /dev/shm/zeph-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ZEPH_FUZZ_SCRATCH=$scratch
fuzz_user=65533  # kFuzzUser in fuzz/privilege_drop.h
# Gives the directories a target writes to the user it drops to.
give_to_fuzz_user() {
  if [ "$(id -u)" -eq 0 ]; then chown -R "$fuzz_user:$fuzz_user" "$@"; fi
}
give_to_fuzz_user "$scratch"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Made anew by every run, in its own scratch directory, so that runs of
# different targets side by side do not replace each other's seeds.
seeds=$scratch/seeds
mkdir -p "$seeds"
"$build/fuzz/make_large_seeds" "$seeds"

# The longest input a target is given: 16 KiB, except for a target whose
# input is a program of steps, each checked against a model of the whole
# state: a few hundred steps reach what longer programs do, and kept short
# they run several times as often.
max_len_of() {
  case $1 in
    fuzz_bounded_string) echo 1024 ;;
    *) echo 16384 ;;
  esac
}

# Sums one stat line of libFuzzer's final statistics over the workers' logs.
stat_sum() {
  local name=$1
  shift
  sed -n "s/^stat::$name: *//p" "$@" | awk '{ total += $1 } END { if (NR) print total }'
}

failed=()
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target" "$work/logs"
  give_to_fuzz_user "$work/corpus/$target" "$work/artifacts/$target"
  log=$work/logs/$target.log
  problems=()

  regressions=()
  for saved in "$root/fuzz/regressions/$target"/* "$seeds/$target"/*; do
    if [ -e "$saved" ]; then regressions+=("$saved"); fi
  done
  if [ ${#regressions[@]} -gt 0 ]; then
    if ! "$binary" "${regressions[@]}" >"$log.regressions" 2>&1; then
      problems+=("a saved regression fails (see $log.regressions)")
    fi
  fi

  # The first worker logs to <target>.log, the others to <target>.<n>.log.
  corpora=("$work/corpus/$target" "$root/fuzz/corpus/$target")
  logs=() pids=() failed_logs=()
  for ((worker = 1; worker <= workers; worker++)); do
    logs+=("$work/logs/$target$( ((worker == 1)) || echo ".$worker").log")
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$(max_len_of "$target")" -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$target/" "${corpora[@]}" >"${logs[-1]}" 2>&1 &
    pids+=($!)
  done
  for ((worker = 0; worker < workers; worker++)); do
    if ! wait "${pids[worker]}"; then
      problems+=("fuzzing failed (see ${logs[worker]} and $work/artifacts/$target/)")
      failed_logs+=("${logs[worker]}")
    fi
  done
  runs=$(stat_sum number_of_executed_units "${logs[@]}")
  speed=$(stat_sum average_exec_per_sec "${logs[@]}")
  cov=$( (grep -a -h -o 'cov: [0-9]*' "${logs[@]}" || true) | sed 's/cov: //' | sort -n | tail -n 1)
  summary=$(printf '%-22s %12s executions %8s/s  cov %6s' "$target" "${runs:-?}" "${speed:-?}" \
    "${cov:-?}")
  if [ ${#problems[@]} -eq 0 ]; then
    printf '%s  ok\n' "$summary"
  else
    printf '%s  FAILED: %s\n' "$summary" "${problems[*]}"
    for f in "$log.regressions" "${failed_logs[@]}"; do
      [ -f "$f" ] && tail -n 40 "$f" | sed 's/^/    /'
    done
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
