; System test kernel: pops into SS between 16-bit and 32-bit stack segments, in both directions,
; with 32-bit and 16-bit operands. A pop steps the stack pointer at the width of the stack it
; reads from, before the new SS takes effect; a pop whose load faults leaves ESP as it was. Then
; ARPL on a read-only data segment: #GP only when the destination has to be written.
; One line per check.
%include "sys_common.inc"

GDT_RAM     equ 0x1000
IDT_RAM     equ 0x2000
STACK_TOP   equ 0x8F000

FLAT32      equ 0x10        ; data, 32-bit stack (B set)
DATA16      equ 0x18        ; data, 16-bit stack (B clear), limit 64 KB
READ_ONLY   equ 0x20        ; read-only data

ROM_BEGIN

gdt:
  dq 0
  DESC 0, 0xFFFFF, 0xC09A          ; 08 code, ring 0
  DESC 0, 0xFFFFF, 0xC092          ; 10 data, 32-bit
  DESC 0, 0x0FFFF, 0x0092          ; 18 data, 16-bit, byte granular
  DESC 0, 0xFFFFF, 0xC090          ; 20 read-only data
gdt_end:

GDT_ROM_DESC

start16:
  cli
  ENTER_PM32 0x08

bits 32
pm_entry:
  mov ax, FLAT32
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov esp, STACK_TOP
  GDT_TO_RAM
  IDT_FAULTS 0x08
  LOAD_IDT

  ; One case per macro use: the SS in force, ESP before the pop, the selector popped and the
  ; operand size (o32 or o16), and the report text. The popped word sits where the old stack addresses it: SS base 0
  ; plus SP for the 16-bit stack, plus ESP for the 32-bit one. Reports ESP after the pop.
%macro POP_SS_CASE 6
  mov ax, %1
  mov ss, ax
  mov esp, %2
  mov word [%4], %3
  %5 pop ss
  mov ebx, esp
  mov ax, ss
  mov cx, FLAT32
  mov ss, cx
  mov esp, STACK_TOP
  mov esi, %%text
  call puts32
  call hex4
  PRINT " esp="
  mov eax, ebx
  call hex8
  call newline
  jmp %%over
%%text: db %6, 0
%%over:
%endmacro

  POP_SS_CASE DATA16, 0x2FFFC, FLAT32, 0xFFFC, o32, "pop32 ss from 16-bit stack: ss="
  POP_SS_CASE FLAT32, 0x2FFFC, DATA16, 0x2FFFC, o32, "pop32 ss from 32-bit stack: ss="
  POP_SS_CASE DATA16, 0x2FFFE, FLAT32, 0xFFFE, o16, "pop16 ss from 16-bit stack: ss="
  POP_SS_CASE FLAT32, 0x2FFFE, DATA16, 0x2FFFE, o16, "pop16 ss from 32-bit stack: ss="

  ; A pop of a null selector into SS faults after the pointer has moved: ESP is put back.
  mov ax, DATA16
  mov ss, ax
  mov esp, 0xFFFC
  mov word [0xFFFC], 0
  TRY pop ss
  mov ebx, esp
  mov ax, FLAT32
  mov ss, ax
  mov esp, STACK_TOP
  PRINT "after the fault esp="
  mov eax, ebx
  call hex8
  call newline

  ; ARPL on a read-only segment: raising the RPL would write (#GP), keeping it does not.
  mov word [SCRATCH], 0x0013
  mov ax, READ_ONLY
  mov es, ax
  mov bx, 0x0001
  arpl [es:SCRATCH], bx
  call show_zf
  mov bx, 0x0003
  mov word [SCRATCH], 0x0010
  TRY arpl [es:SCRATCH], bx
  mov ax, [SCRATCH]
  PRINT "arpl read-only kept "
  call hex4
  call newline
  mov ax, FLAT32
  mov es, ax
  call shutdown32

show_zf:
  pushfd
  PRINT "arpl read-only rpl kept zf="
  pop eax
  shr eax, 6
  and eax, 1
  call hex1
  call newline
  ret

CONSOLE32
SETGATE32
FAULT_HANDLERS32

ROM_END
