; Byte fills downwards, as a compiled memset makes them, and byte sums upwards, as a checksum
; makes them, for the translator exactness test
; (tests/cpu/translator_exact_test.cc): a 64 KB system ROM that starts at F000:FFF0, enters flat
; 32-bit protected mode with IRQ 5 on, copies the loops `fill` (ECX bytes of AL at EBX, from the
; top down), `fill_5a` (of 5Ah) and `sum` to RAM at FILL_AT, and runs the fills there:
; - over 3456h bytes from 108123h, across four page edges;
; - over 20000h bytes of 5Ah from 110000h, a long run that the interrupts stop where they come;
; - over the first F80h bytes of the loop's own page, below the chunk that holds its code;
; - after a routine that returns 1 at CODE_AT, at the end of a 128-byte chunk, has run: with C3h
;   (RET) over 30h bytes from 0Ah below it, so that the fill comes down to its code from the
;   chunk above, which holds none, in a page with code. The routine is called again and returns
;   at once.
; and then the loop `sum` (AL plus the bytes at EBX + EDX for EDX up to ECX) over the ROM, and
; over 3500h bytes from 108100h (the first fill and the zeros around it).
; Each interrupt appends ECX and the interrupted EIP to the log at IRQ_LOG. RESULTS: what the two
; calls returned, then the two sums. Then "Shutdown" on port 8900h.
bits 16

ROM_BASE equ 0xF0000
RESULTS  equ 0x100000
IRQ_PTR  equ 0x100010
IRQ_LOG  equ 0x138000
CODE_AT  equ 0x10E7A
FILL_AT  equ 0x11F80

%include "cpu_rom32.inc"
%include "jit_exact.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  cld
  mov edi, IDT
  mov ecx, 256 * 2
  xor eax, eax
  rep stosd
  IDT_GATE 0x25, irq_handler
  lidt [ROM_BASE + idt_desc]
  INIT_PIC
  mov dword [IRQ_PTR], IRQ_LOG
  mov esi, ROM_BASE + fill
  mov edi, FILL_AT
  mov ecx, fills_end - fill
  rep movsb
  mov esi, ROM_BASE + returns_1
  mov edi, CODE_AT
  mov ecx, returns_end - returns_1
  rep movsb
  out 0xE0, al
  sti

  mov edx, FILL_AT
  mov ebx, 0x108123
  mov ecx, 0x3456
  mov al, 0xA5
  call edx
  mov ebx, 0x110000
  mov ecx, 0x20000
  mov esi, FILL_AT + (fill_5a - fill)
  call esi
  mov ebx, FILL_AT & ~0xFFF
  mov ecx, 0xF80
  mov al, 0x3C
  call edx

  mov eax, CODE_AT
  call eax
  mov [RESULTS], eax
  mov ebx, CODE_AT - 0x0A
  mov ecx, 0x30
  mov al, 0xC3
  call edx
  mov eax, 7
  mov esi, CODE_AT
  call esi
  mov [RESULTS + 4], eax

  mov esi, FILL_AT + (sum - fill)
  mov ebx, ROM_BASE
  xor edx, edx
  mov ecx, 0x10000
  mov eax, 0x1200
  call esi
  mov [RESULTS + 8], eax
  mov ebx, 0x108000
  mov edx, 0x100
  mov ecx, 0x3600
  xor eax, eax
  call esi
  mov [RESULTS + 12], eax
  cli

  SHUTDOWN32

; The loop as a compiler makes it of `while (n) p[--n] = c`.
fill:
  test ecx, ecx
  jz .done
  dec ecx
  mov [ebx + ecx], al
  jmp fill
.done:
  ret
fill_5a:
  test ecx, ecx
  jz .done
  dec ecx
  mov byte [ebx + ecx], 0x5A
  jmp fill_5a
.done:
  ret
sum:
  cmp edx, ecx
  jz .done
  add al, [ebx + edx]
  inc edx
  jmp sum
.done:
  ret
fills_end:

returns_1:
  mov eax, 1
  ret
returns_end:

irq_handler:
  push eax
  mov eax, [IRQ_PTR]
  mov [eax], ecx
  push dword [esp + 4]
  pop dword [eax + 4]
  add dword [IRQ_PTR], 8
  mov al, 0x20
  out 0x20, al
  pop eax
  iretd

idt_desc:
  dw 256 * 8 - 1
  dd IDT

align 8
ROM_GDT

RESET_VECTOR
