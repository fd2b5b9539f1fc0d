; Benchmark guest: a 64 KB system ROM that starts at F000:FFF0, goes through protected mode into
; 64-bit mode with four-level paging (the first 2 MB in 4 KB pages, the next 2 MB as one large
; page), copies the mix of bench_body.inc into RAM and runs it there with 64-bit registers and
; RIP-relative globals.
bits 16

ROM_BASE equ 0xF0000
CODE_RAM equ 0x10000
BODY_ROM equ 0x8000                         ; offset of the body in the ROM
BODY_SIZE equ 0x2000
PML4     equ 0x20000
PDPT     equ 0x21000
PDT      equ 0x22000
PT       equ 0x23000

%include "cpu_rom32.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  cld
  mov esi, ROM_BASE + BODY_ROM
  mov edi, CODE_RAM
  mov ecx, BODY_SIZE / 4
  rep movsd
  mov edi, PML4
  mov ecx, 3 * 1024
  xor eax, eax
  rep stosd
  mov dword [PML4], PDPT | 3
  mov dword [PDPT], PDT | 3
  mov dword [PDT], PT | 3
  mov dword [PDT + 8], 0x200000 | 0x83
  mov edi, PT
  mov eax, 3
  mov ecx, 512
.map:
  mov [edi], eax
  mov dword [edi + 4], 0
  add eax, 0x1000
  add edi, 8
  dec ecx
  jnz .map
  mov eax, cr4
  or eax, 0x20                              ; PAE
  mov cr4, eax
  mov eax, PML4
  mov cr3, eax
  mov ecx, 0xC0000080                       ; EFER
  rdmsr
  or eax, 0x100                             ; LME
  wrmsr
  mov eax, cr0
  or eax, 0x80000000
  mov cr0, eax
  jmp 0x18:(ROM_BASE + lm64)

bits 64
lm64:
  mov rsp, 0x90000
  mov eax, CODE_RAM
  jmp rax

gdt:
  dq 0
  dq 0x00CF9B000000FFFF                     ; flat 32-bit code
  dq 0x00CF93000000FFFF                     ; flat data
  dq 0x00AF9B000000FFFF                     ; 64-bit code
gdt_desc:
  dw 31
  dd ROM_BASE + gdt

section body start=BODY_ROM vstart=CODE_RAM
bits 64
default rel
%define rA rax
%define rB rbx
%define rC rcx
%define rD rdx
%define rS rsi
%define rDI rdi
%define WS 8
%define MOVSW_ movsq
%include "bench_body.inc"
  times BODY_SIZE - ($ - $$) db 0

RESET_VECTOR
