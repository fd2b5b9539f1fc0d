; A 64 KiB system ROM whose run reaches a panic: it reports a firmware panic on port 400h (as a
; BIOS does at a failed assertion), then, when the run was told to go on, writes "continued" on
; the debug console (E9h) and ends the run through the shutdown port 8900h.
%include "sys_common.inc"

ROM_BEGIN

start16:
  cli
  xor ax, ax
  mov ss, ax
  mov sp, 0x7c00
  mov dx, 0x400
  mov ax, 1234                  ; the "line number" of the panic
  out dx, ax
  P16 {"continued", 10}
  SHUTDOWN16

CONSOLE16

ROM_END
