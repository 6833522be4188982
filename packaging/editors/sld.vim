" Vim syntax file for Kestrin's flash scripts (.sld).
"
" A line's first `_` or `;` decides what it is: `_` begins a command line, whose first three
" characters are its keyword, and `;` a comment; whatever stands before it is ignored, and a line
" with neither is ignored whole. Keywords are upper case: a run skips `_sc` like any unknown one,
" so a known keyword in another case shows as an error. A quoted text runs from the line's first
" double quote to its end (the run drops the last character as the closing quote); the compare
" text of _CE, _CS and _CN lies between the first two quotes, and the command after it, like the
" one after _DO and _DC, is a command line of its own.

if exists("b:current_syntax")
  finish
endif

syn case match

let s:keywords = 'SC\|TC\|DM\|DY\|LP\|LC\|LF\|LA\|LV\|LD\|PC\|QC\|CE\|CS\|CN\|FI\|DQ\|DO\|DC\|WP\|LT'

syn match sldIgnored /^[^_;]\+/ nextgroup=sldComment,sldCommand
syn match sldComment /;.*$/ contains=@Spell
syn match sldCommand /_.*$/ contains=sldBadKeyword,sldKeyword

" The wrong case first: a match that starts at the same place later wins.
execute 'syn match sldBadKeyword /\c_\%(' . s:keywords . '\)/ contained'
execute 'syn match sldKeyword /_\%(SC\|TC\|DM\|QC\|DQ\)/ contained nextgroup=sldEscapedRest'
execute 'syn match sldKeyword /_\%(LC\|PC\)/ contained nextgroup=sldPlainRest'
execute 'syn match sldKeyword /_\%(DY\|LP\)/ contained nextgroup=sldNumberRest'
execute 'syn match sldKeyword /_\%(LF\|LA\|LV\|LT\)/ contained nextgroup=sldWordRest'
execute 'syn match sldKeyword /_C[ESN]/ contained nextgroup=sldCompareRest'
execute 'syn match sldKeyword /_D[OC]/ contained nextgroup=sldNestedRest'
execute 'syn match sldKeyword /_\%(LD\|FI\|WP\)/ contained nextgroup=sldUnused'

" What follows each keyword, to the end of the line.
syn match sldEscapedRest /.*$/ contained contains=sldEscapedText
syn match sldPlainRest   /.*$/ contained contains=sldPlainText
syn match sldNumberRest  /.*$/ contained contains=sldNumber
syn match sldWordRest    /.*$/ contained contains=sldWord
syn match sldCompareRest /.*$/ contained contains=sldCompareText
syn match sldNestedRest  /.*$/ contained contains=sldNested
syn match sldUnused      /.*$/ contained

syn match sldEscapedText /".*$/ contained contains=sldCaretEscape
syn match sldPlainText   /".*$/ contained
syn match sldNumber      /\s\+\zs[-+]\=\d\+/ contained
syn match sldWord        /\s\+\zs.*$/ contained
syn match sldCompareText /"[^"]*"/ contained contains=sldLineEscape nextgroup=sldNestedAfterText skipwhite
syn match sldNestedAfterText /_.*$/ contained contains=sldBadKeyword,sldKeyword
syn match sldNested      /\s\+\zs_.*$/ contained contains=sldBadKeyword,sldKeyword

syn match sldCaretEscape /\^M/ contained
syn match sldLineEscape  /\\[rn]/ contained

hi def link sldComment     Comment
hi def link sldIgnored     Comment
hi def link sldKeyword     Statement
hi def link sldBadKeyword  Error
hi def link sldEscapedText String
hi def link sldPlainText   String
hi def link sldCompareText String
hi def link sldCaretEscape SpecialChar
hi def link sldLineEscape  SpecialChar
hi def link sldNumber      Number
hi def link sldWord        Identifier

let b:current_syntax = "sld"
