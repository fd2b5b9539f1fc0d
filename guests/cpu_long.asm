; Long mode on real guest code: a 64 KB system ROM that starts at F000:FFF0, goes through
; protected mode into 64-bit mode with four-level paging (2 MB pages) and reports through port
; 8900h:
;   'L' a 64-bit immediate stored and loaded back through a 64-bit register,
;   'R' a RIP-relative load read the constant next to the code,
;   'F' a write to an address without a page raised #PF with CR2 and error code 2, delivered
;       through a 64-bit interrupt gate; the handler skipped the write and returned with IRETQ,
;   then 0xFF.
bits 16

ROM_BASE equ 0xF0000
PML4     equ 0x100000
PDPT     equ 0x101000
PDT      equ 0x102000
IDT      equ 0x80000
REPORT   equ 0x8900
FLAG     equ 0x500

%include "cpu_rom32.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  LINK_LONG_TABLES PML4, PDPT, PDT
  mov dword [PDT], 0x000000 | 0x83          ; 2 MB pages: 0-4 MB identity
  mov dword [PDT + 8], 0x200000 | 0x83
  mov edi, IDT
  mov ecx, 1024
  rep stosd
  mov eax, ROM_BASE + pf_handler
  mov word [IDT + 14 * 16], ax
  mov word [IDT + 14 * 16 + 2], 0x18
  mov word [IDT + 14 * 16 + 4], 0x8E00
  shr eax, 16
  mov word [IDT + 14 * 16 + 6], ax
  ENTER_LONG64 PML4

bits 64
lm64:
  lidt [ROM_BASE + idt_desc]
  mov dx, REPORT
  mov rax, 0x123456789abcdef0
  mov [0x600], rax
  mov rbx, [0x600]
  mov rcx, 0x123456789abcdef0
  cmp rbx, rcx
  jne .no_l
  mov al, 'L'
  out dx, al
.no_l:
  mov rax, [rel constant]
  cmp eax, 0x5a5a1234
  jne .no_r
  mov al, 'R'
  out dx, al
.no_r:
  mov byte [FLAG], 0
  mov rbx, 0x40000000                       ; no page: PDPT entry 1 is empty
  mov byte [rbx], 1                         ; C6 03 01, three bytes
  cmp byte [FLAG], 1
  jne .no_f
  mov al, 'F'
  out dx, al
.no_f:
  mov al, 0xFF
  out dx, al
  jmp $

pf_handler:
  pop rax                                   ; error code
  cmp rax, 2
  jne .skip
  mov rax, cr2
  cmp rax, 0x40000000
  jne .skip
  mov byte [FLAG], 1
.skip:
  add qword [rsp], 3                        ; step over the faulting write
  iretq

align 8
constant:
  dq 0x5a5a1234
ROM_GDT 64
idt_desc:
  dw 256 * 16 - 1
  dq IDT

RESET_VECTOR
