; System test kernel in real mode: far JMP, CALL and RET in their direct, memory and 32-bit
; forms, RETF with a stack release, INT n and IRET with the flags image, INT3, INTO, BOUND, and
; far transfers to offsets beyond the CS limit. One report line per check on port E9h.
%include "sys_common.inc"


ROM_BEGIN

bits 16
CONSOLE16

start16:
  cli
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7000
  SETVEC 3, vec3
  SETVEC 4, vec4
  SETVEC 5, vec5
  SETVEC 13, vec13
  SETVEC 0x50, vec50

  jmp 0xF000:(after_jmp - $$)
  P16 {"jmp far missed", 10}
after_jmp:
  P16 "jmp far cs="
  mov ax, cs
  call hex16
  P16 {10}

  call 0xF000:(farproc - $$)
  P16 "call far returned sp="
  mov ax, sp
  call hex16
  P16 {10}

  mov word [0x540], farproc_rel4 - $$
  mov word [0x542], 0xF000
  push word 0x1111
  push word 0x2222
  call far [0x540]
  P16 "call far [mem] with retf 4: sp="
  mov ax, sp
  call hex16
  P16 {10}

  call dword 0xF000:(farproc32 - $$)
  P16 "o32 call far returned sp="
  mov ax, sp
  call hex16
  P16 {10}

  ; INT 50h: the handler sets IF in the stacked FLAGS; IRET loads it.
  int 0x50
  pushf
  pop ax
  P16 "after iret if="
  shr ax, 9
  and ax, 1
  call hex16
  P16 {10}
  cli

  int3
  mov al, 0x7F
  add al, 1
  into
  mov al, 1
  add al, 1
  into
  P16 {"into without overflow: nothing", 10}

  mov word [0x560], 10
  mov word [0x562], 20
  mov ax, 20
  bound ax, [0x560]
  P16 {"bound 20 in 10..20: ok", 10}
  mov ax, 21
  TRY16 bound ax, [0x560]

  ; Offsets beyond the CS limit: a 32-bit far JMP and a 32-bit far CALL leave CS:IP and SP.
  TRY16 jmp dword 0xF000:0x00010000
  mov sp, 0x7000
  TRY16 call dword 0xF000:0x00010000
  P16 "after refused o32 call sp="
  mov ax, sp
  call hex16
  P16 {10}

  SHUTDOWN16

farproc:
  P16 "in far procedure, stacked cs="
  mov bp, sp
  mov ax, [bp + 2]
  call hex16
  P16 {10}
  retf

farproc_rel4:
  retf 4

farproc32:
  P16 "in o32 far procedure, stacked cs="
  mov bp, sp
  mov ax, [bp + 4]
  call hex16
  P16 " high="
  mov ax, [bp + 6]
  call hex16
  P16 {10}
  o32 retf

vec3:
  P16 {"int 03h", 10}
  iret
vec4:
  P16 {"int 04h (into)", 10}
  iret
vec5:
  P16 {"int 05h (#BR)", 10}
  jmp resume
vec13:
  P16 {"int 0dh (#GP)", 10}
  jmp resume
vec50:
  P16 {"int 50h", 10}
  mov bp, sp
  or word [bp + 4], 0x200
  iret
RESUME16_HANDLER

ROM_END
