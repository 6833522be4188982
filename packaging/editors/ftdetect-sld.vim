" Kestrin's flash scripts. Scheme's library files share the extension: a file with a line that
" opens a form stays Scheme.
au BufRead,BufNewFile *.sld if join(getline(1, 50), "\n") !~ '\(^\|\n\)\s*(' | set filetype=sld | endif
