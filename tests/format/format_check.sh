#!/usr/bin/env bash
# Fails when any C++ source or header of the tree is not laid out as .clang-format says (the
# 100-column layout), and names each place clang-format would change.
#
#   format_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
mapfile -d '' sources < <(find app bench fuzz link script serial station tests tools upload \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
clang-format --dry-run -Werror "${sources[@]}"
