; A sample script
_TC "^M"
_sc "lower"
_SC "reset^M"
_DY 1500
_LF demo-image.bin
_CE "OK\r" _SC "go^M"
_DO _DM "done"
  junk _FI
plain text line
