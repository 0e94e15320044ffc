#!/usr/bin/env bash
# Checks what a user of the installed suite meets, in a copy of the source
# tree without git data or build directories (as unpacked from an archive):
# the quick start with GoogleTest unfindable, a Release build installed into a
# scratch prefix, the installed rosterin run with ZEPH_HOME on the sample, the
# consumer example built with find_package and a file compiled with
# pkg-config's flags, every man page through groff and man, and the Debian
# package with its contents; and every test built with Debian's hardening
# flags (dpkg-buildflags) and warnings as errors.
#   scripts/install_check.sh        ZEPH_JOBS sets the build jobs (every CPU)
set -euo pipefail
origin=$(cd "$(dirname "$0")/.." && pwd)
source "$origin/scripts/lib.sh"
jobs=$(zeph_jobs)
bash "$origin/scripts/ensure_packages.sh" test install

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeph-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
root=$scratch/source
build=$scratch/build-install
mkdir "$root"
(cd "$origin" && tar -c --exclude=./.git --exclude='./build*' .) | tar -x -C "$root"
cd "$root"

fail() {
  echo "install check FAILED: $*" >&2
  exit 1
}
step() { echo "-- $*"; }
# Quiet unless the command fails.
quietly() {
  local output
  if ! output=$("$@" 2>&1); then
    printf '%s\n' "$output" >&2
    fail "$*"
  fi
}

step "quick start with GoogleTest unfindable"
[ ! -e .git ] || fail "the copy of the tree has git data"
quickstart=$(ZEPH_CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON bash scripts/quickstart.sh 2>&1) ||
  fail "the quick start failed: $quickstart"
grep -q '^Complete$' <<<"$quickstart" || fail "the quick start did not end with Complete: $quickstart"

step "every test built with dpkg-buildflags' hardening flags, warnings as errors"
hardening=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh) ||
  fail "dpkg-buildflags gave no flags"
(
  eval "$hardening"
  export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
  quietly cmake -S . -B "$scratch/build-hardened" "${zeph_generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEPH_WERROR=ON
  quietly cmake --build "$scratch/build-hardened" -j "$jobs"
)
rm -rf "$scratch/build-hardened"

step "Release build, installed into a scratch prefix"
quietly cmake -S . -B "$build" "${zeph_generator[@]}" -DCMAKE_BUILD_TYPE=Release -DZEPH_TESTS=OFF \
  -DZEPH_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
quietly cmake --build "$build" -j "$jobs"
quietly cmake --install "$build" --prefix "$prefix"

libdir=$(dirname "$(find "$prefix" -name libzeph_member.a -print -quit)")
[ -d "$libdir" ] || fail "no libzeph_member.a under $prefix"
for f in bin/rosterin bin/idlist share/man/man1/rosterin.1.gz share/man/man1/idlist.1.gz include/zeph/format_constants.h \
  include/zeph/member/member_file.h include/zeph/config/system_config.h \
  share/doc/zeph/README.md share/doc/zeph/sample/ZEPH.BIN share/doc/zeph/sample/members.txt; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for f in cmake/zeph/zephConfig.cmake cmake/zeph/zephConfigVersion.cmake \
  cmake/zeph/zephTargets.cmake pkgconfig/zeph.pc; do
  [ -f "$libdir/$f" ] || fail "${libdir#"$prefix"/}/$f is not installed"
done
# Nothing of the tests, and nothing of the converter's insides.
if find "$prefix/include" \( -name '*_test.h' -o -path '*/testing/*' \
  -o -path '*/converter/*' \) -print | grep -q .; then
  fail "test or converter headers are installed"
fi
# Every installed header compiles on its own with only the installed include
# path: none includes a header that was left out.
while IFS= read -r header; do
  quietly g++ -std=c++20 -fsyntax-only -I"$prefix/include" -I"$prefix/include/zeph" -x c++ "$header"
done < <(find "$prefix/include" -name '*.h')

step "installed rosterin and idlist with ZEPH_HOME on the sample"
home=$scratch/home
work=$scratch/work
mkdir -p "$home" "$work"
cp "$prefix/share/doc/zeph/sample/ZEPH.BIN" "$home/"
cp "$prefix/share/doc/zeph/sample/members.txt" "$work/"
status=0
(cd "$work" && ZEPH_HOME=$home "$prefix/bin/rosterin" members.txt >out.txt 2>err.txt) || status=$?
[ "$status" -eq 0 ] || fail "rosterin exited $status: $(iconv -f SHIFT_JIS -t UTF-8 "$work/out.txt" "$work/err.txt")"
grep -q '^Complete$' "$work/out.txt" || fail "rosterin did not say Complete"
[ ! -e "$work/ID.DAT" ] && [ ! -e "$prefix/bin/ID.DAT" ] || fail "ID.DAT was written outside ZEPH_HOME"
members=$(grep -c '^#' "$work/members.txt")
[ "$(stat -c %s "$home/ID.DAT")" -eq $((members * 2048)) ] ||
  fail "ID.DAT does not hold $members records"

listing=$(ZEPH_HOME=$home "$prefix/bin/idlist" -u 2>&1) || fail "the installed idlist failed on ZEPH_HOME"
grep -q sysop <<<"$listing" || fail "the installed idlist did not list the sample's members"
grep -qF "member IDs from $home/ZEPH.BIN" <<<"$listing" ||
  fail "the installed idlist did not take the member IDs from the home's ZEPH.BIN"

step "consumer example built with find_package(zeph)"
quietly cmake -S examples -B "$scratch/example" "${zeph_generator[@]}" -DCMAKE_PREFIX_PATH="$prefix"
quietly cmake --build "$scratch/example" -j "$jobs"
count=$("$scratch/example/count_records" "$home/ID.DAT")
[ "$count" = "$members" ] || fail "the example counted '$count' records, not $members"

step "a file compiled with pkg-config's flags"
cat >"$scratch/pc_consumer.cpp" <<'EOF'
#include <zeph/config/system_config.h>
#include <zeph/format_constants.h>

#include <cstdio>

int main() {
  char path[80];
  if (zeph::join_path(path, "C:\\BBS", "ID.DAT") == nullptr) return 1;
  std::printf("%s %02X\n", path, static_cast<unsigned>(zeph::format::kRecordMask));
  return 0;
}
EOF
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion zeph)" = 1.0.0 ] || fail "zeph.pc has another version"
# shellcheck disable=SC2046 # the flags are meant to split
quietly g++ -std=c++20 -o "$scratch/pc_consumer" "$scratch/pc_consumer.cpp" $(pkg-config --cflags --libs zeph)
[ "$("$scratch/pc_consumer")" = 'C:\BBS\ID.DAT 6B' ] || fail "the pkg-config consumer printed something else"

step "man pages: groff reports nothing, installed compressed, man finds and renders them"
pages=$(find "$root" -path "$root/build*" -prune -o -name '*.1' -print)
[ -n "$pages" ] || fail "no man page in the tree"
for page in $pages; do
  for device in ps utf8 ascii; do
    report=$(groff -man -T"$device" -ww -z "$page" 2>&1)
    [ -z "$report" ] || fail "groff -T$device on $page: $report"
  done
  name=$(basename "$page" .1)
  installed=$prefix/share/man/man1/$name.1.gz
  [ -f "$installed" ] || fail "$page is not installed as $name.1.gz"
  # gzip -9n: no name or time stamp in the header, so the same page gives the same bytes.
  cmp -s <(gzip -9nc "$page") "$installed" || fail "$installed is not $page compressed with gzip -9n"
  [ "$(MANPATH=$prefix/share/man man -w "$name")" = "$installed" ] || fail "man does not find $installed"
  rendered=$(MANPAGER=cat MANPATH=$prefix/share/man man "$name" 2>&1) || fail "man $name failed"
  grep -q '^NAME' <<<"$rendered" || fail "man $name rendered no NAME section"
done

step "Debian package"
rm -rf "$build/packages"
quietly cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/packages"
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack did not give one .deb"
contents=$(dpkg-deb -c "${debs[0]}")
for f in ./usr/bin/rosterin ./usr/bin/idlist ./usr/share/man/man1/rosterin.1.gz ./usr/share/man/man1/idlist.1.gz \
  ./usr/include/zeph/format_constants.h \
  ./usr/include/zeph/member/member_file.h "./usr/${libdir#"$prefix"/}/libzeph_member.a" \
  "./usr/${libdir#"$prefix"/}/cmake/zeph/zephConfig.cmake" "./usr/${libdir#"$prefix"/}/pkgconfig/zeph.pc"; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
for field in Package Version Section Maintainer Depends Description; do
  [ -n "$(dpkg-deb -f "${debs[0]}" "$field")" ] || fail "the package has no $field"
done
dpkg-deb -x "${debs[0]}" "$scratch/deb"
grep -q '^prefix=/usr$' "$scratch/deb/usr/${libdir#"$prefix"/}/pkgconfig/zeph.pc" ||
  fail "the packaged zeph.pc does not name /usr"
for page in $pages; do
  name=$(basename "$page" .1).1.gz
  cmp -s "$scratch/deb/usr/share/man/man1/$name" "$prefix/share/man/man1/$name" ||
    fail "the packaged $name differs from the installed one"
done
echo "install checks passed: $(basename "${debs[0]}"), $members members through the installed program and library"
