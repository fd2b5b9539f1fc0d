; Protected mode with paging on real guest code: a 64 KB system ROM that starts at F000:FFF0,
; enters 32-bit protected mode, builds two-level page tables, turns paging on and reports through
; port 8900h:
;   'P' a store through a mapped page reached the physical page behind it,
;   'X' code copied into a mapped page ran there,
;   'F' a write to a page that was not present raised #PF with CR2 and error code 2; the handler
;       mapped the page and the write went through on return,
;   then 0xFF.
bits 16

ROM_BASE equ 0xF0000
PD       equ 0x100000
PT0      equ 0x101000
PT1      equ 0x102000
IDT      equ 0x80000
REPORT   equ 0x8900

%include "cpu_rom32.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  ; Page tables: the first 4 MB identity mapped, linear 4 MB (PT1) entry 0 -> physical 2 MB.
  mov edi, PD
  mov ecx, 1024
  xor eax, eax
  rep stosd
  mov edi, PT1
  mov ecx, 1024
  rep stosd
  mov dword [PD], PT0 | 3
  mov dword [PD + 4], PT1 | 3
  mov edi, PT0
  mov eax, 3
  mov ecx, 1024
.fill:
  mov [edi], eax
  add eax, 0x1000
  add edi, 4
  dec ecx
  jnz .fill
  mov dword [PT1], 0x200000 | 3
  ; IDT: vector 14 only.
  mov edi, IDT
  mov ecx, 512
  xor eax, eax
  rep stosd
  IDT_GATE 14, pf_handler
  lidt [ROM_BASE + idt_desc]
  mov eax, PD
  mov cr3, eax
  mov eax, cr0
  or eax, 0x80000000
  mov cr0, eax

  mov dx, REPORT
  ; A store through the mapped page lands at physical 2 MB (identity mapped, so visible there).
  mov dword [0x400010], 0x12345678
  cmp dword [0x200010], 0x12345678
  jne .no_p
  mov al, 'P'
  out dx, al
.no_p:
  ; Code in a mapped page.
  mov esi, ROM_BASE + routine
  mov edi, 0x400100
  mov ecx, routine_end - routine
  rep movsb
  xor eax, eax
  mov ebx, 0x400100                   ; absolute: the ROM runs 0xF0000 above its origin
  call ebx
  cmp eax, 0xCAFE
  jne .no_x
  mov al, 'X'
  out dx, al
.no_x:
  ; A write to a page that is not present yet.
  mov byte [fault_seen], 0
  mov dword [0x401020], 0xAABBCCDD
  cmp dword [0x201020], 0xAABBCCDD
  jne .no_f
  cmp byte [fault_seen], 1
  jne .no_f
  mov al, 'F'
  out dx, al
.no_f:
  mov al, 0xFF
  out dx, al
  jmp $

pf_handler:
  pop eax                             ; error code
  cmp eax, 2                          ; write, not present, supervisor
  jne .bad
  mov eax, cr2
  cmp eax, 0x401020
  jne .bad
  mov byte [fault_seen], 1
.bad:
  mov dword [PT1 + 4], 0x201000 | 3   ; map the page; the write restarts
  iret

routine:
  mov eax, 0xCAFE
  ret
routine_end:

fault_seen equ 0x500

align 8
ROM_GDT
idt_desc:
  dw 256 * 8 - 1
  dd IDT

RESET_VECTOR
