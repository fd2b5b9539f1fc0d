; Input echo: a 64 KB system ROM that reports every byte the keyboard controller delivers on the
; debug port E9h, so that a test can see which keys and mouse movements reached the guest.
;
; Output lines: "rfb_echo ready" at each start (a reset shows a second one), "K 00xx" for a byte
; from the keyboard, "M 00xx" for a byte from the PS/2 mouse (numbers in hexadecimal). The make
; code of V (2Fh) switches the display extension to 1024x768 with 8 bits per pixel and reports
; "VBE 1024x768".
%include "sys_common.inc"

VBE_INDEX   equ 0x1CE
VBE_DATA    equ 0x1CF

ROM_BEGIN

  CONSOLE16

; Waits until the controller's input buffer is empty.
kbc_wait:
  in al, 0x64
  test al, 2
  jnz kbc_wait
  ret

; Writes AX to display-extension register DX.
vbe_write:
  push dx
  push ax
  mov ax, dx
  mov dx, VBE_INDEX
  out dx, ax
  pop ax
  mov dx, VBE_DATA
  out dx, ax
  pop dx
  ret

start16:
  cli
  cld
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7C00

  ; The auxiliary (mouse) interface on, and the mouse reporting.
  call kbc_wait
  mov al, 0xA8
  out 0x64, al
  call kbc_wait
  mov al, 0xD4
  out 0x64, al
  call kbc_wait
  mov al, 0xF4
  out 0x60, al
  P16 `rfb_echo ready\n`

.poll:
  in al, 0x64
  test al, 1
  jz .poll
  mov bl, al
  in al, 0x60
  xor ah, ah
  test bl, 0x20
  jnz .mouse
  P16 "K "
  call hex16
  P16 `\n`
  cmp al, 0x2F
  jne .poll
  mov dx, 4                     ; enable: off while the mode changes
  xor ax, ax
  call vbe_write
  mov dx, 1
  mov ax, 1024
  call vbe_write
  mov dx, 2
  mov ax, 768
  call vbe_write
  mov dx, 3
  mov ax, 8
  call vbe_write
  mov dx, 4
  mov ax, 0x41                  ; enabled, linear frame buffer
  call vbe_write
  P16 `VBE 1024x768\n`
  jmp .poll
.mouse:
  P16 "M "
  call hex16
  P16 `\n`
  jmp .poll

ROM_END
