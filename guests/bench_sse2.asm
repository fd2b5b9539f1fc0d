; Benchmark guest: a 64 KB system ROM that goes into 64-bit mode like bench_mix64.asm, switches
; SSE on (every exception masked, round to nearest) and loops over SSE2 double arithmetic (add,
; subtract, multiply, divide, square root) on ordinary values that stay ordinary: BX = 0 runs the
; scalar forms, BX = 1 the packed ones. The loop never ends; the benchmark's timer stops it.
bits 16

ROM_BASE equ 0xF0000
PML4     equ 0x20000
PDPT     equ 0x21000
PDT      equ 0x22000

%include "cpu_rom32.inc"
%include "bench_rom.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  COPY_BODY
  LINK_LONG_TABLES PML4, PDPT, PDT
  mov dword [PDT], 0x83                 ; the first 2 MB as one large page
  ENTER_LONG64 PML4

bits 64
lm64:
  mov rsp, 0x90000
  mov eax, CODE_RAM
  jmp rax

BENCH_GDT

section body start=BODY_ROM vstart=CODE_RAM
default rel
  mov rax, cr0
  and eax, ~4                           ; EM clear
  or eax, 2                             ; MP set
  mov cr0, rax
  mov rax, cr4
  or eax, 0x600                         ; OSFXSR, OSXMMEXCPT
  mov cr4, rax
  ldmxcsr [mxcsr]
  movapd xmm1, [sum_start]
  movapd xmm2, [step]
  movapd xmm3, [product_start]
  movapd xmm4, [factor]
  movapd xmm6, [root_of]
  test ebx, ebx
  jnz packed

scalar:
%rep 4
  addsd xmm1, xmm2
  mulsd xmm3, xmm4
  sqrtsd xmm5, xmm6
  divsd xmm3, xmm4
  subsd xmm1, xmm2
%endrep
  jmp scalar

packed:
%rep 4
  addpd xmm1, xmm2
  mulpd xmm3, xmm4
  sqrtpd xmm5, xmm6
  divpd xmm3, xmm4
  subpd xmm1, xmm2
%endrep
  jmp packed

align 16
sum_start:     dq 1.5, 2.25
step:          dq 0.3, 0.7
product_start: dq 2.7, 3.1
factor:        dq 1.1, 0.9
root_of:       dq 2.0, 5.0
mxcsr:         dd 0x1F80
  times BODY_SIZE - ($ - $$) db 0

RESET_VECTOR
