; Benchmark guest: a 64 KB system ROM that starts at F000:FFF0, enters 32-bit protected mode,
; maps the first 4 MB with 4 KB pages, copies the mix of bench_body.inc into RAM and runs it
; there with paging on (flat segments, CPL 0).
bits 16

ROM_BASE equ 0xF0000
PD       equ 0x20000
PT       equ 0x21000

%include "cpu_rom32.inc"
%include "bench_rom.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  COPY_BODY
  mov edi, PD
  mov ecx, 1024
  xor eax, eax
  rep stosd
  mov dword [PD], PT | 3
  mov edi, PT
  mov eax, 3
  mov ecx, 1024
.map:
  mov [edi], eax
  add eax, 0x1000
  add edi, 4
  dec ecx
  jnz .map
  mov eax, PD
  mov cr3, eax
  mov eax, cr0
  or eax, 0x80000000
  mov cr0, eax
  mov eax, CODE_RAM
  jmp eax

BENCH_GDT

bits 32
%define rA eax
%define rB ebx
%define rC ecx
%define rD edx
%define rS esi
%define rDI edi
%define WS 4
%define MOVSW_ movsd
BENCH_BODY

RESET_VECTOR
