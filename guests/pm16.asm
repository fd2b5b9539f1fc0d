; System test kernel: 16-bit protected mode as 286-style code uses it. A 16-bit far JMP into
; protected mode, a 16-bit TSS for the ring-0 stack, ring 3 entered by a 16-bit RETF, a 16-bit
; call gate with a word parameter, a 16-bit interrupt gate and 16-bit IRET back to ring 3.
; One report line per check on port E9h.
%include "sys_common.inc"

IDT_RAM     equ 0x2000
TSS_RAM     equ 0x3000

SEL_CODE0   equ 0x08        ; 16-bit code at the ROM base, ring 0
SEL_FLAT    equ 0x10        ; flat data, ring 0
SEL_STACK0  equ 0x18        ; 16-bit stack at 50000h, ring 0
SEL_CODE3   equ 0x23        ; 16-bit code at the ROM base, ring 3
SEL_STACK3  equ 0x2B        ; 16-bit stack at 60000h, ring 3
SEL_TSS     equ 0x30        ; 16-bit TSS
SEL_GATE    equ 0x3B        ; 16-bit call gate, DPL 3, one parameter

ROM_BEGIN

gdt:
  dq 0
  DESC 0xF0000, 0xFFFF, 0x009A     ; 08
  DESC 0, 0xFFFFF, 0x8092          ; 10
  DESC 0x50000, 0xFFFF, 0x0092     ; 18
  DESC 0xF0000, 0xFFFF, 0x00FA     ; 20
  DESC 0x60000, 0xFFFF, 0x00F2     ; 28
  DESC TSS_RAM, 0x2B, 0x0081       ; 30
  GATE SEL_CODE0, gate_handler - $$, 0xE401   ; 38
gdt_end:

gdt_desc:
  dw gdt_end - gdt - 1
  dd ROMADDR(gdt)
gdt_ram_desc:
  dw gdt_end - gdt - 1
  dd 0x1000

CONSOLE16

start16:
  cli
  lgdt [cs:gdt_desc - $$]
  mov eax, cr0
  or al, 1
  mov cr0, eax
  jmp SEL_CODE0:(pm16 - $$)

pm16:
  mov ax, SEL_FLAT
  mov ds, ax
  mov es, ax
  mov ax, SEL_STACK0
  mov ss, ax
  mov sp, 0x8000
  P16 "16-bit protected mode cs="
  mov ax, cs
  call hex16
  P16 {10}

  ; GDT into RAM (busy bits and accessed bits are written).
  mov si, gdt - $$
  mov di, 0x1000
  mov cx, gdt_end - gdt
.copy:
  cs lodsb
  stosb
  loop .copy
  lgdt [cs:gdt_ram_desc - $$]

  ; IDT: INT 30h and 31h as 16-bit interrupt gates with DPL 3.
  mov di, IDT_RAM
  xor ax, ax
  mov cx, 0x400
  rep stosw
  mov word [IDT_RAM + 0x30 * 8], int30 - $$
  mov word [IDT_RAM + 0x30 * 8 + 2], SEL_CODE0
  mov word [IDT_RAM + 0x30 * 8 + 4], 0xE600
  mov word [IDT_RAM + 0x31 * 8], int31 - $$
  mov word [IDT_RAM + 0x31 * 8 + 2], SEL_CODE0
  mov word [IDT_RAM + 0x31 * 8 + 4], 0xE600
  LOAD_IDT

  ; 16-bit TSS: SP0 and SS0.
  mov di, TSS_RAM
  xor ax, ax
  mov cx, 0x16
  rep stosw
  mov word [TSS_RAM + 2], 0xFFF0
  mov word [TSS_RAM + 4], SEL_STACK0
  mov ax, SEL_TSS
  ltr ax

  ; A far CALL on a 16-bit stack with SP = 2 writes CS at 0 and IP at FFFEh.
  mov sp, 2
  call SEL_CODE0:(far16_target - $$)
far16_return:
  P16 "16-bit stack wrap: cs at 0="
  mov ax, cx
  call hex16
  P16 " ip at fffe ok="
  mov ax, dx
  call hex16
  P16 " sp="
  mov ax, sp
  call hex16
  P16 {10}
  mov sp, 0x8000

  ; IOPL 3, then ring 3 by a 16-bit RETF.
  pushf
  pop ax
  or ax, 0x3000
  push ax
  popf
  push word SEL_STACK3
  push word 0xF000
  push word SEL_CODE3
  push word ring3 - $$
  retf

far16_target:
  mov cx, [ss:0]
  xor dx, dx
  cmp word [ss:0xFFFE], far16_return - $$
  jne .report
  inc dx
.report:
  retf

gate_handler:
  P16 "16-bit call gate cpl="
  mov ax, cs
  and ax, 3
  call hex16
  mov bp, sp
  P16 " param="
  mov ax, [bp + 4]
  call hex16
  P16 " caller sp="
  mov ax, [bp + 6]
  call hex16
  P16 " ss="
  mov ax, [bp + 8]
  call hex16
  P16 " sp="
  mov ax, sp
  call hex16
  P16 {10}
  retf 2

int30:
  mov bp, sp
  P16 "int 30h through a 16-bit gate from cs="
  mov ax, [bp + 2]
  call hex16
  P16 " sp="
  mov ax, [bp + 6]
  call hex16
  P16 " ss="
  mov ax, [bp + 8]
  call hex16
  P16 " if="
  pushf
  pop ax
  shr ax, 9
  and ax, 1
  call hex16
  P16 {10}
  iret

int31:
  P16 {"finish", 10}
  SHUTDOWN16

ring3:
  P16 "ring 3 cs="
  mov ax, cs
  call hex16
  P16 " ss="
  mov ax, ss
  call hex16
  P16 {10}
  push word 0x4444
  call SEL_GATE:0
  P16 "back in ring 3 sp="
  mov ax, sp
  call hex16
  P16 {10}
  int 0x30
  P16 "ring 3 after iret sp="
  mov ax, sp
  call hex16
  P16 {10}
  int 0x31

ROM_END
