; Accesses that run past 4 GB through segments whose limit is 4 GB - 1, for the translator
; exactness test (tests/cpu/translator_exact_test.cc): a 64 KB system ROM that starts at
; F000:FFF0, enters 32-bit protected mode with paging, where the last linear page maps to
; physical 130000h and linear page 0 to 131000h, and runs a loop of ROUNDS rounds whose dword,
; word and qword reads, writes and read-modify-writes, through DS (flat), ES (base 1000h) and the
; stack, wrap around to linear address 0. A fault of any kind records its vector and error code
; at RESULTS and ends the run. The record (RESULTS): +0 vector + 1 (0: none), +4 error code, +8 the
; sum of the dwords read, +12 of the words, +16 of the qwords' high halves, +20 of the popped
; dwords.
bits 16

ROM_BASE  equ 0xF0000
IDT       equ 0x80000
RESULTS   equ 0x100000
PD        equ 0x120000
PT_LOW    equ 0x121000
PT_TOP    equ 0x122000
TOP_FRAME equ 0x130000                      ; the frame of linear FFFFF000h
LOW_FRAME equ 0x131000                      ; the frame of linear 0
ROUNDS    equ 40
SEL_FLAT  equ 0x10
SEL_BASED equ 0x18

%include "cpu_rom32.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  mov edi, IDT
  mov ecx, 256 * 2
  xor eax, eax
  rep stosd
%assign v 0
%rep 20
  IDT_GATE v, fault_ %+ v
%assign v v + 1
%endrep
  lidt [ROM_BASE + idt_desc]
  ; Tables: the first 4 MB identity mapped but for page 0, and the last page.
  mov edi, PD
  mov ecx, 3 * 1024
  xor eax, eax
  rep stosd
  mov dword [PD], PT_LOW | 3
  mov dword [PD + 1023 * 4], PT_TOP | 3
  mov edi, PT_LOW
  mov eax, 3
  mov ecx, 1024
.map:
  mov [edi], eax
  add eax, 0x1000
  add edi, 4
  dec ecx
  jnz .map
  mov dword [PT_LOW], LOW_FRAME | 3
  mov dword [PT_TOP + 1023 * 4], TOP_FRAME | 3
  ; Known bytes around the wrap: 10h, 11h, ... from FFFFFFF0h up to 0Fh.
  mov edi, TOP_FRAME + 0xFF0
  mov ecx, 16
  mov al, 0x10
.top:
  stosb
  inc al
  dec ecx
  jnz .top
  mov edi, LOW_FRAME
  mov ecx, 16
.low:
  stosb
  inc al
  dec ecx
  jnz .low
  mov eax, PD
  mov cr3, eax
  mov eax, cr0
  or eax, 0x80000000
  mov cr0, eax
  jmp .paged
.paged:
  mov ax, SEL_BASED
  mov es, ax
  mov ebp, ROUNDS
.round:
  mov eax, [0xFFFFFFFE]                     ; bytes FFFFFFFEh, FFFFFFFFh, 0, 1
  add [RESULTS + 8], eax
  mov ax, [0xFFFFFFFF]
  add [RESULTS + 12], ax
  movq mm0, [0xFFFFFFFC]
  movd eax, mm0
  psrlq mm0, 32
  movd eax, mm0
  add [RESULTS + 16], eax
  mov [0xFFFFFFFD], ebp                     ; FFFFFFFDh to 0
  add dword [0xFFFFFFFF], 0x01020304        ; FFFFFFFFh to 2
  inc word [es:0xFFFFEFFF]                  ; linear FFFFFFFFh and 0
  mov eax, [es:0xFFFFEFFC]                  ; linear FFFFFFFCh to FFFFFFFFh
  add [RESULTS + 8], eax
  ; The stack across the wrap: a push at ESP 2 writes FFFFFFFEh to 1.
  mov edx, esp
  mov esp, 2
  push ebp
  pop eax
  mov esp, edx
  add [RESULTS + 20], eax
  dec ebp
  jnz .round
  emms
  SHUTDOWN32

%assign v 0
%rep 20
fault_ %+ v:
  mov dword [ss:RESULTS], v + 1
%if v == 8 || (v >= 10 && v <= 14) || v == 17
  pop dword [ss:RESULTS + 4]
%endif
  jmp stop
%assign v v + 1
%endrep
stop:
  SHUTDOWN32

align 8
gdt:
  dq 0
  dq 0x00CF9B000000FFFF                     ; 08h flat 32-bit code
  dq 0x00CF93000000FFFF                     ; 10h flat data
  dq 0x00CF93001000FFFF                     ; 18h data of base 1000h, limit 4 GB - 1
gdt_desc:
  dw $ - gdt - 1
  dd ROM_BASE + gdt
idt_desc:
  dw 256 * 8 - 1
  dd IDT

RESET_VECTOR
