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
%define IRETN iretq

%include "cpu_rom32.inc"
%include "trace_exact.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  COPY_BODY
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
ROM_GDT 64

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
  ZERO_DWORDS TSS, 0x68 / 4
  mov qword [TSS + 4], STACK0
  mov qword [TSS + 36], IST1_TOP
  LOAD_TSS
  mov rax, cr0
  or eax, 0x00050000                        ; AM, WP
  mov cr0, rax
  ; The IDT: the fault stubs and the timer interrupt.
  ZERO_DWORDS IDT, 256 * 4
  INSTALL_GATES
  ENTER_CASE SEL_CODE64_3

RUN_CASE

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

FAULT_STUBS 1

; Records the fault (RAX..R15, then vector, error code, RIP, CS, RFLAGS, RSP and SS). In the fault
; loop it resumes at the next round.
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
  FAULT_RECORD_BEGIN
  RECORD_FRAME 7, 128
  mov rax, cr2
  mov [rbx + FR_CR2], rax
  xor ecx, ecx
.reg:
  mov rax, [rsp + rcx * 8]
  mov [rbx + FR_REGS + rcx * 8], rax
  inc ecx
  cmp ecx, 16
  jb .reg
  FAULT_RECORD_END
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

IRQ_HANDLER

KERNEL_GDT
idt_desc:
  dw 256 * 16 - 1
  dq IDT

CODE_WRITE_PAGES
body_end:

RESET_VECTOR
