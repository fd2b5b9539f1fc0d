; Benchmark guest: a 64 KB system ROM that starts at F000:FFF0, goes through protected mode into
; 64-bit mode with four-level paging (the first 2 MB in 4 KB pages, the next 2 MB as one large
; page), copies the mix of bench_body.inc into RAM and runs it there with 64-bit registers and
; RIP-relative globals.
bits 16

ROM_BASE equ 0xF0000
PML4     equ 0x20000
PDPT     equ 0x21000
PDT      equ 0x22000
PT       equ 0x23000

%include "cpu_rom32.inc"
%include "bench_rom.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  COPY_BODY
  LINK_LONG_TABLES PML4, PDPT, PDT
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
  ENTER_LONG64 PML4

bits 64
lm64:
  mov rsp, 0x90000
  mov eax, CODE_RAM
  jmp rax

BENCH_GDT

default rel
%define rA rax
%define rB rbx
%define rC rcx
%define rD rdx
%define rS rsi
%define rDI rdi
%define WS 8
%define MOVSW_ movsq
BENCH_BODY

RESET_VECTOR
