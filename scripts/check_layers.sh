#!/usr/bin/env bash
# Checks that every in-tree #include points down the layers:
#   programs (converter, idlist) -> member -> config -> util -> text -> platform
# A folder may include its own headers and those of the layers below it;
# testing/ may be included only by tests (*_test.cpp), fuzz/ and bench/.
#   scripts/check_layers.sh [source root]   lists every offending line; status 1 if any
#   scripts/check_layers.sh --self-test     shows that a wrong include is caught
set -euo pipefail

# The folders each folder may include, itself first.
allowed_for() {
  case "$1" in
    platform) echo "platform" ;;
    text) echo "text platform" ;;
    util) echo "util text platform" ;;
    config) echo "config util text platform" ;;
    member) echo "member config util text platform" ;;
    converter) echo "converter member config util text platform" ;;
    idlist) echo "idlist member config util text platform" ;;
    sample) echo "sample member config util text platform" ;;
    examples) echo "examples member config util text platform" ;;
    testing) echo "testing platform" ;;
    fuzz) echo "fuzz testing converter member config util text platform" ;;
    bench) echo "bench testing converter member config util text platform" ;;
    *) return 1 ;;
  esac
}

check_tree() {
  local root=$1 bad=0 folder file line target allowed
  for folder in platform text util config member converter idlist sample examples testing fuzz bench; do
    [ -d "$root/$folder" ] || continue
    allowed=$(allowed_for "$folder")
    while IFS= read -r -d '' file; do
      extra=""
      case "$file" in *_test.cpp) extra="testing" ;; esac
      while IFS= read -r line; do
        [[ $line =~ \"([^\"]*)\" ]] && target=${BASH_REMATCH[1]}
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
    done < <(find "$root/$folder" \( -name '*.h' -o -name '*.cpp' \) -print0)
  done
  return $bad
}

self_test() {
  local tree
  tree=$(mktemp -d "${TMPDIR:-/tmp}/zeph-layers.XXXXXX")
  trap 'rm -rf "$tree"' RETURN
  mkdir -p "$tree/util" "$tree/member"
  printf '#include "util/sjis.h"\n#include "text/copy_fixed.h"\n' >"$tree/util/good.cpp"
  printf '#include "testing/scratch_dir.h"\n' >"$tree/util/good_test.cpp"
  printf '#include "config/system_config.h"\n' >"$tree/member/good.h"
  check_tree "$tree" >/dev/null || { echo "self-test: a clean tree was refused"; return 1; }
  local wrong
  for wrong in 'util/up.cpp:member/member_file.h' 'util/helper.h:testing/scratch_dir.h' \
    'member/unrooted.cpp:member_file.h'; do
    rm -f "$tree"/util/up.cpp "$tree"/util/helper.h "$tree"/member/unrooted.cpp
    printf '#include "%s"\n' "${wrong#*:}" >"$tree/${wrong%%:*}"
    if check_tree "$tree" >/dev/null; then
      echo "self-test: ${wrong%%:*} including \"${wrong#*:}\" was not caught"
      return 1
    fi
  done
  echo "self-test passed"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check_tree "${1:-$(cd "$(dirname "$0")/.." && pwd)}"
fi
