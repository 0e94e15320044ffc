#!/usr/bin/env bash
# Checks what a user of the installed suite meets, in a copy of the source
# tree without git data or build directories (as unpacked from an archive):
#   - the quick start, with GoogleTest unfindable; a compile error planted in
#     it shown under make and under ninja;
#   - every test built with Debian's hardening flags (dpkg-buildflags) and
#     warnings as errors;
#   - README's package command (scripts/package.sh), its build installed into
#     a scratch prefix: the installed rosterin and idlist on the sample, the
#     consumer example through find_package, every man page through groff and
#     man; no platform internal installed, no test hook in the libraries
#     (nm), a consumer of File's inline byte path built on the installed
#     headers alone; no package without dpkg-shlibdeps;
#   - rosterin's end-to-end tests against a build without test hooks, whose
#     install (not under /usr) gives a file compiled with pkg-config's flags
#     from a moved prefix;
#   - a project that takes the source tree in with add_subdirectory, links it
#     into a shared library of its own and has a program named idlist: it
#     builds the library alone, and none of the project's own options reach
#     its compile or link lines;
#   - the installed README compressed, no .comment section in the programs
#     or the libraries' objects, the extra hardening flags where the
#     compiler has them; find_package(zeph) with a component, and an
#     unknown one named; find_package(zeph <major>.0) takes the version,
#     the major before refuses;
#   - a BUILD_SHARED_LIBS build: libraries with a SONAME that export only the
#     interface of interface/<version>.txt, a consumer that runs; cpack and
#     ZEPH_PACKAGE=ON refusing it;
#   - the two Debian packages: contents, fields (Multi-Arch: same for
#     libzeph-dev, its files in the multiarch directory), copyright,
#     changelog, what pkg-config prints for the packaged zeph.pc, stripped
#     and hardened programs, and lintian without errors;
#   - the Debian source package, its build dependencies installed: nocheck
#     honoured, dpkg-buildpackage -us -uc -b giving zeph, libzeph-dev and
#     zeph-dbgsym at the changelog's version, its tests run and passed, the
#     same files and fields as CPack's packages, lintian --pedantic with no
#     error or warning.
#   scripts/install_check.sh        ZEPH_JOBS sets the build jobs (every CPU)
set -euo pipefail
origin=$(cd "$(dirname "$0")/.." && pwd)
source "$origin/scripts/lib.sh"
jobs=$(zeph_jobs)
bash "$origin/scripts/ensure_packages.sh" test install source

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

# path_without COMMAND: a directory of links to every command on PATH but
# COMMAND, to stand for PATH on a machine without it.
path_without() {
  local dir=$scratch/path-without-$1 path_dirs path_dir command name
  mkdir -p "$dir"
  IFS=: read -r -a path_dirs <<<"$PATH"
  for path_dir in "${path_dirs[@]}"; do
    for command in "$path_dir"/*; do
      name=${command##*/}
      [ "$name" = "$1" ] || [ -e "$dir/$name" ] || ln -s "$command" "$dir/$name"
    done
  done
  echo "$dir"
}

step "quick start with GoogleTest unfindable and without ninja"
[ ! -e .git ] || fail "the copy of the tree has git data"
# A newcomer's machine has make but maybe no ninja: the quick start runs with
# every command on PATH but ninja.
no_ninja=$(path_without ninja)
quickstart=$(PATH=$no_ninja ZEPH_CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  bash scripts/quickstart.sh 2>&1) || fail "the quick start failed: $quickstart"
grep -q '^Complete$' <<<"$quickstart" || fail "the quick start did not end with Complete: $quickstart"
grep -q '^building rosterin' <<<"$quickstart" || fail "the quick start did not say it builds: $quickstart"

step "a compile error planted in the quick start's build is shown, under make and under ninja"
planted=zeph_planted_compile_error
cp converter/rosterin.cpp "$scratch/rosterin.cpp"
echo "int planted = $planted;" >>converter/rosterin.cpp
# expect_compile_error WHAT [PATH]: the quick start fails and shows the compiler's error.
expect_compile_error() {
  local output
  if output=$(PATH=${2:-$PATH} bash scripts/quickstart.sh 2>&1); then
    fail "the quick start under $1 succeeded with a compile error planted"
  fi
  grep -q "error: .*$planted" <<<"$output" ||
    fail "the quick start under $1 did not show the compile error: $output"
}
expect_compile_error make "$no_ninja" # on top of the build above: one file to compile
if command -v ninja >/dev/null 2>&1; then
  rm -rf build-quickstart
  expect_compile_error ninja
else
  echo "   (no ninja here: the check under ninja is left out)"
fi
cp "$scratch/rosterin.cpp" converter/rosterin.cpp
rm -rf build-quickstart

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

step "README's package command, its build installed into a scratch prefix"
quietly env ZEPH_PACKAGE_BUILD_DIR="$build" bash scripts/package.sh
quietly cmake --install "$build" --prefix "$prefix"
# Without dpkg-shlibdeps no package is made at all, rather than a zeph
# package without Depends. cpack finds programs in the system's directories
# as well as on PATH; both are narrowed to a PATH without it.
no_shlibdeps=$(path_without dpkg-shlibdeps)
if report=$(PATH=$no_shlibdeps cpack -G DEB -D CMAKE_FIND_USE_CMAKE_SYSTEM_PATH=FALSE \
  --config "$build/CPackConfig.cmake" -B "$scratch/packages-without-shlibdeps" 2>&1); then
  fail "cpack made packages without dpkg-shlibdeps: $report"
fi
grep -q 'dpkg-shlibdeps (package dpkg-dev)' <<<"$report" ||
  fail "cpack without dpkg-shlibdeps did not name it: $report"
rm -rf "$scratch/packages-without-shlibdeps"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the build's cache"

libdir=$(dirname "$(find "$prefix" -name libzeph_member.a -print -quit)")
[ -d "$libdir" ] || fail "no libzeph_member.a under $prefix"
libdir=${libdir#"$prefix"/}
program_files=(bin/rosterin bin/idlist share/man/man1/rosterin.1.gz share/man/man1/idlist.1.gz
  share/zeph/ZEPH.BIN share/zeph/members.txt share/doc/zeph/README.md.gz
  share/doc/zeph/copyright share/doc/zeph/changelog.gz)
development_files=(include/zeph/format_constants.h include/zeph/member/member_file.h
  include/zeph/config/system_config.h "$libdir"/libzeph_member.a "$libdir"/libzeph_platform.a
  "$libdir"/cmake/zeph/zephConfig.cmake "$libdir"/cmake/zeph/zephConfigVersion.cmake
  "$libdir"/cmake/zeph/zephTargets.cmake "$libdir"/pkgconfig/zeph.pc
  share/doc/libzeph-dev/copyright share/doc/libzeph-dev/changelog.gz)
for f in "${program_files[@]}" "${development_files[@]}"; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# Nothing of the tests, and nothing of the programs' insides.
if find "$prefix/include" \( -name '*_test.h' -o -path '*/testing/*' \
  -o -path '*/converter/*' -o -path '*/idlist/*' \) -print | grep -q .; then
  fail "test or program headers are installed"
fi
# Every installed header compiles on its own with only the installed include
# path: none includes a header that was left out.
while IFS= read -r header; do
  quietly g++ -std=c++20 -fsyntax-only -I"$prefix/include" -x c++ "$header"
done < <(find "$prefix/include" -name '*.h')
# The platform's insides stay in the tree.
for internal in fault.h host_open.h walk.h forks.h replace.h file_swap.h; do
  [ ! -e "$prefix/include/zeph/platform/$internal" ] || fail "platform/$internal is installed"
done
# No test hook in the shipped libraries: no fault injection, no call
# counters, no replacement hook.
test_hooks='fail_nth|stop_nth|call_at_nth|clear_faults|call_count|reset_call_counts|take_armed|fault_detail|before_rename|replace_detail'
hooks_found=$(nm -C "$prefix/$libdir"/libzeph_*.a 2>/dev/null | grep -E "$test_hooks" || true)
[ -z "$hooks_found" ] || fail "the installed libraries carry test hooks: $hooks_found"
cmp -s <(gzip -9nc README.md) "$prefix/share/doc/zeph/README.md.gz" ||
  fail "the installed README.md.gz is not README.md compressed with gzip -9n"
# no_comment_sections FILE...: no program or object of an archive keeps the
# compiler's .comment section.
no_comment_sections() {
  local file
  for file in "$@"; do
    ! readelf -SW "$file" | grep -qF ' .comment ' || fail "$file keeps .comment sections"
  done
}
no_comment_sections "$prefix"/bin/* "$prefix/$libdir"/libzeph_*.a
# The extra hardening where the compiler has it, in every compile of the
# package build; control-flow protection marks each object of the libraries.
# has_flag FLAG: whether the compiler takes it.
has_flag() { echo 'int main() { return 0; }' | g++ -Werror "$1" -x c++ - -o /dev/null 2>/dev/null; }
for flag in -fstack-clash-protection -fcf-protection; do
  if has_flag "$flag"; then
    ! grep '"command"' "$build/compile_commands.json" | grep -v -qe "$flag" ||
      fail "a compile of the package build goes without $flag"
  fi
done
if has_flag -fcf-protection; then
  objects=$(for archive in "$prefix/$libdir"/libzeph_*.a; do ar t "$archive"; done | wc -l)
  marked=$(readelf -nW "$prefix/$libdir"/libzeph_*.a | grep -c 'x86 feature: IBT, SHSTK')
  [ "$objects" -gt 0 ] && [ "$marked" -eq "$objects" ] ||
    fail "$marked of the libraries' $objects objects are marked for control-flow protection"
fi
# A consumer that reads a list through File's inline byte path, built with
# nothing but the installed headers and libraries.
consumer_src=$scratch/stream_consumer.cpp
cat >"$consumer_src" <<'CPP'
#include <cstdio>
#include <zeph/member/member_file.h>
#include <zeph/platform/failure.h>
#include <zeph/platform/file.h>
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  zeph::platform::File list = zeph::platform::File::open(argv[1], "r");
  if (!list) {
    std::printf("%s\n", zeph::platform::describe_failure(zeph::platform::last_failure()).c_str());
    return 1;
  }
  long bytes = 0;
  while (list.get_byte() >= 0) ++bytes;
  std::printf("%ld %s\n", bytes, zeph::kDatabaseName);
  return 0;
}
CPP
quietly g++ -std=c++20 -I"$prefix/include" "$consumer_src" -o "$scratch/stream_consumer" \
  -L"$prefix/$libdir" -lzeph_member -lzeph_config -lzeph_util -lzeph_text -lzeph_platform
printf 'ab\r\ncd\n\x1Aignored' >"$scratch/short.txt"
[ "$("$scratch/stream_consumer" "$scratch/short.txt")" = "6 ID.DAT" ] ||
  fail "the consumer read the list wrongly"
[ "$("$scratch/stream_consumer" "$scratch/none.txt" || true)" = "$scratch/none.txt: No such file or directory" ] ||
  fail "the consumer's failure has no cause"

step "rosterin's end-to-end tests against the library as shipped (no test hooks)"
shipped=$scratch/build-shipped
quietly cmake -S . -B "$shipped" "${zeph_generator[@]}" -DCMAKE_BUILD_TYPE=Release -DZEPH_WERROR=ON \
  -DZEPH_TESTS=ON -DZEPH_TEST_HOOKS=OFF
quietly cmake --build "$shipped" -j "$jobs"
hooks_found=$(nm -C "$shipped"/*/libzeph_*.a | grep -E "$test_hooks" || true)
[ -z "$hooks_found" ] || fail "the library without test hooks carries some: $hooks_found"
quietly ctest --test-dir "$shipped" -j "$jobs" -R '^Rosterin' --no-tests=error
# Installed under a prefix other than /usr, for the pkg-config check below.
local_prefix=$scratch/local-prefix
quietly cmake --install "$shipped" --prefix "$local_prefix"
rm -rf "$shipped"

step "installed rosterin and idlist with ZEPH_HOME on the sample"
home=$scratch/home
work=$scratch/work
mkdir -p "$home" "$work"
cp "$prefix/share/zeph/ZEPH.BIN" "$home/"
cp "$prefix/share/zeph/members.txt" "$work/"
status=0
(cd "$work" && ZEPH_HOME=$home "$prefix/bin/rosterin" members.txt >out.txt 2>err.txt) || status=$?
[ "$status" -eq 0 ] || fail "rosterin exited $status: $(iconv -f CP932 -t UTF-8 "$work/out.txt" "$work/err.txt")"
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

step "find_package(zeph) with components: a layer found, an unknown one named"
components=$scratch/components
mkdir -p "$components"
cat >"$components/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.25)
project(components LANGUAGES CXX)
find_package(zeph CONFIG REQUIRED COMPONENTS ${ASKED} OPTIONAL_COMPONENTS nosuch_optional)
if(NOT zeph_member_FOUND OR zeph_nosuch_optional_FOUND)
  message(FATAL_ERROR "zeph_member_FOUND=${zeph_member_FOUND} "
                      "zeph_nosuch_optional_FOUND=${zeph_nosuch_optional_FOUND}")
endif()
add_executable(member_only main.cpp)
target_link_libraries(member_only PRIVATE zeph::zeph_member)
END
cat >"$components/main.cpp" <<'END'
#include <zeph/member/member_file.h>

int main() {
  zeph::Member member;
  return member.attached ? 1 : 0;
}
END
quietly cmake -S "$components" -B "$components/build" "${zeph_generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DASKED=member
quietly cmake --build "$components/build"
"$components/build/member_only" || fail "the consumer of the member component failed"
if report=$(cmake -S "$components" -B "$components/build-unknown" -DCMAKE_PREFIX_PATH="$prefix" \
  "-DASKED=member;nosuch" 2>&1); then
  fail "find_package(zeph) found an unknown component"
fi
grep -q 'has no component nosuch;' <<<"$report" || fail "the unknown component is not named: $report"
rm -rf "$components"

step "find_package(zeph <version>) takes this major version and refuses the one before"
# wants_version VERSION: a project that asks for zeph VERSION configures.
wants_version() {
  local project=$scratch/wants-$1
  mkdir -p "$project"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(wants LANGUAGES CXX)\nfind_package(zeph %s CONFIG REQUIRED)\n' \
    "$1" >"$project/CMakeLists.txt"
  cmake -S "$project" -B "$project/build" "${zeph_generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1
}
major=${version%%.*}
wants_version "$major.0" || fail "find_package(zeph $major.0) does not take zeph $version"
if [ "$major" -gt 0 ] && wants_version "$((major - 1)).0"; then
  fail "find_package(zeph $((major - 1)).0) takes zeph $version, whose interface is another"
fi

step "a file compiled with pkg-config's flags, from a prefix (not /usr) moved elsewhere"
cat >"$scratch/pc_consumer.cpp" <<'END'
#include <zeph/config/system_config.h>
#include <zeph/format_constants.h>

#include <cstdio>

int main() {
  char path[80];
  if (zeph::join_path(path, "C:\\BBS", "ID.DAT") == nullptr) return 1;
  std::printf("%s %02X\n", path, static_cast<unsigned>(zeph::format::kRecordMask));
  return 0;
}
END
moved=$scratch/moved/prefix
mkdir -p "$scratch/moved"
mv "$local_prefix" "$moved"
(
  pc=$(find "$moved" -name zeph.pc -print -quit)
  [ -n "$pc" ] || fail "no zeph.pc under the installed prefix"
  export PKG_CONFIG_PATH=${pc%/zeph.pc}
  [ "$(pkg-config --modversion zeph)" = "$version" ] || fail "zeph.pc is not version $version"
  flags=$(pkg-config --cflags --libs zeph)
  [[ $flags == *"-I$moved/"* && $flags != *"$local_prefix/"* ]] ||
    fail "zeph.pc does not follow its prefix: $flags"
  # shellcheck disable=SC2086 # the flags are meant to split
  quietly g++ -std=c++20 -o "$scratch/pc_consumer" "$scratch/pc_consumer.cpp" $flags
)
rm -rf "$scratch/moved"
[ "$("$scratch/pc_consumer")" = 'C:\BBS\ID.DAT 6B' ] || fail "the pkg-config consumer printed something else"

# A consumer with a util/time_text.h of its own ahead of the installed
# headers on its include path: the installed headers must still find their
# own.
own_header_consumer() {
  local consumer=$scratch/own-headers
  mkdir -p "$consumer/util"
  cat >"$consumer/util/time_text.h" <<'END'
#pragma once
// The consumer's own header of that name, unrelated to the library's.
inline int consumer_time_text() { return 7; }
END
  cat >"$consumer/main.cpp" <<'END'
#include "util/time_text.h"

#include <zeph/member/member_file.h>

int main() {
  zeph::Member member;
  return consumer_time_text() == 7 && !member.attached ? 0 : 1;
}
END
  cat >"$consumer/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.25)
project(own_headers LANGUAGES CXX)
find_package(zeph CONFIG REQUIRED)
add_executable(own_headers main.cpp)
target_include_directories(own_headers BEFORE PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(own_headers PRIVATE zeph::zeph)
END
  quietly cmake -S "$consumer" -B "$consumer/build" "${zeph_generator[@]}" -DCMAKE_PREFIX_PATH="$prefix"
  quietly cmake --build "$consumer/build"
  "$consumer/build/own_headers" || fail "the consumer with its own util/time_text.h failed"
}
step "a consumer with its own util/time_text.h on its include path"
own_header_consumer

step "man pages: groff reports nothing, installed compressed with the version, man finds and renders them"
pages=$(find "$root" -path "$root/build*" -prune -o -name '*.1' -print)
[ -n "$pages" ] || fail "no man page in the tree"
for page in $pages; do
  name=$(basename "$page" .1)
  installed=$prefix/share/man/man1/$name.1.gz
  [ -f "$installed" ] || fail "$page is not installed as $name.1.gz"
  # gzip -9n: no name or time stamp in the header, so the same page gives the same bytes.
  cmp -s <(gzip -9nc "$build/man/$name.1") "$installed" ||
    fail "$installed is not the built $name.1 compressed with gzip -9n"
  zcat "$installed" | grep -q "^\.TH [^ ]* 1 .*\"zeph $version\"" ||
    fail "$name.1 does not carry version $version"
  for device in ps utf8 ascii; do
    report=$(zcat "$installed" | groff -man -T"$device" -ww -z 2>&1)
    [ -z "$report" ] || fail "groff -T$device on $name.1: $report"
  done
  [ "$(MANPATH=$prefix/share/man man -w "$name")" = "$installed" ] || fail "man does not find $installed"
  rendered=$(MANPAGER=cat MANPATH=$prefix/share/man man "$name" 2>&1) || fail "man $name failed"
  grep -q '^NAME' <<<"$rendered" || fail "man $name rendered no NAME section"
done
rendered=$(MANPAGER=cat MANPATH=$prefix/share/man man rosterin 2>&1)
grep -A3 '^SEE ALSO' <<<"$rendered" | grep -q 'idlist(1)' || fail "rosterin(1) does not refer to idlist(1)"

step "add_subdirectory consumer: the library alone, none of the project's options, a program named idlist"
sub=$scratch/subproject
mkdir -p "$sub"
cat >"$sub/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(subproject LANGUAGES CXX)
add_subdirectory("$root" zeph)
add_library(records SHARED records.cpp)
target_link_libraries(records PRIVATE zeph::zeph)
# A program of the consumer's own with the name of one of the suite's.
add_executable(idlist count.cpp)
target_link_libraries(idlist PRIVATE records)
# One layer alone carries what its headers and its code need.
add_executable(ranges ranges.cpp)
target_link_libraries(ranges PRIVATE zeph::zeph_util)
install(TARGETS records idlist)
END
cat >"$sub/records.cpp" <<'END'
#include <zeph/member/member_file.h>

long count_members(const char* path) {
  zeph::configure(path, "", "", "");
  zeph::Member member;
  zeph::attach(member);
  return member.attached ? static_cast<long>(zeph::count_records(member)) : -1;
}
END
cat >"$sub/count.cpp" <<'END'
#include <cstdio>

long count_members(const char* path);

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::printf("%ld\n", count_members(argv[1]));
  return 0;
}
END
cat >"$sub/ranges.cpp" <<'END'
#include <zeph/util/range_list.h>

#include <cstdint>

int main() {
  std::uint8_t set[2] = {};
  return zeph::set_range_list(set, 0, 15, "1,3-5") == 0 && set[0] == 0x3A && set[1] == 0 ? 0 : 1;
}
END
# The Makefile generator keeps each target's flags and link line in files of
# their own (flags.make, link.txt).
consumer_targets=(records idlist ranges)
# no_project_options BUILD OPTION...: none of the options is in the compile
# flags or link lines of the consumer's own targets.
no_project_options() {
  local target file option
  for target in "${consumer_targets[@]}"; do
    for file in "$1/CMakeFiles/$target.dir/flags.make" "$1/CMakeFiles/$target.dir/link.txt"; do
      [ -f "$file" ] || fail "no $file"
      for option in "${@:2}"; do
        ! grep -qe "$option" "$file" || fail "$option reaches the consumer's $target: $(cat "$file")"
      done
    done
  done
}
# The defaults: hardening on, warnings, nothing else asked for.
quietly cmake -S "$sub" -B "$sub/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_INSTALL_PREFIX="$sub/prefix"
quietly cmake --build "$sub/build" -j "$jobs"
[ "$("$sub/build/idlist" "$home/ID.DAT")" = "$members" ] || fail "the add_subdirectory consumer miscounted"
"$sub/build/ranges" || fail "the consumer of zeph::zeph_util alone failed"
grep -q -e '-fstack-protector-strong' "$sub/build/zeph/platform/CMakeFiles/zeph_platform.dir/flags.make" ||
  fail "the library itself is not built hardened"
no_project_options "$sub/build" -Wall -Wextra -fstack-protector _FORTIFY_SOURCE relro 'z,now'
built=$(find "$sub/build/zeph" -type f \( -name rosterin -o -name idlist -o -name make_zeph_bin \
  -o -name 'libzeph_converter.*' -o -name 'libzeph_idlist.*' -o -name '*_tests' \) -print)
[ -z "$built" ] || fail "the consumer's all built the programs, their code or tests: $built"
[ ! -e "$sub/build/CPackConfig.cmake" ] || fail "the subproject wrote the parent's CPack configuration"
quietly cmake --install "$sub/build"
[ -f "$sub/prefix/bin/idlist" ] || fail "the parent project did not install its own program"
[ ! -e "$sub/prefix/include/zeph" ] && [ ! -e "$sub/prefix/bin/rosterin" ] ||
  fail "installing the parent installed the subproject's files"
# The programs asked for, with every option of the project's own that a
# consumer might set: the suite's idlist and the consumer's stand side by
# side, and the options stay on the project's targets (configured only).
quietly cmake -S "$sub" -B "$sub/build-asked" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug \
  -DZEPH_PROGRAMS=ON -DZEPH_SANITIZE=ON -DZEPH_WERROR=ON -DZEPH_TEST_HOOKS=ON
rosterin_link=$sub/build-asked/zeph/converter/CMakeFiles/zeph_rosterin.dir/link.txt
grep -q -e '-fsanitize=address' "$rosterin_link" && grep -q -e '-o rosterin ' "$rosterin_link" ||
  fail "the suite's rosterin is not linked as rosterin with the sanitizers: $(cat "$rosterin_link")"
grep -q -e '-o idlist ' "$sub/build-asked/zeph/idlist/CMakeFiles/zeph_idlist_program.dir/link.txt" ||
  fail "the suite's idlist is not built as idlist"
no_project_options "$sub/build-asked" -Wall -Werror -fsanitize ZEPH_TEST_HOOKS
rm -rf "$sub"

step "BUILD_SHARED_LIBS=ON: shared libraries with a SONAME, found by the same CMake package"
shared=$scratch/shared
quietly cmake -S . -B "$shared/build" "${zeph_generator[@]}" -DCMAKE_BUILD_TYPE=Release -DZEPH_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON
quietly cmake --build "$shared/build" -j "$jobs"
quietly cmake --install "$shared/build" --prefix "$shared/prefix"
shared_lib=$shared/prefix/$libdir
major=${version%%.*}
for layer in member config util text platform; do
  real=$shared_lib/libzeph_$layer.so.$version
  [ -f "$real" ] || fail "libzeph_$layer.so.$version is not installed"
  [ "$(readlink "$shared_lib/libzeph_$layer.so.$major")" = "libzeph_$layer.so.$version" ] &&
    [ "$(readlink "$shared_lib/libzeph_$layer.so")" = "libzeph_$layer.so.$major" ] ||
    fail "libzeph_$layer.so has not its links"
  readelf -dW "$real" | grep -qF "(SONAME)             Library soname: [libzeph_$layer.so.$major]" ||
    fail "libzeph_$layer.so.$version has no SONAME libzeph_$layer.so.$major"
done
[ -z "$(find "$shared/prefix" -name '*.a' -print -quit)" ] || fail "the shared build installed static libraries"
# Only the listed interface is exported: the strong symbols are the
# listing's (public or internal), none lies outside namespace zeph, and a
# weak or unique one of the library's own (an inline variable that must stay
# one object) is a manual line of the listing.
quietly bash scripts/interface.sh --prefix "$shared/prefix"
listing=interface/$version.txt
exported=$(bash scripts/interface.sh --exported "$shared_lib"/libzeph_*.so."$version")
strange=$(awk -F '\t' '$1 == "GLOBAL" { print $3 }' <<<"$exported" |
  grep -vE '^([A-Za-z ]+ for )?zeph::' || true)
[ -z "$strange" ] || fail "the shared libraries export symbols outside namespace zeph: $strange"
while IFS= read -r name; do
  grep -qF "manual: $name: " "$listing" || fail "the shared libraries export $name, which $listing does not list"
done < <(awk -F '\t' '$1 != "GLOBAL" { print $3 }' <<<"$exported" |
  grep -E '^([A-Za-z ]+ for )?zeph::' | sort -u)
quietly cmake -S examples -B "$shared/example" "${zeph_generator[@]}" -DCMAKE_PREFIX_PATH="$shared/prefix"
quietly cmake --build "$shared/example" -j "$jobs"
readelf -dW "$shared/example/count_records" | grep -qF "Shared library: [libzeph_member.so.$major]" ||
  fail "the example is not linked with the shared libzeph_member"
[ "$("$shared/example/count_records" "$home/ID.DAT")" = "$members" ] || fail "the shared example miscounted"
[ "$(ZEPH_HOME=$home "$shared/prefix/bin/idlist" --check)" = "$members records, 0 problems" ] ||
  fail "the installed idlist of the shared build does not run"
# The package recipe is static: cpack in a shared build, and a shared build
# asked for packages, stop and say so.
static_packages='the Debian packages hold static libraries'
if report=$(cpack -G DEB --config "$shared/build/CPackConfig.cmake" -B "$shared/packages" 2>&1); then
  fail "cpack packaged the shared build: $report"
fi
grep -qF "$static_packages" <<<"$(tr -s ' \n' ' ' <<<"$report")" ||
  fail "cpack in the shared build did not say why it stopped: $report"
[ -z "$(find "$shared" -name '*.deb' -print -quit)" ] || fail "cpack in the shared build made a package"
if report=$(cmake -S . -B "$shared/build-packaged" -DBUILD_SHARED_LIBS=ON -DZEPH_PACKAGE=ON -DZEPH_TESTS=OFF 2>&1); then
  fail "a shared build configured with ZEPH_PACKAGE=ON"
fi
grep -qF "$static_packages" <<<"$(tr -s ' \n' ' ' <<<"$report")" ||
  fail "configuring a shared build with packages did not say why it stopped: $report"
rm -rf "$shared"

step "Debian packages (made by scripts/package.sh above)"
arch=$(dpkg --print-architecture)
programs_deb=$build/packages/zeph_${version}_$arch.deb
development_deb=$build/packages/libzeph-dev_${version}_$arch.deb
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 2 ] && [ -f "$programs_deb" ] && [ -f "$development_deb" ] ||
  fail "cpack did not give zeph and libzeph-dev: ${debs[*]}"
# package_files DEB: the files (not directories) it holds, one a line, as usr/...
package_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }'; }
held=$(package_files "$programs_deb")
for f in "${program_files[@]}"; do
  grep -qxF "usr/$f" <<<"$held" || fail "zeph lacks /usr/$f"
done
! grep -E '^usr/(include|lib)/' <<<"$held" || fail "zeph holds headers or libraries"
held=$(package_files "$development_deb")
for f in "${development_files[@]}"; do
  grep -qxF "usr/$f" <<<"$held" || fail "libzeph-dev lacks /usr/$f"
done
! grep -E '^usr/(bin|share/man|share/zeph)/' <<<"$held" || fail "libzeph-dev holds the programs' files"

field() { dpkg-deb -f "$1" "$2"; }
for deb in "$programs_deb" "$development_deb"; do
  for name in Package Version Section Maintainer Description; do
    [ -n "$(field "$deb" "$name")" ] || fail "$(basename "$deb") has no $name"
  done
  [ "$(field "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is not version $version"
done
[ "$(field "$programs_deb" Section)" = utils ] || fail "zeph is not in section utils"
grep -q 'libc6' <<<"$(field "$programs_deb" Depends)" || fail "zeph does not depend on libc6"
[ "$(field "$development_deb" Section)" = libdevel ] || fail "libzeph-dev is not in section libdevel"
for name in Replaces Breaks; do
  [ "$(field "$development_deb" "$name")" = "zeph (<< 1.1.0)" ] ||
    fail "libzeph-dev's $name is not 'zeph (<< 1.1.0)'"
done
# Multi-Arch: same holds when every file is the same on each architecture or
# lies in the architecture's own library directory.
[ "$(field "$development_deb" Multi-Arch)" = same ] || fail "libzeph-dev is not Multi-Arch: same"
multiarch_lib=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "usr/$libdir" = "$multiarch_lib" ] || fail "the libraries lie in usr/$libdir, not $multiarch_lib"
outside=$(package_files "$development_deb" | grep -vE "^(usr/include/zeph/|$multiarch_lib/|usr/share/doc/libzeph-dev/)" || true)
[ -z "$outside" ] || fail "libzeph-dev holds files outside the include, multiarch and doc directories: $outside"

unpacked=$scratch/deb
dpkg-deb -x "$programs_deb" "$unpacked"
dpkg-deb -x "$development_deb" "$unpacked"
for package in zeph libzeph-dev; do
  doc=$unpacked/usr/share/doc/$package
  head -n 1 "$doc/copyright" |
    grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package's copyright is not in the machine-readable format"
  # The licence text follows its name, indented, with " ." for an empty line.
  cmp -s <(sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2) \
    <(sed 's/^$/./; s/^/ /' LICENSE) || fail "$package's copyright does not hold LICENSE as Expat"
  gzip -t "$doc/changelog.gz" || fail "$package's changelog.gz is not gzip data"
  [ "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
    fail "$package's changelog does not begin with version $version"
done
# Under /usr the include and library directories are the system's own, for
# which pkg-config prints no flags: only the libraries are left.
pc=$unpacked/usr/$libdir/pkgconfig/zeph.pc
grep -qx 'prefix=/usr' "$pc" || fail "the packaged zeph.pc does not name /usr: $(cat "$pc")"
pc_flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs zeph | xargs)
[ "$pc_flags" = "-lzeph_member -lzeph_config -lzeph_util -lzeph_text -lzeph_platform" ] ||
  fail "pkg-config prints for the packaged zeph.pc: $pc_flags"
no_comment_sections "$unpacked"/usr/bin/* "$unpacked/usr/$libdir"/libzeph_*.a
cmp -s "$unpacked/usr/share/doc/zeph/README.md.gz" "$prefix/share/doc/zeph/README.md.gz" ||
  fail "the packaged README.md.gz differs from the installed one"
for program in rosterin idlist; do
  binary=$unpacked/usr/bin/$program
  ! readelf -SW "$binary" | grep -qE ' \.(symtab|debug_[a-z]+) ' || fail "$program is not stripped"
  readelf -hW "$binary" | grep -q 'Type: *DYN' || fail "$program is not position independent (PIE)"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
  readelf -dW "$binary" | grep -qE '\(FLAGS\).*BIND_NOW' || fail "$program is not linked with -z now"
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -qE '__[a-z]+_chk\b' <<<"$symbols" ||
    fail "$program calls no fortified function"
done
for page in $pages; do
  name=$(basename "$page" .1).1.gz
  cmp -s "$unpacked/usr/share/man/man1/$name" "$prefix/share/man/man1/$name" ||
    fail "the packaged $name differs from the installed one"
done
# lintian warns when it runs as root, which CI does.
report=$(lintian --fail-on error "${debs[@]}" 2>&1) || {
  printf '%s\n' "$report" >&2
  fail "lintian reports errors"
}
grep -v 'root privileges' <<<"$report" | sed 's/^/   lintian: /' || true
step "the Debian source package: dpkg-buildpackage -us -uc -b, the tests at build time, lintian --pedantic"
# dpkg-buildpackage writes the packages beside the tree: a copy of its own.
debian_root=$scratch/debian-build
mkdir -p "$debian_root/zeph"
tar -c --exclude='./build*' . | tar -x -C "$debian_root/zeph"
# nocheck leaves the tests' build out, and with it what it needs.
rules_commands() { make -s -n -f debian/rules "$@" override_dh_auto_configure override_dh_auto_build; }
grep -q 'build-tests' <<<"$(rules_commands)" || fail "debian/rules builds no tests"
! grep -q 'build-tests' <<<"$(rules_commands DEB_BUILD_OPTIONS=nocheck)" ||
  fail "debian/rules builds the tests with nocheck"
debian_log=$debian_root/build.log
(cd "$debian_root/zeph" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$debian_log" 2>&1) || {
  tail -n 60 "$debian_log" >&2
  fail "dpkg-buildpackage failed (its log's end above)"
}
changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$changelog_version" = "$version" ] || fail "CMake's version $version is not the changelog's $changelog_version"
changes=$debian_root/zeph_${version}_$arch.changes
[ -f "$changes" ] || fail "dpkg-buildpackage gave no $(basename "$changes")"
for package in zeph libzeph-dev zeph-dbgsym; do
  deb=$debian_root/${package}_${version}_$arch.deb
  [ -f "$deb" ] || fail "dpkg-buildpackage gave no ${package}_${version}_$arch.deb"
  [ "$(field "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is not version $version"
done
# The tests ran, in the build of their own, and none failed.
grep -q 'cd debian/build-tests && make .* test' "$debian_log" || fail "the source package build ran no tests"
ran=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$debian_log")
[ -n "$ran" ] && [ "$ran" -gt 0 ] || fail "the source package build's tests did not all pass"
# The same files and fields as the CPack packages, the programs without
# .comment sections.
for deb in "$programs_deb" "$development_deb"; do
  name=$(basename "$deb")
  diff <(package_files "$deb") <(package_files "$debian_root/$name") >&2 ||
    fail "the source package's $name holds other files than CPack's (diff above)"
  for name_field in Section Priority Maintainer Depends Suggests Replaces Breaks Multi-Arch Description; do
    [ "$(field "$deb" "$name_field")" = "$(field "$debian_root/$name" "$name_field")" ] ||
      fail "$name's $name_field differs between CPack and the source package"
  done
done
debian_unpacked=$scratch/debian-deb
dpkg-deb -x "$debian_root/zeph_${version}_$arch.deb" "$debian_unpacked"
dpkg-deb -x "$debian_root/libzeph-dev_${version}_$arch.deb" "$debian_unpacked"
no_comment_sections "$debian_unpacked"/usr/bin/* "$debian_unpacked/usr/$libdir"/libzeph_*.a
report=$(lintian --pedantic "$changes" 2>&1) || fail "lintian failed: $report"
problems=$(grep -E '^[EW]: ' <<<"$report" || true)
[ -z "$problems" ] || fail "lintian --pedantic on the source package's results: $problems"
grep -v 'root privileges' <<<"$report" | sed 's/^/   lintian: /' || true
rm -rf "$debian_root" "$debian_unpacked"

echo "install checks passed: $(basename "$programs_deb") and $(basename "$development_deb") from cpack and from dpkg-buildpackage, $members members through the installed programs and library"
