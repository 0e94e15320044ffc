#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; the Markdown report goes to
# standard output, build output and progress to standard error.
#   bash bench/run.sh                 1,000 / 10,000 members on disk and tmpfs,
#                                     100,000 on tmpfs, then the micro-benchmarks
#   bash bench/run.sh --full          also 100,000 members on the real disk
#   bash bench/run.sh --no-micro ...  skip the micro-benchmarks
# Other arguments go to convert_bench (--sizes, --runs, --runs-large,
# --disk-dir, --tmpfs-dir, --rosterin, --keep). The build directory is
# build-bench/ in the repository, or $ZEPH_BENCH_BUILD_DIR; the real-disk
# scratch directory lies inside it, so it must be on a real disk. ZEPH_JOBS sets
# the number of build jobs (default every CPU).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
jobs=$(zeph_jobs)
build=${ZEPH_BENCH_BUILD_DIR:-$root/build-bench}

micro=1
args=()
for arg in "$@"; do
  if [ "$arg" = --no-micro ]; then micro=0; else args+=("$arg"); fi
done

bash "$root/scripts/ensure_packages.sh" bench

cmake -S "$root" -B "$build" "${zeph_generator[@]}" -DCMAKE_BUILD_TYPE=Release -DZEPH_BENCH=ON \
  -DZEPH_TESTS=OFF >&2
cmake --build "$build" -j "$jobs" --target convert_bench micro_bench idlist_memory >&2

"$build/bench/convert_bench" "${args[@]}"

echo
echo "## idlist peak memory"
echo
"$build/bench/idlist_memory"

if [ "$micro" = 1 ]; then
  echo
  echo "## Micro-benchmarks (per member, tmpfs; median of 5 repetitions)"
  echo
  echo '```'
  "$build/bench/micro_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    2>/dev/null | grep -E '^(Benchmark|-+$|BM_.*_median)'
  echo '```'
fi
