#!/usr/bin/env bash
# The library's interface, listed per version, and the rules that tie the
# version to it. No git is needed: the listings lie in the tree.
#
# interface/<version>.txt lists what the library offers a user at <version>,
# one item a line, each kind sorted (LC_ALL=C):
#   header: <path>          an installed header, relative to include/
#                           (header: zeph/platform/file.h)
#   manual: <name>: <what>  a part of the interface the symbols do not show: a
#                           struct's fields, an enum's values, an inline body,
#                           an opaque type. Written by hand; <name> is the
#                           qualified name of what it describes. Whoever
#                           changes that part changes <what> (a removed and an
#                           added line), whoever adds one adds a line.
#   symbol: <name>          a symbol a shared Release build exports to its
#                           users (default visibility): demangled, global and
#                           not weak, in namespace zeph. Inline functions,
#                           inline variables and template instances are
#                           emitted by every user, weak or unique: they are not
#                           listed, an inline variable that must stay one
#                           object is a manual line.
#   internal: <name>        likewise, a symbol a layer exports only for the
#                           layers above it (protected visibility: marked
#                           ZEPH_PLATFORM_INTERNAL in a header that is not
#                           installed). No user can call it and the layers
#                           ship together, so no rule of versions applies to
#                           it; it is listed so that nothing is exported unseen.
# Lines that begin with '#', and empty lines, are comments.
#
# The rules (--check):
#   1. The version is the one of debian/changelog's newest entry, and
#      interface/<version>.txt exists; no listing is of a newer version.
#   2. The header, symbol and internal lines of the build equal those of
#      interface/<version>.txt.
#   3. Against the previous listing (the highest version below this one): a
#      removed line needs a new major version (a changed line is a removed and
#      an added one); added lines alone need at least a new minor version;
#      identical listings, any newer version.
#   4. The newest changelog entry names every line removed or added since the
#      previous listing: a header by its path, a symbol by its qualified name
#      without parameters or ABI tag (zeph::platform::File::open), a manual
#      line by its <name>. A name counts only as a whole word.
#
#   scripts/interface.sh [--check]     builds the library (Release, shared, in
#                                      build-interface/) and checks the rules
#   scripts/interface.sh --write       builds it and writes its listing to
#                                      interface/<version>.txt, keeping the
#                                      manual lines (for a new version, those
#                                      of the previous listing); then checks
#   scripts/interface.sh --prefix DIR [--check|--write]
#                                      takes the listing of a shared build
#                                      installed in DIR instead
#   scripts/interface.sh --listing DIR prints the header, symbol and internal
#                                      lines of the shared build installed in
#                                      DIR
#   scripts/interface.sh --exported LIB...
#                                      prints what the shared libraries LIB...
#                                      export: binding, visibility, name
#   scripts/interface.sh --self-test   shows that a removed header without a
#                                      major version, and a changed listing
#                                      under an unchanged version, are caught
# ZEPH_JOBS sets the build jobs (default: every CPU).
set -euo pipefail
origin=$(cd "$(dirname "$0")/.." && pwd)

# listing_of PREFIX: the header, symbol and internal lines of the shared
# libraries and headers installed under PREFIX.
listing_of() {
  local prefix=$1 libs
  [ -d "$prefix/include/zeph" ] || {
    echo "no headers in $prefix/include/zeph" >&2
    return 1
  }
  mapfile -t libs < <(find "$prefix" -type f -name 'libzeph_*.so.*' | LC_ALL=C sort)
  [ ${#libs[@]} -gt 0 ] || {
    echo "no shared libzeph_*.so under $prefix: the listing needs a BUILD_SHARED_LIBS build" >&2
    return 1
  }
  (cd "$prefix/include" && find zeph -type f -name '*.h') | LC_ALL=C sort | sed 's/^/header: /'
  exported "${libs[@]}" | awk -F '\t' '$1 == "GLOBAL" && $2 == "DEFAULT" { print $3 }' |
    grep -E '^([A-Za-z ]+ for )?zeph::' | LC_ALL=C sort -u | sed 's/^/symbol: /' || true
  exported "${libs[@]}" | awk -F '\t' '$1 == "GLOBAL" && $2 == "PROTECTED" { print $3 }' |
    LC_ALL=C sort -u | sed 's/^/internal: /' || true
}

# exported LIB...: every symbol the libraries define for others, one a line:
# binding, visibility and demangled name, tab-separated.
exported() {
  readelf --dyn-syms -W -C "$@" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $6 != "HIDDEN" {
      bind = $5; vis = $6
      for (i = 0; i < 7; i++) sub(/^ *[^ ]+ +/, "")
      print bind "\t" vis "\t" $0
    }'
}

# items FILE KINDS: the lines of a listing of the kinds KINDS (a regex: header|symbol).
items() { grep -E "^($2): " "$1" || true; }

# version_of ROOT: the version of debian/changelog's newest entry.
version_of() {
  sed -n '1s/^zeph (\([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\)).*/\1/p' "$1/debian/changelog"
}

# newest_entry ROOT: the text of the changelog's newest entry.
newest_entry() { sed -n '2,/^ -- /p' "$1/debian/changelog"; }

# The versions that have a listing in ROOT/interface, lowest first.
listed_versions() {
  find "$1/interface" -maxdepth 1 -name '*.txt' -printf '%f\n' 2>/dev/null |
    sed -n 's/^\([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\)\.txt$/\1/p' | sort -V
}

# The name a line is known by in the changelog.
name_of() {
  local line=$1
  case "$line" in
    "header: "*) echo "${line#header: }" ;;
    "manual: "*)
      line=${line#manual: }
      echo "${line%%: *}"
      ;;
    "symbol: "*)
      line=${line#symbol: }
      line=$(sed -E 's/\[abi:[^]]*\]//g' <<<"$line")
      echo "${line%%(*}"
      ;;
  esac
}

# named_in TEXT NAME: NAME stands in TEXT as a whole word.
named_in() {
  local escaped
  escaped=$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$2")
  grep -qE "(^|[^A-Za-z0-9_:/.])$escaped([^A-Za-z0-9_]|\$)" <<<"$1"
}

# check_tree ROOT BUILT: the rules for the tree ROOT, whose build gave the
# listing BUILT. Prints each problem; status 1 if any.
check_tree() {
  local root=$1 built=$2 version current previous="" v bad=0
  version=$(version_of "$root")
  if [ -z "$version" ]; then
    echo "debian/changelog does not begin with an entry 'zeph (<major>.<minor>.<patch>) ...'"
    return 1
  fi
  current=$root/interface/$version.txt
  if [ ! -f "$current" ]; then
    echo "version $version has no listing interface/$version.txt (scripts/interface.sh --write)"
    return 1
  fi
  for v in $(listed_versions "$root"); do
    if [ "$v" = "$version" ]; then continue; fi
    if [ "$(printf '%s\n%s\n' "$v" "$version" | sort -V | tail -n 1)" = "$v" ]; then
      echo "interface/$v.txt is of a version newer than $version, the changelog's newest"
      bad=1
    else
      previous=$v
    fi
  done
  if ! diff <(items "$built" 'header|symbol|internal') <(items "$current" 'header|symbol|internal') >/dev/null; then
    echo "the built interface differs from interface/$version.txt (lines < built, > listed):"
    diff <(items "$built" 'header|symbol|internal') <(items "$current" 'header|symbol|internal') | grep '^[<>]' |
      sed 's/^/  /' || true
    echo "  a changed interface needs a new version: a changelog entry, then scripts/interface.sh --write"
    bad=1
  fi
  [ -n "$previous" ] || return $bad
  local removed added
  removed=$(comm -23 <(items "$root/interface/$previous.txt" 'header|symbol|manual' | LC_ALL=C sort) \
    <(items "$current" 'header|symbol|manual' | LC_ALL=C sort))
  added=$(comm -13 <(items "$root/interface/$previous.txt" 'header|symbol|manual' | LC_ALL=C sort) \
    <(items "$current" 'header|symbol|manual' | LC_ALL=C sort))
  local old_major old_minor new_major new_minor
  IFS=. read -r old_major old_minor _ <<<"$previous"
  IFS=. read -r new_major new_minor _ <<<"$version"
  if [ -n "$removed" ] && [ "$new_major" -le "$old_major" ]; then
    echo "lines of interface/$previous.txt are gone or changed in $version: that needs a new major version"
    sed 's/^/  /' <<<"$removed"
    bad=1
  elif [ -n "$added" ] && [ "$new_major" -eq "$old_major" ] && [ "$new_minor" -le "$old_minor" ]; then
    echo "$version adds to the interface of $previous: that needs at least a new minor version"
    sed 's/^/  /' <<<"$added"
    bad=1
  fi
  local entry line name unnamed=""
  entry=$(newest_entry "$root")
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    name=$(name_of "$line")
    named_in "$entry" "$name" || unnamed+="  $name"$'\n'
  done <<<"$removed"$'\n'"$added"
  if [ -n "$unnamed" ]; then
    echo "the changelog entry of $version does not name what changed since $previous:"
    printf '%s' "$unnamed" | LC_ALL=C sort -u
    bad=1
  fi
  return $bad
}

# write_listing ROOT BUILT: interface/<version>.txt from BUILT, keeping the
# manual lines of the listing it replaces, or of the previous one.
write_listing() {
  local root=$1 built=$2 version target keep v
  version=$(version_of "$root")
  [ -n "$version" ] || {
    echo "no version in debian/changelog" >&2
    return 1
  }
  target=$root/interface/$version.txt
  keep=$target
  if [ ! -f "$keep" ]; then
    keep=""
    for v in $(listed_versions "$root"); do
      [ "$(printf '%s\n%s\n' "$v" "$version" | sort -V | head -n 1)" = "$v" ] && keep=$root/interface/$v.txt
    done
  fi
  mkdir -p "$root/interface"
  {
    echo "# The interface of zeph $version: what scripts/interface.sh lists and checks."
    echo "# Its header, symbol and internal lines are written by scripts/interface.sh --write;"
    echo "# the manual lines are written by hand."
    items "$built" header
    if [ -n "$keep" ]; then items "$keep" manual | LC_ALL=C sort; fi
    items "$built" symbol
    items "$built" internal
  } >"$target.new"
  mv "$target.new" "$target"
  echo "wrote interface/$version.txt"
}

# build_listing ROOT OUT: a Release shared build of the library alone, in
# ROOT/build-interface, installed there; its listing into OUT.
build_listing() {
  local root=$1 out=$2 dir jobs
  source "$origin/scripts/lib.sh"
  jobs=$(zeph_jobs)
  dir=$root/build-interface
  zeph_quietly cmake -S "$root" -B "$dir" "${zeph_generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON -DZEPH_TESTS=OFF -DZEPH_PROGRAMS=OFF -DZEPH_PACKAGE=OFF \
    -DZEPH_TEST_HOOKS=OFF -DCMAKE_INSTALL_PREFIX=/usr
  zeph_quietly cmake --build "$dir" -j "$jobs"
  rm -rf "$dir/prefix"
  zeph_quietly cmake --install "$dir" --prefix "$dir/prefix"
  listing_of "$dir/prefix" >"$out"
}

# A small tree: 1.0.0 lists two headers and a function; the entry of
# `version` says `says`, and its build gives `built`.
make_self_test_tree() {
  local tree=$1 version=$2 says=$3
  mkdir -p "$tree/debian" "$tree/interface"
  printf '%s\n' 'header: zeph/a.h' 'header: zeph/b.h' 'manual: zeph::Record: 16 bytes: id, name' \
    'symbol: zeph::f(int)' >"$tree/interface/1.0.0.txt"
  printf 'zeph (%s) unstable; urgency=medium\n\n  * %s\n\n -- A Maintainer <a@example.org>  Sun, 03 Jan 2027 00:00:00 +0000\n\n' \
    "$version" "$says" >"$tree/debian/changelog"
  printf 'zeph (1.0.0) unstable; urgency=medium\n\n  * First.\n\n -- A Maintainer <a@example.org>  Fri, 01 Jan 2027 00:00:00 +0000\n' \
    >>"$tree/debian/changelog"
}

# expect_refused TREE BUILT WHY: the check refuses the tree, saying WHY.
expect_refused() {
  local report
  if report=$(check_tree "$1" "$2"); then
    echo "self-test: $3 was not refused"
    return 1
  fi
  grep -qF "$3" <<<"$report" || {
    echo "self-test: refused without saying '$3': $report"
    return 1
  }
}

self_test() {
  local scratch tree built
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeph-interface.XXXXXX")
  trap 'rm -rf "$scratch"' RETURN
  tree=$scratch/tree
  built=$scratch/built.txt
  # An addition under a new minor version, named in its entry, passes.
  make_self_test_tree "$tree" 1.1.0 'Adds zeph::g, fills zeph::Record.'
  printf '%s\n' 'header: zeph/a.h' 'header: zeph/b.h' 'symbol: zeph::f(int)' 'symbol: zeph::g()' >"$built"
  { cat "$built" && echo 'manual: zeph::Record: 16 bytes: id, name'; } >"$tree/interface/1.1.0.txt"
  check_tree "$tree" "$built" >/dev/null || {
    echo "self-test: a minor version that adds zeph::g was refused: $(check_tree "$tree" "$built")"
    return 1
  }
  # The same addition left under the old version.
  rm -rf "$tree" && make_self_test_tree "$tree" 1.0.0 'First.'
  expect_refused "$tree" "$built" "the built interface differs from interface/1.0.0.txt" || return 1
  # A removed header under a minor version; then under a major one that
  # does not name it; then named, it passes.
  rm -rf "$tree" && make_self_test_tree "$tree" 1.1.0 'Drops zeph/b.h.'
  printf '%s\n' 'header: zeph/a.h' 'symbol: zeph::f(int)' >"$built"
  { cat "$built" && echo 'manual: zeph::Record: 16 bytes: id, name'; } >"$tree/interface/1.1.0.txt"
  expect_refused "$tree" "$built" "that needs a new major version" || return 1
  rm -rf "$tree" && make_self_test_tree "$tree" 2.0.0 'Drops zeph/bb.h and zeph/b.hpp.'
  { cat "$built" && echo 'manual: zeph::Record: 16 bytes: id, name'; } >"$tree/interface/2.0.0.txt"
  expect_refused "$tree" "$built" "does not name what changed since 1.0.0" || return 1
  rm -rf "$tree" && make_self_test_tree "$tree" 2.0.0 'Drops <zeph/b.h>.'
  { cat "$built" && echo 'manual: zeph::Record: 16 bytes: id, name'; } >"$tree/interface/2.0.0.txt"
  check_tree "$tree" "$built" >/dev/null || {
    echo "self-test: a major version without zeph/b.h was refused: $(check_tree "$tree" "$built")"
    return 1
  }
  # A struct's fields changed by hand under a minor version.
  rm -rf "$tree" && make_self_test_tree "$tree" 1.1.0 'Widens zeph::Record.'
  printf '%s\n' 'header: zeph/a.h' 'header: zeph/b.h' 'symbol: zeph::f(int)' >"$built"
  { cat "$built" && echo 'manual: zeph::Record: 20 bytes: id, name, flags'; } >"$tree/interface/1.1.0.txt"
  expect_refused "$tree" "$built" "that needs a new major version" || return 1
  # A version without a listing of its own.
  rm "$tree/interface/1.1.0.txt"
  expect_refused "$tree" "$built" "version 1.1.0 has no listing" || return 1
  echo "self-test passed"
}

mode=check
prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    --check | --write) mode=${1#--} ;;
    --prefix)
      prefix=${2:?--prefix needs a directory}
      shift
      ;;
    --listing)
      listing_of "${2:?--listing needs a directory}"
      exit
      ;;
    --self-test)
      self_test
      exit
      ;;
    --exported)
      shift
      exported "$@"
      exit
      ;;
    *)
      echo "interface.sh: unknown argument '$1'" >&2
      exit 2
      ;;
  esac
  shift
done
built=$(mktemp "${TMPDIR:-/tmp}/zeph-interface-built.XXXXXX")
trap 'rm -f "$built"' EXIT
if [ -n "$prefix" ]; then
  listing_of "$prefix" >"$built"
else
  build_listing "$origin" "$built"
fi
if [ "$mode" = write ]; then write_listing "$origin" "$built"; fi
if check_tree "$origin" "$built"; then
  echo "interface of $(version_of "$origin"): as listed, and the version follows the rules"
else
  exit 1
fi
