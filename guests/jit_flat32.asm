; A store loop that runs while its data segment is reloaded under it, for the translator exactness
; test (tests/cpu/translator_exact_test.cc): a 64 KB system ROM that starts at F000:FFF0, enters
; 32-bit protected mode and calls `fill` (bytes up from EDI, a trace that loops) with DS
;   A flat, three times: fills 200000h with 1, 2, 3;
;   B flat, just loaded again (the accessors keep no bounds for it yet): 200100h with 44h;
;   C limited to 202FFFh: from 202F80h, where the store at 203000h raises #GP; the handler
;     records the vector, error code, EIP and EDX and goes on after the call;
;   D flat, twice, through `fill2` (the same code at another address): 200200h with 88h;
;   E of base 1000h, through `fill2`, once a store has made the accessors keep the segment's
;     bounds: 200300h, which is 201300h linear, with 55h;
; then "Shutdown" on port 8900h. The record (RESULTS): vector, error code, EIP, EDX, and the
; address of the store in `fill`.
bits 16

ROM_BASE  equ 0xF0000
IDT       equ 0x80000
RESULTS   equ 0x100000
FILL      equ 0x200000
SEL_FLAT  equ 0x10
SEL_BASED equ 0x18
SEL_LIMIT equ 0x20

%include "cpu_rom32.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  ; IDT: #GP only.
  mov edi, IDT
  mov ecx, 256 * 2
  xor eax, eax
  rep stosd
  IDT_GATE 13, gp_handler
  lidt [ROM_BASE + idt_desc]
  mov dword [RESULTS + 16], ROM_BASE + fill.store

  ; A
  mov ebx, 1
.warm:
  mov edi, FILL
  mov ecx, 0x100
  mov eax, ebx
  call fill
  inc ebx
  cmp ebx, 3
  jbe .warm

  ; B
  mov ax, SEL_FLAT
  mov ds, ax
  mov edi, FILL + 0x100
  mov ecx, 0x100
  mov al, 0x44
  call fill

  ; C
  mov ax, SEL_LIMIT
  mov ds, ax
  mov edi, FILL + 0x2F80
  mov ecx, 0x100
  mov al, 0x66
  call fill
after_fault:
  add esp, 4                                ; fill's return address

  ; D
  mov ax, SEL_FLAT
  mov ds, ax
  mov ebx, 2
.again:
  mov edi, FILL + 0x200
  mov ecx, 0x100
  mov al, 0x88
  call fill2
  dec ebx
  jnz .again

  ; E
  mov ax, SEL_BASED
  mov ds, ax
  mov byte [FILL + 0x4000], 0x99
  mov edi, FILL + 0x300
  mov ecx, 0x100
  mov al, 0x55
  call fill2

  mov ax, SEL_FLAT
  mov ds, ax
  SHUTDOWN32

; Stores AL into ECX bytes from DS:EDI upward.
%macro FILL 0
  xor edx, edx
.store:
  mov [edi + edx], al
  inc edx
  cmp edx, ecx
  jb .store
  ret
%endmacro
fill:
  FILL
fill2:
  FILL

gp_handler:
  pop eax
  mov dword [ss:RESULTS], 13
  mov [ss:RESULTS + 4], eax
  mov eax, [esp]
  mov [ss:RESULTS + 8], eax
  mov [ss:RESULTS + 12], edx
  mov dword [esp], ROM_BASE + after_fault
  iretd

align 8
gdt:
  dq 0
  dq 0x00CF9B000000FFFF                     ; 08h flat 32-bit code
  dq 0x00CF93000000FFFF                     ; 10h flat data
  dq 0x00CF93001000FFFF                     ; 18h data of base 1000h, limit 4 GB - 1
  dq 0x00C0930000000202                     ; 20h data of base 0, limit 202FFFh
gdt_desc:
  dw $ - gdt - 1
  dd ROM_BASE + gdt
idt_desc:
  dw 256 * 8 - 1
  dd IDT

RESET_VECTOR
