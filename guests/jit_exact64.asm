; Translator exactness guest, 64-bit mode (see jit_exact_body.inc): a 64 KB system ROM that
; starts at F000:FFF0, goes through protected mode into 64-bit mode with the first 4 MB mapped in
; 4 KB pages and runs the body from RAM.
bits 16

ROM_BASE equ 0xF0000
PML4     equ PT_TOP
PDPT     equ PT_TOP + 0x1000
PDIR     equ PT_TOP + 0x2000

%include "cpu_rom32.inc"
%include "jit_exact.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  COPY_BODY
  MAP_4MB 8
  mov edi, PML4
  mov ecx, 3 * 1024
  xor eax, eax
  rep stosd
  mov dword [PML4], PDPT | 7
  mov dword [PDPT], PDIR | 7
  mov dword [PDIR], PT0 | 7
  mov dword [PDIR + 8], (PT0 + 0x1000) | 7
  mov dword [PDIR + 8 * 8], PT0 | 7         ; the first 2 MB again at 16 MB
  ; IDT: the exceptions 0..31 and IRQ 5 (vector 25h).
  mov edi, IDT
  mov ecx, 256 * 4
  rep stosd
  xor ecx, ecx
.gate:
  mov eax, [stubs_table + ecx * 8]
  mov edi, ecx
  shl edi, 4
  call set_gate
  inc ecx
  cmp ecx, 32
  jb .gate
  mov eax, irq_handler
  mov edi, 0x25 * 16
  call set_gate
  INIT_TSS
  INIT_PIC
  mov eax, cr0
  or eax, 0x00050000                        ; write protection, alignment checks
  mov cr0, eax
  ENTER_LONG64 PML4

set_gate:
  mov [IDT + edi], ax
  mov word [IDT + edi + 2], 0x18
  mov word [IDT + edi + 4], 0x8E00
  shr eax, 16
  mov [IDT + edi + 6], ax
  ret

bits 64
lm64:
  mov ax, 0x10
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov rsp, STACK_TOP
  lidt [ROM_BASE + idt_desc]
  mov ax, 0x30
  ltr ax
  mov eax, body_start
  jmp rax

align 8
gdt:
  dq 0
  dq 0x00CF9B000000FFFF                     ; 08h flat 32-bit code
  dq 0x00CF93000000FFFF                     ; 10h flat data
  dq 0x00AF9B000000FFFF                     ; 18h 64-bit code
  dq 0x00AFFB000000FFFF                     ; 20h 64-bit code, CPL 3
  dq 0x00CFF3000000FFFF                     ; 28h flat data, CPL 3
  dd ((TSS & 0xFFFF) << 16) | 0x67, 0x00008900 | ((TSS >> 16) & 0xFF) ; 30h TSS
  dq 0
gdt_desc:
  dw 63
  dd ROM_BASE + gdt
idt_desc:
  dw 256 * 16 - 1
  dq IDT

section body start=BODY_ROM vstart=CODE_RAM
bits 64
default abs
%define rA rax
%define rB rbx
%define rC rcx
%define rD rdx
%define rS rsi
%define rDI rdi
%define rBP rbp
%define WS 8
%define DP dq
%define SEGLIM
%define BITS64 1
REC_EXPECT equ 200
REC_SIZE   equ 256

%macro RING0_SEGMENTS 0
  mov ax, 0x10
  mov ds, ax
  mov es, ax
  mov ss, ax
%endmacro

; Runs %1 at CPL 3 with RFLAGS.AC set.
%macro ENTER_RING3 1
  push qword 0x2B
  push qword STACK3_TOP
  push qword 0x40002
  push qword 0x23
  push qword %1
  iretq
%endmacro

%include "jit_exact_body.inc"

%macro PUSH_ALL 0
  push rax
  push rbx
  push rcx
  push rdx
  push rsi
  push rdi
  push rbp
  push r8
  push r9
  push r10
  push r11
  push r12
  push r13
  push r14
  push r15
%endmacro

; A fault record: R15 .. R8 RBP RDI RSI RDX RCX RBX RAX, vector, error code, RIP CS RFLAGS RSP SS,
; CR2, the time stamp, the iteration, the expected RIP; then on to [RESUME].
fault_common:
  PUSH_ALL
  cld
  mov rsi, rsp
  mov rdi, [REC_PTR]
  mov ecx, 22
  rep movsq
  mov rax, cr2
  stosq
  rdtsc
  shl rdx, 32
  or rax, rdx
  stosq
  mov eax, [ITER]
  stosq
  add qword [REC_PTR], REC_SIZE
  mov rsp, STACK_TOP
  jmp [RESUME]

; An interrupt record: R15 .. RAX, RIP CS RFLAGS RSP SS, the time stamp.
irq_handler:
  PUSH_ALL
  mov rdi, [IRQ_PTR]
  cmp rdi, IRQ_LOG_END
  jae .full
  mov rsi, rsp
  mov ecx, 20
  rep movsq
  rdtsc
  shl rdx, 32
  or rax, rdx
  stosq
  add qword [IRQ_PTR], 192
.full:
  mov al, 0x20
  out 0x20, al
  pop r15
  pop r14
  pop r13
  pop r12
  pop r11
  pop r10
  pop r9
  pop r8
  pop rbp
  pop rdi
  pop rsi
  pop rdx
  pop rcx
  pop rbx
  pop rax
  iretq

  times BODY_SIZE - ($ - $$) db 0

RESET_VECTOR
