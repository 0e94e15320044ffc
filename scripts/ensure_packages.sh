#!/usr/bin/env bash
# Installs the Debian packages that the named tasks need and that are missing.
#   scripts/ensure_packages.sh TASK...
# Tasks: build (configure and compile: what the quick start needs), test
# (build plus GoogleTest), fuzz (build plus clang and libFuzzer), bench (build
# plus Google Benchmark), package (build plus what cpack needs for the .deb
# packages and their Depends field), install (package plus pkg-config, man
# page checks, the ELF checks and lintian), source (dpkg-buildpackage,
# debhelper and the Build-Depends of debian/control).
# Installs with apt-get as root, or through sudo where it exists, without
# recommended packages; otherwise prints one line naming the packages and
# exits with status 1. Prints nothing when everything is present. Another
# package manager at work is waited for, up to two minutes.
set -euo pipefail

need=()
want() { # want PACKAGE: add it once
  local p
  for p in "${need[@]}"; do [ "$p" = "$1" ] && return 0; done
  need+=("$1")
}
have() { command -v "$1" >/dev/null 2>&1; }

# The .deb packages: dpkg-deb builds them; dpkg-shlibdeps (with `file` to find
# the ELF files) writes the programs' Depends field.
want_package_tools() {
  have dpkg-deb || want dpkg
  # dpkg-shlibdeps, dpkg-buildflags and dpkg-parsechangelog
  have dpkg-shlibdeps && have dpkg-buildflags && have dpkg-parsechangelog || want dpkg-dev
  have file || want file
}

# installed PACKAGE: whether dpkg has it installed.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q ' installed$'; }

# The names of debian/control's Build-Depends (the first of alternatives,
# without versions, architectures or build profiles), one a line.
build_depends() {
  sed -n '/^Build-Depends:/,/^[^ ]/{s/^Build-Depends://; /^[^ ]/d; p}' \
    "$(dirname "$0")/../debian/control" | tr ',' '\n' |
    sed 's/|.*//; s/([^)]*)//g; s/\[[^]]*\]//g; s/<[^>]*>//g; s/[[:space:]]//g' | grep .
}

for task in "$@"; do
  case "$task" in
    build | test | bench | fuzz | package)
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
      if [ "$task" = package ]; then want_package_tools; fi
      ;;
    install)
      have cmake || want cmake
      have g++ || want g++
      have make || want make # the quick start and the subproject checks build with make
      have gzip || want gzip
      have pkg-config || want pkgconf
      have groff || want groff-base
      have man || want man-db
      want_package_tools
      have readelf || want binutils
      have lintian || want lintian
      ;;
    source)
      want_package_tools
      installed build-essential || want build-essential
      while IFS= read -r p; do
        # debhelper-compat is the compat level that debhelper provides.
        [ "$p" = debhelper-compat ] && p=debhelper
        installed "$p" || want "$p"
      done < <(build_depends)
      ;;
    *)
      echo "ensure_packages.sh: unknown task '$task' (build, test, fuzz, bench, package, install, source)" >&2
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
  echo "missing packages: ${need[*]} (install them, e.g. apt-get install --no-install-recommends ${need[*]}, and run again)" >&2
  exit 1
fi

apt() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get "$@"; }
wait_seconds=120

echo "installing missing packages: ${need[*]}" >&2
# apt-get's lock timeout covers the package database, not the package lists
# that `update` rewrites: while another package manager holds those, try
# again. A failed update for any other reason (no network, say) leaves the
# lists there are, which may well do.
deadline=$((SECONDS + wait_seconds))
until update=$(apt update -q 2>&1); do
  if ! grep -q 'Could not get lock' <<<"$update" || [ "$SECONDS" -ge "$deadline" ]; then
    echo "apt-get update failed as follows; installing from the package lists there are" >&2
    break
  fi
  [ -n "${waiting:-}" ] || echo "waiting for another package manager to release the package lists" >&2
  waiting=1
  sleep 3
done
[ -z "${update:-}" ] || printf '%s\n' "$update" >&2
if ! apt -o DPkg::Lock::Timeout="$wait_seconds" install -y -q --no-install-recommends "${need[@]}" >&2; then
  echo "could not install: ${need[*]} (install them, e.g. apt-get install --no-install-recommends ${need[*]}, and run again)" >&2
  exit 1
fi
