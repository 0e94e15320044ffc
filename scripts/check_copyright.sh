#!/usr/bin/env bash
# debian/copyright, installed with every package, holds LICENSE word for word
# as its Expat licence text (indented, " ." for an empty line).
#   scripts/check_copyright.sh SOURCE_ROOT
set -euo pipefail
root=${1:?usage: check_copyright.sh SOURCE_ROOT}
copyright=$root/debian/copyright
head -n 1 "$copyright" |
  grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' || {
  echo "$copyright is not in the machine-readable format" >&2
  exit 1
}
if ! diff <(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2) \
  <(sed 's/^$/./; s/^/ /' "$root/LICENSE"); then
  echo "$copyright does not hold $root/LICENSE as its Expat licence (diff above)" >&2
  exit 1
fi
