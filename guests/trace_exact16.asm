; The translator exactness kernel in real mode: a 64 KB ROM that starts at F000:FFF0, copies its
; body to 2000:0000 and runs there the loop the case block names (see trace_exact.inc) with DS,
; ES and SS zero. Faults (vectors 0-19) are recorded and resume at the next round of the fault
; loop; the test's timer interrupt comes in at vector 20h.
bits 16

BODY_SEG equ 0x2000

MODE equ 16
%define xa ax
%define xb bx
%define xc cx
%define xd dx
%define xsi si
%define xdi di
%define xbp bp
%define xsp sp
%define xspa esp
%define NAT word
%define PTR 2
%define CODESEG cs:
%define DATAPTR dw
%define IRETN iret

%include "trace_exact.inc"

section rom start=0 vstart=0
start:
  cli
  cld
  xor ax, ax
  mov ss, ax
  mov esp, STACK0
  mov ax, 0xF000
  mov ds, ax
  mov ax, BODY_SEG
  mov es, ax
  mov si, section.body.start
  xor di, di
  mov cx, body_end - body_start
  rep movsb
  xor ax, ax
  mov ds, ax
  mov es, ax
  jmp BODY_SEG:setup

section body follows=rom align=16 vstart=0
body_start:
setup:
  ; The interrupt vectors: the fault stubs and the timer interrupt.
  xor ebx, ebx
.vectors:
  mov ax, [cs:fault_stubs + ebx * 2]
  mov [ebx * 4], ax
  mov word [ebx * 4 + 2], BODY_SEG
  inc bx
  cmp bx, 20
  jb .vectors
  mov word [IRQ_VECTOR * 4], irq_handler
  mov word [IRQ_VECTOR * 4 + 2], BODY_SEG

RUN_CASE

FAULT_STUBS 0

; Records the fault (the PUSHAD frame, then vector, error code 0, IP, CS and FLAGS). In the fault loop it
; resumes at the next round.
fault_common:
  pushad
  FAULT_RECORD_BEGIN
  RECORD_FRAME 5, 32
  RECORD_PUSHAD
  FAULT_RECORD_END
  mov word [esp + 36], ..@fault_resume
  popad
  add sp, 4
  iret

IRQ_HANDLER

CODE_WRITE_PAGES
body_end:

section reset start=0xFFF0 vstart=0xFFF0
bits 16
  jmp start
  times 16 - ($ - $$) db 0
