; A 64 KB system ROM that drives the Cirrus BitBLT engine from the graphics-controller ports.
; It places the frame buffer at E0000000h, unlocks the extension registers, switches to the
; extended mode, fills 64 KB of source bytes at 30000h (byte i = (i * 9Dh + (i >> 7)) & FFh, i
; counted from 30000h), then runs the operations of the table `ops` one after the other: every
; raster operation forward and backward, an overlapping copy, pattern copies, colour expansion
; with and without transparency, a solid fill and CPU-to-video transfers, whose source bytes
; (byte j = (j * 13 + 5) & FFh, j counted from 0 in each operation) it writes into the window at
; A0000h. Last it reports on port E9h the number of operations, how many left the engine busy,
; and the FNV-1a hash of the first 256 KB of video memory, which the test compares with a
; reference computed from the engine's rules. The word "Shutdown" on port 8900h ends the run.
;
; Machine: this ROM as the system BIOS, the 440FX chipset with the Cirrus in slot 1 (device 2).
%include "sys_common.inc"

bits 16
org 0
%include "pci_display.inc"

CIRRUS_CONFIG equ 0x80001000    ; bus 0, device 2, function 0 through CF8h
LFB_BASE      equ 0xE0000000
OPS           equ 0x600         ; variables in RAM: operations run (word)
BUSY          equ 0x602         ; operations that left the engine busy (word)

; One operation: the values of the registers in `reg_order`, then the count of CPU source bytes.
%macro BLT 13  ; dst, src, width, height, dstpitch, srcpitch, mode, rop, modeext, skip, fg, bg, cpu
  db ((%3) - 1) & 0xFF, ((%3) - 1) >> 8, ((%4) - 1) & 0xFF, ((%4) - 1) >> 8
  db (%5) & 0xFF, (%5) >> 8, (%6) & 0xFF, (%6) >> 8
  db (%1) & 0xFF, ((%1) >> 8) & 0xFF, (%1) >> 16
  db (%2) & 0xFF, ((%2) >> 8) & 0xFF, (%2) >> 16
  db %10, %7, %8, %9
  db (%12) & 0xFF, ((%12) >> 8) & 0xFF, ((%12) >> 16) & 0xFF, ((%12) >> 24) & 0xFF
  db (%11) & 0xFF, ((%11) >> 8) & 0xFF, ((%11) >> 16) & 0xFF, ((%11) >> 24) & 0xFF
  dw %13
%endmacro
OP_SIZE equ 28
REGS    equ 26

; Raster operation k forward and backward.
%macro ROP_PAIR 2  ; k, rop
  BLT 0x0010 + (%1) * 0x800, 0x30000 + (%1) * 0x100, 40, 6, 256, 200, 0x00, %2, 0, 0, 0, 0, 0
  BLT 0x10000 + (%1) * 0x800 + 5 * 256 + 39, 0x34000 + (%1) * 0x100 + 5 * 200 + 39, 40, 6, 256, \
      200, 0x01, %2, 0, 0, 0, 0, 0
%endmacro

start:
  cli
  cld
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7C00
  mov word [OPS], 0
  mov word [BUSY], 0

  ; The frame buffer at LFB_BASE, memory and I/O decoding on.
  mov eax, CIRRUS_CONFIG | 0x10
  mov edx, LFB_BASE
  call pci_write32
  mov eax, CIRRUS_CONFIG | 0x04
  mov edx, 0x0003
  call pci_write32

  ; Unlock, extended mode with 8 bits per pixel.
  mov dx, 0x3C4
  mov ax, 0x1206
  out dx, ax
  mov ax, 0x0107
  out dx, ax

  ; Big real mode: FS with a 4 GB limit.
  ENTER_BIG_REAL_FS

  ; The source bytes.
  mov edi, LFB_BASE + 0x30000
  xor ecx, ecx
.fill:
  mov eax, ecx
  imul eax, eax, 0x9D
  mov edx, ecx
  shr edx, 7
  add eax, edx
  a32 mov [fs:edi], al
  inc edi
  inc ecx
  cmp ecx, 0x10000
  jb .fill

  ; The operations.
  mov si, ops
.op:
  cmp si, ops_end
  jae .done
  xor bx, bx
.reg:
  mov dx, 0x3CE
  mov al, [cs:reg_order + bx]
  out dx, al
  inc dx
  mov al, [cs:si + bx]
  out dx, al
  inc bx
  cmp bx, REGS
  jb .reg
  ; Start.
  mov dx, 0x3CE
  mov ax, 0x0231
  out dx, ax
  ; CPU source bytes into the window.
  mov cx, [cs:si + REGS]
  xor di, di
  push es
  mov ax, 0xA000
  mov es, ax
.cpu:
  jcxz .cpu_done
  mov ax, di
  mov ah, 13
  mul ah
  add al, 5
  mov [es:di], al
  inc di
  dec cx
  jmp .cpu
.cpu_done:
  pop es
  ; The engine must be idle again.
  mov dx, 0x3CE
  mov al, 0x31
  out dx, al
  inc dx
  in al, dx
  test al, 0x03
  jz .idle
  inc word [BUSY]
  ; Reset the engine so that the next operation starts from idle.
  mov dx, 0x3CE
  mov ax, 0x0431
  out dx, ax
  mov ax, 0x0031
  out dx, ax
.idle:
  inc word [OPS]
  add si, OP_SIZE
  jmp .op

.done:
  ; FNV-1a over the first 256 KB of video memory.
  mov esi, LFB_BASE
  mov ebx, 0x811C9DC5
.hash:
  a32 movzx eax, byte [fs:esi]
  xor ebx, eax
  imul ebx, ebx, 16777619
  inc esi
  cmp esi, LFB_BASE + 0x40000
  jb .hash
  mov [SCRATCH], ebx

  mov si, msg_ops
  call puts16
  mov ax, [OPS]
  call hex16
  mov si, msg_busy
  call puts16
  mov ax, [BUSY]
  call hex16
  mov si, msg_hash
  call puts16
  mov eax, [SCRATCH]
  call hex32
  call newline
  SHUTDOWN16



reg_order:
  db 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2C, 0x2D, 0x2E
  db 0x2F, 0x30, 0x32, 0x33, 0x00, 0x10, 0x12, 0x14, 0x01, 0x11, 0x13, 0x15

ops:
  ROP_PAIR 0, 0x00
  ROP_PAIR 1, 0x05
  ROP_PAIR 2, 0x06
  ROP_PAIR 3, 0x09
  ROP_PAIR 4, 0x0B
  ROP_PAIR 5, 0x0D
  ROP_PAIR 6, 0x0E
  ROP_PAIR 7, 0x50
  ROP_PAIR 8, 0x59
  ROP_PAIR 9, 0x6D
  ROP_PAIR 10, 0x90
  ROP_PAIR 11, 0x95
  ROP_PAIR 12, 0xAD
  ROP_PAIR 13, 0xD0
  ROP_PAIR 14, 0xD6
  ROP_PAIR 15, 0xDA
  ; An overlapping copy one byte up the same line smears the first byte.
  BLT 0x8000, 0x30000, 64, 1, 256, 256, 0x00, 0x0D, 0, 0, 0, 0, 0
  BLT 0x8011, 0x8010, 40, 1, 256, 256, 0x00, 0x0D, 0, 0, 0, 0, 0
  ; Pattern copies: plain at 8 and 16 bits per pixel, colour-expanded opaque and transparent.
  BLT 0x20000, 0x30005, 64, 12, 256, 0, 0x40, 0x0D, 0, 0, 0, 0, 0
  BLT 0x21000, 0x30040, 64, 10, 256, 0, 0x50, 0x59, 0, 2, 0, 0, 0
  BLT 0x22000, 0x30083, 64, 10, 256, 0, 0xC0, 0x0D, 0, 0, 0x12, 0x34, 0
  BLT 0x23000, 0x300C1, 64, 10, 256, 0, 0xD8, 0x0D, 0, 1, 0x5678, 0, 0
  ; Colour expansion from video memory: opaque, transparent at 24 bits, inverted transparent.
  BLT 0x24000, 0x30200, 48, 8, 256, 0, 0x80, 0x0D, 0, 3, 0xEE, 0x11, 0
  BLT 0x25000, 0x30300, 48, 8, 256, 0, 0xA8, 0x0D, 0, 6, 0xABCDEF, 0, 0
  BLT 0x26000, 0x30400, 48, 8, 256, 0, 0x98, 0x0D, 0x02, 0, 0, 0x1357, 0
  ; Solid fill at 32 bits per pixel.
  BLT 0x27000, 0, 64, 9, 256, 0, 0xF0, 0x0D, 0x04, 0, 0x11223344, 0, 0
  ; CPU to video: a plain copy (12 bytes a line for 10), opaque and transparent colour
  ; expansion, a pattern.
  BLT 0x28000, 0, 10, 3, 256, 0, 0x04, 0x59, 0, 0, 0, 0, 36
  BLT 0x29000, 0, 20, 4, 256, 0, 0x84, 0x0D, 0, 0, 0xAA, 0x55, 12
  BLT 0x2A000, 0, 32, 3, 256, 0, 0x9C, 0x0D, 0, 0, 0x4321, 0, 6
  BLT 0x2B000, 0, 32, 8, 256, 0, 0x44, 0x0D, 0, 0, 0, 0, 64
ops_end:


msg_ops:      db "ops ", 0
msg_busy:     db " busy ", 0
msg_hash:     db " hash ", 0

  times 0xFFF0 - ($ - $$) db 0xF4
reset_vector:
  jmp 0xF000:start
  times 0x10000 - ($ - $$) db 0xF4
