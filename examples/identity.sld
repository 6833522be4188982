; A unit's own identity, given by kestrin-station from the pools of its station file's [values]:
; the demo's image, then the unit's serial number and MAC address written into it, and the serial
; read back. A unit that does not answer with its serial fails the run.
_TC "^M"
_LF demo-image.bin
_LA 0x10000
_LV DATE
_LD
_SC "serial ${SERIAL}"
_SC "mac ${MAC}"
_QC "serial"
_CN "${SERIAL}" _DM "Error! The unit did not keep serial ${SERIAL}"
_FI
