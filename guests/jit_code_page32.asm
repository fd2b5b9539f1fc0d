; A byte loop that writes into a page holding decoded code, for the translator exactness test
; (tests/cpu/translator_exact_test.cc): a 64 KB system ROM that starts at F000:FFF0, enters
; flat 32-bit protected mode, copies a routine that returns 1 into the last chunk of page 10000h
; and calls it, so that the page holds code. The loop `copy` (bytes from ESI to EDI) then fills
; the page's first 300h bytes, which hold none, four times, and at last copies a routine that
; returns 2 over the first one (from 16 bytes before it), which is called again. RESULTS: what the two calls returned.
; Then "Shutdown" on port 8900h.
bits 16

ROM_BASE equ 0xF0000
PAGE     equ 0x10000
TARGET   equ PAGE + 0xF00
RESULTS  equ 0x100000

%include "cpu_rom32.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  cld
  mov esi, ROM_BASE + returns_1
  mov edi, TARGET
  mov ecx, returns_end - returns_1
  rep movsb
  mov eax, TARGET
  call eax
  mov [RESULTS], eax

  mov ebx, 4
.warm:
  mov esi, ROM_BASE + filler
  mov edi, PAGE
  mov ecx, 0x300
  call copy
  dec ebx
  jnz .warm

  mov esi, ROM_BASE + patch
  mov edi, TARGET - (returns_2 - patch)
  mov ecx, patch_end - patch
  call copy
  mov eax, TARGET
  call eax
  mov [RESULTS + 4], eax

  SHUTDOWN32

copy:
  xor edx, edx
.next:
  mov al, [esi + edx]
  mov [edi + edx], al
  inc edx
  cmp edx, ecx
  jb .next
  ret

returns_1:
  mov eax, 1
  ret
returns_end:
; What the last copy writes: from the end of the chunk before the routine's, so that the loop is
; in its own trace when it reaches the routine.
patch:
  times 16 db 0x90
returns_2:
  mov eax, 2
  ret
patch_end:

filler:
%assign n 0
%rep 0x300
  db (n * 7 + 3) & 0xFF
%assign n n + 1
%endrep

align 8
ROM_GDT

RESET_VECTOR
