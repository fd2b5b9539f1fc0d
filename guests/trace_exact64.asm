; The translator exactness kernel in 64-bit mode: a 64 KB ROM that starts at F000:FFF0, copies its
; body to 20000h, enters 64-bit mode with four-level paging and runs there the loop the case block
; names (see trace_exact.inc), at CPL 0 or CPL 3. The first 4 MB are identity mapped and user
; accessible (2 MB pages, but 4 KB pages from 2 MB on), but for the linear pages NOT_PRESENT and
; READ_ONLY; CR0.WP and CR0.AM are set. Faults (vectors 0-19) are delivered on IST 1, recorded and
; resume at the next round of the fault loop; the test's timer interrupt comes in at vector 20h.
bits 16

ROM_BASE equ 0xF0000
BODY     equ 0x20000
PML4     equ 0x100000
PDPT     equ 0x101000
PDT      equ 0x102000
PT       equ 0x103000
IST1_TOP equ 0x9000

MODE equ 64
%define xa rax
%define xb rbx
%define xc rcx
%define xd rdx
%define xsi rsi
%define xdi rdi
%define xbp rbp
%define xsp rsp
%define xspa rsp
%define NAT qword
%define PTR 8
%define CODESEG
%define DATAPTR dq

%include "cpu_rom32.inc"
%include "trace_exact.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  mov esi, ROM_BASE + section.body.start
  mov edi, BODY
  mov ecx, (body_end - body_start + 3) / 4
  rep movsd
  LINK_LONG_TABLES PML4, PDPT, PDT
  or dword [PML4], 4
  or dword [PDPT], 4
  mov dword [PDT], 0x000000 | 0x87          ; 0-2 MB: one page
  mov dword [PDT + 8], PT | 7               ; 2-4 MB: 4 KB pages
  mov edi, PT
  mov eax, 0x200000 | 7
  mov ecx, 512
.map:
  mov [edi], eax
  mov dword [edi + 4], 0
  add eax, 0x1000
  add edi, 8
  loop .map
  mov dword [PT + ((NOT_PRESENT - 0x200000) >> 12) * 8], 0
  mov dword [PT + ((READ_ONLY - 0x200000) >> 12) * 8], READ_ONLY | 5
  ENTER_LONG64 PML4

bits 64
lm64:
  mov rax, setup
  jmp rax

align 8
gdt:
  dq 0
  dq 0x00CF9B000000FFFF                     ; flat 32-bit code
  dq 0x00CF93000000FFFF                     ; flat data
  dq 0x00AF9B000000FFFF                     ; 64-bit code
gdt_desc:
  dw 31
  dd ROM_BASE + gdt

section body follows=rom align=16 vstart=BODY
bits 64
body_start:
setup:
  lgdt [kernel_gdt_desc]
  mov ax, SEL_FLAT0
  mov ds, ax
  mov es, ax
  mov fs, ax
  mov gs, ax
  mov ss, ax
  mov rsp, STACK0
  ; The TSS: the stack of CPL 0 and IST 1.
  mov edi, TSS
  mov ecx, 0x68 / 4
  xor eax, eax
  rep stosd
  mov qword [TSS + 4], STACK0
  mov qword [TSS + 36], IST1_TOP
  mov word [TSS + 0x66], 0x68
  mov ax, SEL_TSS
  ltr ax
  mov rax, cr0
  or eax, 0x00050000                        ; AM, WP
  mov cr0, rax
  ; The IDT: the fault stubs and the timer interrupt.
  mov edi, IDT
  mov ecx, 1024
  xor eax, eax
  rep stosd
  xor ecx, ecx
.gates:
  mov rax, [fault_stubs + rcx * 8]
  mov dl, 1
  call set_gate
  inc ecx
  cmp ecx, 20
  jb .gates
  mov ecx, IRQ_VECTOR
  mov rax, irq_handler
  mov dl, 0
  call set_gate
  lidt [idt_desc]
  cmp dword [CASE + C_RING], 3
  jne run_case
  ; To CPL 3 with IOPL 3 (the run ends through a port) and EFLAGS.AC.
  push SEL_DATA3
  push LOOP_STACK
  push 0x43002
  push SEL_CODE64_3
  mov rax, run_case
  push rax
  iretq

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

; IDT entry RCX: an interrupt gate to RAX on IST DL.
set_gate:
  shl ecx, 4
  mov [IDT + rcx], ax
  mov word [IDT + rcx + 2], SEL_CODE64
  mov [IDT + rcx + 4], dl
  mov byte [IDT + rcx + 5], 0x8E
  shr rax, 16
  mov [IDT + rcx + 6], ax
  shr rax, 16
  mov [IDT + rcx + 8], eax
  shr ecx, 4
  ret

%assign v 0
%rep 20
fault_stub_ %+ v:
%if v = 8 || (v >= 10 && v <= 14) || v = 17
%else
  push qword 0
%endif
  push qword v
  jmp fault_common
%assign v v + 1
%endrep

fault_stubs:
%assign v 0
%rep 20
  dq fault_stub_ %+ v
%assign v v + 1
%endrep

; Records the fault (RAX..R15, then vector, error code, RIP, CS, RFLAGS, RSP and SS). In the fault
; loop it resumes at the next round; anywhere else the run ends.
fault_common:
  push r15
  push r14
  push r13
  push r12
  push r11
  push r10
  push r9
  push r8
  push rdi
  push rsi
  push rbp
  push rsp
  push rbx
  push rdx
  push rcx
  push rax
  mov ebx, [RESULT + R_FAULTS]
  cmp ebx, MAX_FAULTS
  jae .stop
  shl ebx, 8
  add ebx, RESULT + R_FAULT_REC
  rdtsc
  mov [rbx + FR_TSC], eax
  mov [rbx + FR_TSC + 4], edx
  xor ecx, ecx
.frame:
  mov rax, [rsp + 128 + rcx * 8]
  mov [rbx + FR_VECTOR + rcx * 8], rax
  inc ecx
  cmp ecx, 7
  jb .frame
  mov rax, cr2
  mov [rbx + FR_CR2], rax
  mov eax, [CASE + C_FAULT_OP]
  cmp eax, FAULT_OPS
  jae .no_op
  mov rax, [fault_ops + rax * 8]
  mov [rbx + FR_EXPECTED], rax
.no_op:
  xor ecx, ecx
.reg:
  mov rax, [rsp + rcx * 8]
  mov [rbx + FR_REGS + rcx * 8], rax
  inc ecx
  cmp ecx, 16
  jb .reg
  inc dword [RESULT + R_FAULTS]
  cmp dword [CASE + C_KIND], K_FAULT
  jne .stop
  mov rax, ..@fault_resume
  mov [rsp + 128 + 16], rax
  pop rax
  pop rcx
  pop rdx
  pop rbx
  add rsp, 8
  pop rbp
  pop rsi
  pop rdi
  pop r8
  pop r9
  pop r10
  pop r11
  pop r12
  pop r13
  pop r14
  pop r15
  add rsp, 16
  iretq
.stop:
  jmp finish

irq_handler:
  push rax
  push rcx
  push rdx
  mov rax, [rsp + 24]
  LOG_IRQ
  pop rdx
  pop rcx
  pop rax
  iretq

KERNEL_GDT
idt_desc:
  dw 256 * 16 - 1
  dq IDT

CODE_WRITE_PAGES
body_end:

RESET_VECTOR
