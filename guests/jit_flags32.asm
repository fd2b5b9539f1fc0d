; Flags that leave a translated loop by its jump out, for the translator exactness test
; (tests/cpu/translator_exact_test.cc): a 64 KB system ROM that starts at F000:FFF0, enters flat
; 32-bit protected mode and runs a loop that counts ECX down from 21h while TEST ECX, 18h finds
; none of the mask's bits: it leaves at ECX = 1Fh, where the TEST's result (18h, even parity)
; and the last DEC's (1Fh, odd parity) tell apart whose flags the jump left. RESULTS: the flags
; after the loop (PUSHFD), then ECX; the loop runs three times. Then "Shutdown" on port 8900h.
bits 16

ROM_BASE equ 0xF0000
RESULTS  equ 0x100000

%include "cpu_rom32.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  mov edi, RESULTS
  mov ebx, 3
.again:
  mov ecx, 0x21
  call count_down
  pushfd
  pop eax
  mov [edi], eax
  mov [edi + 4], ecx
  add edi, 8
  dec ebx
  jnz .again

  SHUTDOWN32

count_down:
.next:
  test ecx, 0x18
  jnz .out
  dec ecx
  jmp .next
.out:
  ret

align 8
ROM_GDT

RESET_VECTOR
