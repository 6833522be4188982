#!/usr/bin/env bash
# Colours sample.sld with the editors' own engines and fails when a chosen position gets another
# class than expected.txt names: Vim in batch mode with packaging/editors/sld.vim, and
# KSyntaxHighlighting's command-line highlighter with packaging/editors/sld.xml. Also compiles the
# scripts' file type with shared-mime-info and reads the TextMate grammar.
#
#   syntax_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
here=$source_dir/tests/editors
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Vim, with the syntax and the file-type detection where a user's ~/.vim would hold them: the
# syntax group at LINE:COLUMN.
vim_classes() {
  local positions
  positions=$(awk '$1 == "vim" {split($2, p, ":"); printf "[%s,%s],", p[1], p[2]}' "$here/expected.txt")
  mkdir -p "$scratch/vim/syntax" "$scratch/vim/ftdetect"
  cp "$source_dir/packaging/editors/sld.vim" "$scratch/vim/syntax/sld.vim"
  cp "$source_dir/packaging/editors/ftdetect-sld.vim" "$scratch/vim/ftdetect/sld.vim"
  vim -Nu NONE -es --cmd "set runtimepath^=$scratch/vim" --cmd 'filetype on' --cmd 'syntax on' \
    -c "let out = [] | for [l, c] in [${positions%,}] | call add(out, 'vim ' . l . ':' . c . ' ' . synIDattr(synID(l, c, 1), 'name')) | endfor | call writefile(out, '$scratch/vim.txt') | qa!" \
    "$here/sample.sld"
  cat "$scratch/vim.txt"
}

# KSyntaxHighlighting: the format that starts at each LINE:COLUMN, read from its format trace:
# after each line of the sample, one line per token with the token's format name at its column.
kate_classes() {
  mkdir -p "$scratch/data/org.kde.syntax-highlighting/syntax"
  cp "$source_dir/packaging/editors/sld.xml" "$scratch/data/org.kde.syntax-highlighting/syntax/"
  XDG_DATA_HOME=$scratch/data QT_QPA_PLATFORM=offscreen \
    kate-syntax-highlighter -s "Kestrin Script" -f ansi --syntax-trace format "$here/sample.sld" |
    sed 's/\x1b\[[0-9;]*[mK]//g' |
    awk -v sample="$here/sample.sld" '
      BEGIN { while ((getline l < sample) > 0) lines[++n] = l }
      line < n && $0 == lines[line + 1] { ++line; next }
      /^[ |]*$/ { next }
      {
        # Names stand at their token columns; every name is one word but "Normal Text".
        for (column = 1; column <= length($0); ++column) {
          if (substr($0, column, 1) ~ /[ |]/) continue
          name = substr($0, column); sub(/[ |].*$/, "", name)
          if (name == "Normal" && substr($0, column, 11) == "Normal Text") name = "Normal Text"
          print "kate " line ":" column " " name
          column += length(name)
        }
      }'
}

# shared-mime-info's own compiler takes the scripts' file type and gives it their extension.
mkdir -p "$scratch/mime/packages"
cp "$source_dir/packaging/editors/kestrin-script.xml" "$scratch/mime/packages/"
XDG_DATA_DIRS=$scratch update-mime-database "$scratch/mime"
grep -qx '50:text/x-kestrin-script:\*\.sld' "$scratch/mime/globs2" ||
  { echo "update-mime-database gave .sld no type of ours:"; cat "$scratch/mime/globs2"; exit 1; }

# The TextMate grammar is JSON that names its scope and file type.
cmake -DGRAMMAR="$source_dir/packaging/editors/sld.tmLanguage.json" -P "$here/grammar_check.cmake"

got=$( (vim_classes; kate_classes) | sort)
want=$(sort "$here/expected.txt")
missing=$(comm -23 <(echo "$want") <(echo "$got"))
if [ -n "$missing" ]; then
  echo "expected, and not given by the engines:"
  echo "$missing"
  echo "the engines gave:"
  echo "$got" | grep -F -f <(echo "$missing" | awk '{print $1 " " $2 " "}') || true
  exit 1
fi
echo "every expected class given"
