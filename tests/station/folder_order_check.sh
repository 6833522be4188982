#!/usr/bin/env bash
# Fails when a file of station/ includes a header of a folder that its own folder may not use, and
# names each such include. Each folder uses only the folders below it, so that a change to the
# window never reaches the records, and the records never wait on how they are shown.
#
#   folder_order_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"

declare -A may_use=(
  [file]=""
  [run]="file"
  [records]="run file"
  [report]="records run file"
  [release]="file"
  [line]=""
  [hook]="records run file"
  [station]="file run records release line hook"
  [window]="station report records release run file line hook"
  [headless]="station records release run file line hook"
)

folder_of() {
  local dir
  dir=$(dirname "$1")
  if [ "$dir" = station ]; then echo station; else echo "${dir#station/}"; fi
}

status=0
while IFS= read -r -d '' source; do
  # The program itself puts the folders together.
  [ "$source" = station/main.cpp ] && continue
  own=$(folder_of "$source")
  while IFS= read -r header; do
    used=$(folder_of "$header")
    [ "$used" = "$own" ] && continue
    if [[ " ${may_use[$own]} " != *" $used "* ]]; then
      echo "$source includes $header: station/$own may not use station/$used"
      status=1
    fi
  done < <(sed -n 's/^#include "\(station\/[^"]*\)"/\1/p' "$source")
done < <(find station -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
exit $status
