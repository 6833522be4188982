#!/bin/sh
# A kestrin-station hook: prints a label for each unit that passed, with lp (CUPS).
#
#   on_record=./print-label.sh [PRINTER]
#
# The label names the unit's serial number, the values the station gave it, the release it was
# flashed from and when; a unit that failed gets none. The record comes as one JSON object on
# standard input, read with jq. Without PRINTER the system's default printer prints it.
set -eu
record=$(cat)
field() { printf '%s' "$record" | jq -r ".$1"; }
[ "$(field result)" = pass ] || exit 0
{
  echo "Serial: $(field serial)"
  field values | sed '/^$/d'
  echo "Release: $(field release)"
  echo "Flashed: $(field ended)"
} | lp ${1:+-d "$1"} -t "$(field serial)"
