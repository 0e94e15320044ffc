#!/usr/bin/env bash
# Installs the Debian packages that the named tasks need and that are missing.
#   scripts/ensure_packages.sh TASK...
# Tasks: build (configure and compile: what the quick start needs), test
# (build plus GoogleTest), fuzz (build plus clang and libFuzzer), bench (build
# plus Google Benchmark), install (pkg-config, man page checks, the ELF
# checks, the .deb packages and lintian).
# Installs with apt-get as root, or through sudo where it exists; otherwise
# prints one line naming the packages and exits with status 1. Prints nothing
# when everything is present.
set -euo pipefail

need=()
want() { # want PACKAGE: add it once
  local p
  for p in "${need[@]}"; do [ "$p" = "$1" ] && return 0; done
  need+=("$1")
}
have() { command -v "$1" >/dev/null 2>&1; }

for task in "$@"; do
  case "$task" in
    build | test | bench | fuzz)
      have cmake || want cmake
      have g++ || want g++
      have make || have ninja || want make
      have gzip || want gzip # the man pages are installed compressed
      have iconv || want libc-bin # the quick start shows Shift-JIS output
      if [ "$task" = test ]; then
        [ -f /usr/include/gtest/gtest.h ] || want libgtest-dev
      fi
      if [ "$task" = bench ]; then
        [ -f /usr/include/benchmark/benchmark.h ] || want libbenchmark-dev
      fi
      if [ "$task" = fuzz ]; then
        have clang++ || want clang
        compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a' >/dev/null ||
          want libclang-rt-dev
      fi
      ;;
    install)
      have cmake || want cmake
      have pkg-config || want pkgconf
      have groff || want groff-base
      have man || want man-db
      have dpkg-deb || want dpkg
      # dpkg-shlibdeps, dpkg-buildflags and dpkg-parsechangelog
      have dpkg-shlibdeps && have dpkg-buildflags && have dpkg-parsechangelog || want dpkg-dev
      have file || want file # CPack's shared-library dependency scan uses it
      have readelf || want binutils
      have lintian || want lintian
      ;;
    *)
      echo "ensure_packages.sh: unknown task '$task' (build, test, fuzz, bench, install)" >&2
      exit 2
      ;;
  esac
done
[ ${#need[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if have sudo; then
    as_root=(sudo)
  else
    as_root=(none)
  fi
fi
if [ "${as_root[*]}" = none ] || ! have apt-get; then
  echo "missing packages: ${need[*]} (install them, e.g. apt-get install ${need[*]}, and run again)" >&2
  exit 1
fi

echo "installing missing packages: ${need[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 || true
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >&2; then
  echo "could not install: ${need[*]} (install them, e.g. apt-get install ${need[*]}, and run again)" >&2
  exit 1
fi
