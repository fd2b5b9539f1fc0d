; The translator exactness kernel in 32-bit protected mode with paging: a 64 KB ROM that starts at
; F000:FFF0, copies its body to 20000h and runs there the loop the case block names (see
; trace_exact.inc), at CPL 0 or CPL 3. Data segments have a limit of 4 MB; the linear pages
; NOT_PRESENT and READ_ONLY are what they say; CR0.WP and CR0.AM are set. Faults (vectors 0-19)
; are recorded and resume at the next round of the fault loop; the test's timer interrupt comes
; in at vector 20h.
bits 16

ROM_BASE equ 0xF0000
BODY     equ 0x20000
PD       equ 0x100000
PT       equ 0x101000

MODE equ 32
%define xa eax
%define xb ebx
%define xc ecx
%define xd edx
%define xsi esi
%define xdi edi
%define xbp ebp
%define xsp esp
%define xspa esp
%define NAT dword
%define PTR 4
%define CODESEG
%define DATAPTR dd

%include "cpu_rom32.inc"
%include "trace_exact.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  mov esi, ROM_BASE + section.body.start
  mov edi, BODY
  mov ecx, (body_end - body_start + 3) / 4
  rep movsd
  mov eax, setup
  jmp eax

align 8
gdt:
  dq 0
  dq 0x00CF9B000000FFFF                     ; flat 32-bit code
  dq 0x00CF93000000FFFF                     ; flat data
gdt_desc:
  dw 23
  dd ROM_BASE + gdt

section body follows=rom align=16 vstart=BODY
bits 32
body_start:
setup:
  lgdt [kernel_gdt_desc]
  jmp SEL_CODE0:.reload
.reload:
  mov ax, SEL_DATA3
  mov ds, ax
  mov es, ax
  mov ax, SEL_FLAT0
  mov fs, ax
  mov gs, ax
  mov ax, SEL_STACK0
  mov ss, ax
  mov esp, STACK0
  ; The TSS: the stack of CPL 0.
  mov edi, TSS
  mov ecx, 0x68 / 4
  xor eax, eax
  rep stosd
  mov dword [TSS + 4], STACK0
  mov dword [TSS + 8], SEL_STACK0
  mov word [TSS + 0x66], 0x68
  mov ax, SEL_TSS
  ltr ax
  ; The first 4 MB identity mapped and user accessible, but for the two special pages.
  mov edi, PD
  mov ecx, 2 * 1024
  xor eax, eax
  rep stosd
  mov dword [PD], PT | 7
  mov edi, PT
  mov eax, 7
  mov ecx, 1024
.map:
  stosd
  add eax, 0x1000
  loop .map
  mov dword [PT + (NOT_PRESENT >> 12) * 4], 0
  mov dword [PT + (READ_ONLY >> 12) * 4], READ_ONLY | 5
  mov eax, PD
  mov cr3, eax
  mov eax, cr0
  or eax, 0x80050000                        ; PG, AM, WP
  mov cr0, eax
  ; The IDT: the fault stubs and the timer interrupt.
  mov edi, IDT
  mov ecx, 512
  xor eax, eax
  rep stosd
  xor ecx, ecx
.gates:
  mov eax, [fault_stubs + ecx * 4]
  call set_gate
  inc ecx
  cmp ecx, 20
  jb .gates
  mov ecx, IRQ_VECTOR
  mov eax, irq_handler
  call set_gate
  lidt [idt_desc]
  cmp dword [CASE + C_RING], 3
  jne run_case
  ; To CPL 3 with IOPL 3 (the run ends through a port) and EFLAGS.AC.
  push SEL_DATA3
  push LOOP_STACK
  push 0x43002
  push SEL_CODE3
  push run_case
  iretd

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

; IDT entry ECX: an interrupt gate to EAX.
set_gate:
  mov [IDT + ecx * 8], ax
  mov word [IDT + ecx * 8 + 2], SEL_CODE0
  mov word [IDT + ecx * 8 + 4], 0x8E00
  shr eax, 16
  mov [IDT + ecx * 8 + 6], ax
  ret

%assign v 0
%rep 20
fault_stub_ %+ v:
%if v = 8 || (v >= 10 && v <= 14) || v = 17
%else
  push dword 0
%endif
  push dword v
  jmp fault_common
%assign v v + 1
%endrep

fault_stubs:
%assign v 0
%rep 20
  dd fault_stub_ %+ v
%assign v v + 1
%endrep

; Records the fault (the PUSHAD frame, then vector, error code, EIP, CS, EFLAGS and, from CPL 3,
; ESP and SS). In the fault loop it resumes at the next round; anywhere else the run ends.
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
  mov eax, [esp + 32]
  mov [ebx + FR_VECTOR], eax
  mov eax, [esp + 36]
  mov [ebx + FR_ERROR], eax
  mov eax, [esp + 40]
  mov [ebx + FR_RIP], eax
  movzx eax, word [esp + 44]
  mov [ebx + FR_CS], eax
  mov eax, [esp + 48]
  mov [ebx + FR_FLAGS], eax
  test byte [esp + 44], 3
  jz .same_ring
  mov eax, [esp + 52]
  mov [ebx + FR_RSP], eax
  movzx eax, word [esp + 56]
  mov [ebx + FR_SS], eax
.same_ring:
  mov eax, cr2
  mov [ebx + FR_CR2], eax
  mov eax, [CASE + C_FAULT_OP]
  cmp eax, FAULT_OPS
  jae .no_op
  mov eax, [fault_ops + eax * 4]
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
  mov dword [esp + 40], ..@fault_resume
  popad
  add esp, 8
  iretd
.stop:
  jmp finish

irq_handler:
  push eax
  push ecx
  push edx
  mov eax, [esp + 12]
  LOG_IRQ
  pop edx
  pop ecx
  pop eax
  iretd

KERNEL_GDT
idt_desc:
  dw 256 * 8 - 1
  dd IDT

CODE_WRITE_PAGES
body_end:

RESET_VECTOR
