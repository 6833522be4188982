_SC "VER" 
_LA 1
_LF a
_LA 2
_LF b
_CE "x" y
_DO _DC _FI
_PC ">x
_DY 1.5
_FI
_SC "never"