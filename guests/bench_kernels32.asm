; Benchmark guest: a 64 KB system ROM that enters 32-bit protected mode with paging (the first
; 4 MB in 4 KB pages, flat segments, CPL 0, SSE on), copies its kernels into RAM and runs the one
; that EBX names at reset, for ever:
;   1  a 16-byte copy loop as an SSE2 memcpy runs it (MOVUPS/MOVDQU loads, MOVAPS/MOVDQA stores);
;   2  32-bit code doing 64-bit arithmetic as a compiler emits it (SHLD, SHRD, MUL, DIV, IDIV);
;   3  REP STOSD filling 1 MB of RAM.
bits 16

ROM_BASE equ 0xF0000
PD       equ 0x20000
PT       equ 0x21000

%include "cpu_rom32.inc"
%include "bench_rom.inc"

SRC  equ 0x100000                           ; 4 KB copied by kernel 1
DST  equ 0x102000
FILL equ 0x200000                           ; 1 MB filled by kernel 3
WORK equ 0x104000                           ; kernel 2's variables in memory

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
  and eax, ~0xC                             ; EM and TS clear
  mov cr0, eax
  mov eax, cr4
  or eax, 0x600                             ; OSFXSR, OSXMMEXCPT
  mov cr4, eax
  mov eax, CODE_RAM
  jmp eax

BENCH_GDT

bits 32
section body start=BODY_ROM vstart=CODE_RAM
  cld
  cmp ebx, 2
  je arith
  cmp ebx, 3
  je fill

copy16:
  mov esi, SRC
  mov edi, DST
  mov ecx, 4096 / 64
.c:
  movups xmm0, [esi]
  movdqu xmm1, [esi + 16]
  movaps xmm2, [esi + 32]
  movdqa xmm3, [esi + 48]
  movaps [edi], xmm0
  movdqa [edi + 16], xmm1
  movups [edi + 32], xmm2
  movdqu [edi + 48], xmm3
  add esi, 64
  add edi, 64
  dec ecx
  jnz .c
  jmp copy16

; A 64-bit value in EDX:EAX shifted, multiplied and divided by 32-bit parts, with the operands in
; registers and in memory.
arith:
  mov dword [WORK], 0x10001
  mov dword [WORK + 4], 0x12345678
  mov dword [WORK + 8], 7
.round:
  mov ecx, 256
  mov eax, 0x89abcdef
  mov edx, 0x01234567
  mov esi, 0x9e3779b9
.a:
  shld edx, eax, 7
  shl eax, 7
  shrd eax, edx, 3
  shr edx, 3
  mov ebx, edx
  mul esi
  add eax, ecx
  adc edx, ebx
  shld [WORK + 4], eax, 5
  shrd [WORK + 4], edx, cl
  and edx, 0xffff
  div dword [WORK]
  mov edi, edx
  xor edx, edx
  mov ebp, 1000003
  div ebp
  mul dword [WORK + 4]
  add eax, edi
  cdq
  idiv dword [WORK + 8]
  imul ebx
  add eax, ecx
  dec ecx
  jnz .a
  jmp .round

fill:
  mov edi, FILL
  mov ecx, 0x100000 / 4
  mov eax, 0x5a5a5a5a
  rep stosd
  jmp fill

  times BODY_SIZE - ($ - $$) db 0

RESET_VECTOR
