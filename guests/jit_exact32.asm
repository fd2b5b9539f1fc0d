; Translator exactness guest, 32-bit protected mode with paging (see jit_exact_body.inc): a 64 KB
; system ROM that starts at F000:FFF0, enters protected mode, maps the first 4 MB in 4 KB pages
; and runs the body from RAM with SS and FS limited to the end of the data page.
bits 16

ROM_BASE equ 0xF0000
PD       equ PT_TOP

%include "cpu_rom32.inc"
%include "jit_exact.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  COPY_BODY
  MAP_4MB 4
  mov edi, PD
  mov ecx, 1024
  xor eax, eax
  rep stosd
  mov dword [PD], PT0 | 7
  ; IDT: the exceptions 0..31 and IRQ 5 (vector 25h).
  mov edi, IDT
  mov ecx, 256 * 2
  rep stosd
  xor ecx, ecx
.gate:
  mov eax, [stubs_table + ecx * 4]
  mov [IDT + ecx * 8], ax
  mov word [IDT + ecx * 8 + 2], 0x08
  mov word [IDT + ecx * 8 + 4], 0x8E00
  shr eax, 16
  mov [IDT + ecx * 8 + 6], ax
  inc ecx
  cmp ecx, 32
  jb .gate
  mov eax, irq_handler
  mov [IDT + 0x25 * 8], ax
  mov word [IDT + 0x25 * 8 + 2], 0x08
  mov word [IDT + 0x25 * 8 + 4], 0x8E00
  shr eax, 16
  mov [IDT + 0x25 * 8 + 6], ax
  lidt [ROM_BASE + idt_desc]
  INIT_TSS
  mov dword [TSS + 8], 0x18                 ; SS of CPL 0
  mov ax, 0x30
  ltr ax
  INIT_PIC
  mov eax, PD
  mov cr3, eax
  PAGING_ON
  mov ax, 0x18
  mov ss, ax
  mov fs, ax
  mov esp, STACK_TOP
  jmp body_start

align 8
gdt:
  dq 0
  dq 0x00CF9B000000FFFF                     ; 08h flat code
  dq 0x00CF93000000FFFF                     ; 10h flat data
  dq 0x00C0930000000100                     ; 18h data, limit 100FFFh
  dq 0x00CFFB000000FFFF                     ; 20h flat code, CPL 3
  dq 0x00CFF3000000FFFF                     ; 28h flat data, CPL 3
  dd ((TSS & 0xFFFF) << 16) | 0x67, 0x00008900 | ((TSS >> 16) & 0xFF) ; 30h TSS
gdt_desc:
  dw 55
  dd ROM_BASE + gdt
idt_desc:
  dw 256 * 8 - 1
  dd IDT

section body start=BODY_ROM vstart=CODE_RAM
bits 32
%define rA eax
%define rB ebx
%define rC ecx
%define rD edx
%define rS esi
%define rDI edi
%define rBP ebp
%define WS 4
%define DP dd
%define SEGLIM fs:
%define BITS64 0
REC_EXPECT equ 76
REC_SIZE   equ 128

%macro RING0_SEGMENTS 0
  mov ax, 0x10
  mov ds, ax
  mov es, ax
  mov ax, 0x18
  mov fs, ax
%endmacro

; Runs %1 at CPL 3 with EFLAGS.AC set and the flat user segments.
%macro ENTER_RING3 1
  mov ax, 0x2B
  mov ds, ax
  mov es, ax
  mov fs, ax
  push dword 0x2B
  push dword STACK3_TOP
  push dword 0x40002
  push dword 0x23
  push dword %1
  iret
%endmacro

%include "jit_exact_body.inc"

; A fault record: EDI ESI EBP ESP EBX EDX ECX EAX, vector, error code, EIP CS EFLAGS (ESP SS
; from CPL 3), CR2, the time stamp, the iteration, the expected EIP; then on to [RESUME].
fault_common:
  pushad
  cld
  mov ax, 0x10
  mov ds, ax
  mov es, ax
  mov esi, esp
  mov edi, [REC_PTR]
  mov ecx, 15
  rep movsd
  mov eax, cr2
  stosd
  rdtsc
  stosd
  mov eax, edx
  stosd
  mov eax, [ITER]
  stosd
  add dword [REC_PTR], REC_SIZE
  mov esp, STACK_TOP
  jmp [RESUME]

; An interrupt record: EDI ESI EBP ESP EBX EDX ECX EAX, EIP CS EFLAGS, the time stamp.
irq_handler:
  pushad
  mov edi, [IRQ_PTR]
  cmp edi, IRQ_LOG_END
  jae .full
  mov esi, esp
  mov ecx, 11
  rep movsd
  rdtsc
  stosd
  mov eax, edx
  stosd
  add dword [IRQ_PTR], 64
.full:
  mov al, 0x20
  out 0x20, al
  popad
  iret

  times BODY_SIZE - ($ - $$) db 0

RESET_VECTOR
