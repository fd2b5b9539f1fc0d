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
%define IRETN iretd

%include "cpu_rom32.inc"
%include "trace_exact.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  COPY_BODY
  mov eax, setup
  jmp eax

align 8
ROM_GDT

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
  ZERO_DWORDS TSS, 0x68 / 4
  mov dword [TSS + 4], STACK0
  mov dword [TSS + 8], SEL_STACK0
  LOAD_TSS
  ; The first 4 MB identity mapped and user accessible, but for the two special pages.
  ZERO_DWORDS PD, 2 * 1024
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
  ZERO_DWORDS IDT, 256 * 2
  INSTALL_GATES
  ENTER_CASE SEL_CODE3

RUN_CASE

; IDT entry ECX: an interrupt gate to EAX (DL, the IST of 64-bit gates, is left alone).
set_gate:
  mov [IDT + ecx * 8], ax
  mov word [IDT + ecx * 8 + 2], SEL_CODE0
  mov word [IDT + ecx * 8 + 4], 0x8E00
  shr eax, 16
  mov [IDT + ecx * 8 + 6], ax
  ret

FAULT_STUBS 1

; Records the fault (the PUSHAD frame, then vector, error code, EIP, CS, EFLAGS and, from CPL 3,
; ESP and SS). In the fault loop it resumes at the next round.
fault_common:
  pushad
  FAULT_RECORD_BEGIN
  test byte [esp + 44], 3
  jnz .from_cpl3
  RECORD_FRAME 5, 32
  jmp .frame_done
.from_cpl3:
  RECORD_FRAME 7, 32
.frame_done:
  mov eax, cr2
  mov [ebx + FR_CR2], eax
  RECORD_PUSHAD
  FAULT_RECORD_END
  mov dword [esp + 40], ..@fault_resume
  popad
  add esp, 8
  iretd

IRQ_HANDLER

KERNEL_GDT
idt_desc:
  dw 256 * 8 - 1
  dd IDT

CODE_WRITE_PAGES
body_end:

RESET_VECTOR
