; x87 test kernel in real mode: arithmetic with the rounding control, FNSTSW AX after a compare,
; the device-not-available faults of CR0.TS, CR0.MP and CR0.EM, and an unmasked exception
; reported at the next waiting instruction: as IRQ 13 through the interrupt controllers and the
; FPU error line with CR0.NE clear (the handler clears the line with a write to port F0h), and as
; #MF with CR0.NE set. One report line per check on port E9h.
%include "sys_common.inc"

N1          equ 0x600
N2          equ 0x602
RESULT      equ 0x604
CONTROL     equ 0x606

ROM_BEGIN

bits 16
CONSOLE16

; Prints the word at RESULT as hex and a new line.
%macro SHOW_RESULT 0
  mov ax, [RESULT]
  call hex16
  P16 {10}
%endmacro

%macro SET_CR0 2
  mov eax, cr0
  and eax, ~(%2)
  or eax, %1
  mov cr0, eax
%endmacro

start16:
  cli
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7000
  SETVEC 7, vec7
  SETVEC 16, vec16
  SETVEC 0x75, vec75
  ; Interrupt controllers: master at 08h, slave at 70h; only the cascade and IRQ 13 unmasked.
  mov al, 0x11
  out 0x20, al
  out 0xA0, al
  mov al, 0x08
  out 0x21, al
  mov al, 0x70
  out 0xA1, al
  mov al, 0x04
  out 0x21, al
  mov al, 0x02
  out 0xA1, al
  mov al, 0x01
  out 0x21, al
  out 0xA1, al
  mov al, 0xFB
  out 0x21, al
  mov al, 0xDF
  out 0xA1, al

  ; 7 / 2 in round to nearest (ties to even) and toward zero.
  fninit
  mov word [N1], 7
  mov word [N2], 2
  fild word [N1]
  fidiv word [N2]
  fist word [RESULT]
  P16 "7/2 nearest "
  SHOW_RESULT
  mov word [CONTROL], 0x0F7F
  fldcw [CONTROL]
  fistp word [RESULT]
  P16 "7/2 chop "
  SHOW_RESULT

  ; pi * 10000 and sqrt(2) * 10000, rounded to integers.
  fninit
  mov word [N1], 10000
  fldpi
  fimul word [N1]
  fistp word [RESULT]
  P16 "pi*10000 "
  SHOW_RESULT
  fld1
  fadd st0, st0
  fsqrt
  fimul word [N1]
  fistp word [RESULT]
  P16 "sqrt2*10000 "
  SHOW_RESULT

  ; Compare 1 with 2: C0 set, C3 and C2 clear.
  fld1
  fild word [N2]
  fcomp st1
  fnstsw ax
  and ax, 0x4500
  mov [RESULT], ax
  P16 "fcom 2,1 status "
  SHOW_RESULT
  fcomp st0
  fnstsw ax
  and ax, 0x4500
  mov [RESULT], ax
  P16 "fcom 1,1 status "
  SHOW_RESULT

  ; Device not available.
  SET_CR0 8, 0                  ; TS
  TRY16 fld1
  SET_CR0 8, 0                  ; (the handler clears it)
  fwait                         ; TS alone does not concern WAIT
  P16 {"fwait with TS: no fault", 10}
  SET_CR0 10, 0                 ; MP and TS
  TRY16 fwait
  SET_CR0 4, 10                 ; EM, no MP or TS
  TRY16 fldz
  SET_CR0 4, 10
  fwait
  P16 {"fwait with EM: no fault", 10}
  SET_CR0 0, 4

  ; An unmasked zero divide with CR0.NE clear: IRQ 13 at the next waiting instruction.
  fninit
  mov word [CONTROL], 0x037B
  fldcw [CONTROL]
  fld1
  fldz
  fdivp st1, st0
  fnstsw ax
  mov [RESULT], ax
  P16 "after 1/0 status "
  SHOW_RESULT
  sti
  fwait
  nop
  cli
  P16 {"after fwait", 10}

  ; The same with CR0.NE set: #MF.
  SET_CR0 0x20, 0
  fld1
  fldz
  fdivp st1, st0
  TRY16 fwait
  P16 {"done", 10}
  SHUTDOWN16

vec7:
  P16 {"int 07h (#NM)", 10}
  SET_CR0 0, 14
  jmp resume
vec16:
  P16 {"int 10h (#MF)", 10}
  fnclex
  jmp resume
vec75:
  P16 {"irq 13", 10}
  push ax
  mov al, 0
  out 0xF0, al                  ; clears the FPU error line
  fnclex
  mov al, 0x20
  out 0xA0, al
  out 0x20, al
  pop ax
  iret
RESUME16_HANDLER

ROM_END
