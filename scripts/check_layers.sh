#!/usr/bin/env bash
# Checks that every in-tree #include points down the layers:
#   programs (converter, idlist) -> member -> config -> util -> text -> platform
# A folder may include its own headers and those of the layers it links;
# testing/ may be included only by tests (*_test.cpp), fuzz/ and bench/. A
# library layer's headers lie in include/zeph/<layer>/ and are included as
# "zeph/<layer>/x.h"; they are checked as part of their layer.
#   scripts/check_layers.sh [source root]   lists every offending line; status 1 if any
#   scripts/check_layers.sh --self-test     shows that a wrong include is caught
set -euo pipefail

# The layers and what they link come from the build itself: each layer
# folder's CMakeLists.txt says `zeph_layer(<folder> DEPS <targets...>)`, and
# `zeph` stands for the suite library's layers (ZEPH_LIBRARY_LAYERS in the
# root CMakeLists.txt). A layer may include itself and every layer it links,
# directly or through another, so an include and a link dependency cannot
# disagree. The folders that are no layer have their rules here.
declare -A layer_deps=()
library_layers=""

# Reads the link dependencies of every layer under `root`.
read_layers() {
  local root=$1 file call folder dep deps
  layer_deps=()
  library_layers=$(tr '\n' ' ' <"$root/CMakeLists.txt" 2>/dev/null |
    sed -n 's/.*set( *ZEPH_LIBRARY_LAYERS \([^)]*\)).*/\1/p')
  for file in "$root"/*/CMakeLists.txt; do
    [ -f "$file" ] || continue
    call=$(tr '\n' ' ' <"$file" | grep -o 'zeph_layer *([^)]*)' || true)
    [ -n "$call" ] || continue
    call=${call#*(}
    call=${call%)}
    read -r -a words <<<"$call"
    folder=${words[0]}
    deps=""
    for dep in "${words[@]:2}"; do
      if [ "$dep" = zeph ]; then deps+=" $library_layers"; else deps+=" ${dep#zeph_}"; fi
    done
    layer_deps[$folder]=$deps
  done
}

# The layers `folder` links, directly or not; status 1 (and a message) when
# the links go round in a circle, which would let a layer include upwards.
linked_layers() {
  local folder=$1 path=$2 dep seen=""
  for dep in ${layer_deps[$folder]:-}; do
    if [[ " $path " == *" $dep "* ]]; then
      echo "the link dependencies go round: $path $dep" >&2
      return 1
    fi
    [[ " $seen " == *" $dep "* ]] && continue
    seen+=" $dep $(linked_layers "$dep" "$path $dep")" || return 1
  done
  echo "$seen"
}

# The folders each folder may include, itself first.
allowed_for() {
  local linked
  if [ -n "${layer_deps[$1]+set}" ]; then
    linked=$(linked_layers "$1" "$1") || return 1
    echo "$1 $linked"
    return
  fi
  case "$1" in
    sample | examples) echo "$1 $library_layers" ;;
    testing) echo "testing platform" ;;
    fuzz | bench) echo "$1 testing ${!layer_deps[*]}" ;;
    *) return 1 ;;
  esac
}

check_tree() {
  local root=$1 bad=0 folder file line target allowed
  read_layers "$root"
  for folder in "${!layer_deps[@]}" sample examples testing fuzz bench; do
    [ -d "$root/$folder" ] || continue
    allowed=$(allowed_for "$folder") || return 1
    dirs=("$root/$folder")
    [ -d "$root/include/zeph/$folder" ] && dirs+=("$root/include/zeph/$folder")
    while IFS= read -r -d '' file; do
      extra=""
      case "$file" in *_test.cpp) extra="testing" ;; esac
      while IFS= read -r line; do
        [[ $line =~ \"([^\"]*)\" ]] && target=${BASH_REMATCH[1]}
        target=${target#zeph/}
        case "$target" in
          format_constants.h) continue ;;
          */*) ;;
          *)
            echo "${file#"$root"/}: \"$target\" is not rooted at a layer folder"
            bad=1
            continue
            ;;
        esac
        if [[ " $allowed $extra " != *" ${target%%/*} "* ]]; then
          echo "${file#"$root"/}: $folder/ may not include \"$target\""
          bad=1
        fi
      done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    done < <(find "${dirs[@]}" \( -name '*.h' -o -name '*.cpp' \) -print0)
  done
  return $bad
}

# A small tree of four layers, each linking the one below it as the real
# CMakeLists.txt files do.
make_self_test_tree() {
  local tree=$1
  mkdir -p "$tree"/{text,util,config,member} "$tree"/include/zeph/{text,util,config,member}
  printf 'set(ZEPH_LIBRARY_LAYERS member config util text)\n' >"$tree/CMakeLists.txt"
  printf 'zeph_layer(text)\n' >"$tree/text/CMakeLists.txt"
  printf 'zeph_layer(util\n  DEPS zeph_text)\n' >"$tree/util/CMakeLists.txt"
  printf 'zeph_layer(config DEPS zeph_util zeph_text)\n' >"$tree/config/CMakeLists.txt"
  printf 'zeph_layer(member DEPS zeph_config)\n' >"$tree/member/CMakeLists.txt"
  printf '#include "zeph/util/sjis.h"\n#include "zeph/text/copy_fixed.h"\n' >"$tree/util/good.cpp"
  printf '#include "testing/scratch_dir.h"\n' >"$tree/util/good_test.cpp"
  printf '#include "zeph/config/system_config.h"\n#include "zeph/text/copy_fixed.h"\n' \
    >"$tree/include/zeph/member/good.h"
  printf '#include "zeph/util/time_text.h"\n#include "zeph/format_constants.h"\n' \
    >"$tree/config/good.cpp"
}

self_test() {
  local tree
  tree=$(mktemp -d "${TMPDIR:-/tmp}/zeph-layers.XXXXXX")
  trap 'rm -rf "$tree"' RETURN
  make_self_test_tree "$tree"
  check_tree "$tree" >/dev/null || { echo "self-test: a clean tree was refused"; return 1; }
  local wrong
  for wrong in 'util/up.cpp:zeph/member/member_file.h' \
    'include/zeph/util/helper.h:testing/scratch_dir.h' 'include/zeph/text/up.h:zeph/util/sjis.h' \
    'member/unrooted.cpp:member_file.h' 'text/sideways.cpp:zeph/util/sjis.h'; do
    rm -f "$tree"/util/up.cpp "$tree"/include/zeph/util/helper.h "$tree"/include/zeph/text/up.h \
      "$tree"/member/unrooted.cpp "$tree"/text/sideways.cpp
    printf '#include "%s"\n' "${wrong#*:}" >"$tree/${wrong%%:*}"
    if check_tree "$tree" >/dev/null 2>&1; then
      echo "self-test: ${wrong%%:*} including \"${wrong#*:}\" was not caught"
      return 1
    fi
  done
  # The include of util/ from config/ stands only while config/ links util/.
  rm -rf "$tree" && make_self_test_tree "$tree"
  printf 'zeph_layer(config DEPS zeph_text)\n' >"$tree/config/CMakeLists.txt"
  if check_tree "$tree" >/dev/null 2>&1; then
    echo "self-test: config/ including util/ without linking it was not caught"
    return 1
  fi
  # A link upwards closes a circle, which would let every layer in it include
  # every other.
  rm -rf "$tree" && make_self_test_tree "$tree"
  printf 'zeph_layer(text DEPS zeph_member)\n' >"$tree/text/CMakeLists.txt"
  if check_tree "$tree" >/dev/null 2>&1; then
    echo "self-test: text/ linking member/ was not caught"
    return 1
  fi
  echo "self-test passed"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check_tree "${1:-$(cd "$(dirname "$0")/.." && pwd)}"
fi
