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
  ; The interrupt vectors: the fault stubs and the timer interrupt.
  xor ebx, ebx
.vectors:
  mov ax, [cs:fault_stubs_rom + ebx * 2]
  mov [ebx * 4], ax
  mov word [ebx * 4 + 2], BODY_SEG
  inc bx
  cmp bx, 20
  jb .vectors
  mov word [IRQ_VECTOR * 4], irq_handler
  mov word [IRQ_VECTOR * 4 + 2], BODY_SEG
  jmp BODY_SEG:run_case

fault_stubs_rom:
%assign v 0
%rep 20
  dw fault_stub_ %+ v
%assign v v + 1
%endrep

section body follows=rom align=16 vstart=0
body_start:
run_case:
  ARM_FIRST
  mov eax, [CASE + C_KIND]
  cmp eax, K_INTEGER
  je integer_loop
  cmp eax, K_FAULT
  je fault_loop
  cmp eax, K_CODE_WRITE
  je code_write_loop
finish:
  FINISH_STORE

INTEGER_LOOP
FAULT_LOOP
CODE_WRITE_LOOP

%assign v 0
%rep 20
fault_stub_ %+ v:
  push word v
  jmp fault_common
%assign v v + 1
%endrep

; Records the fault (the PUSHAD frame, then vector, IP, CS and FLAGS). In the fault loop it
; resumes at the next round; anywhere else the run ends.
fault_common:
  pushad
  mov ebx, [RESULT + R_FAULTS]
  cmp ebx, MAX_FAULTS
  jae .stop
  shl ebx, 8
  add ebx, RESULT + R_FAULT_REC
  rdtsc
  mov [ebx + FR_TSC], eax
  mov [ebx + FR_TSC + 4], edx
  movzx eax, word [esp + 32]
  mov [ebx + FR_VECTOR], eax
  movzx eax, word [esp + 34]
  mov [ebx + FR_RIP], eax
  movzx eax, word [esp + 36]
  mov [ebx + FR_CS], eax
  movzx eax, word [esp + 38]
  mov [ebx + FR_FLAGS], eax
  mov eax, [CASE + C_FAULT_OP]
  cmp eax, FAULT_OPS
  jae .no_op
  movzx eax, word [cs:fault_ops + eax * 2]
  mov [ebx + FR_EXPECTED], eax
.no_op:
  ; RAX..RDI from the PUSHAD frame (EDI first).
  xor ecx, ecx
.reg:
  mov edx, 7
  sub edx, ecx
  mov eax, [esp + edx * 4]
  mov [ebx + FR_REGS + ecx * 8], eax
  inc ecx
  cmp ecx, 8
  jb .reg
  inc dword [RESULT + R_FAULTS]
  cmp dword [CASE + C_KIND], K_FAULT
  jne .stop
  mov word [esp + 34], ..@fault_resume
  popad
  add sp, 2
  iret
.stop:
  jmp finish

irq_handler:
  push eax
  push ecx
  push edx
  movzx eax, word [esp + 12]
  LOG_IRQ
  pop edx
  pop ecx
  pop eax
  iret

CODE_WRITE_PAGES
body_end:

section reset start=0xFFF0 vstart=0xFFF0
bits 16
  jmp start
  times 16 - ($ - $$) db 0
