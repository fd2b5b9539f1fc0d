; Boot test of the processor core: a 64 KB system ROM that starts at F000:FFF0, copies a program
; into RAM with REP MOVSB, enters it through the #UD vector, modifies its own code, waits for a
; timer interrupt and reports through port 8900h:
;   byte 'S' (0x53): the patched instruction ran with its new immediate,
;   byte 'T' (0x54): the timer interrupt was taken,
;   then the number of bytes checked by the final comparison loop, the length of the copied
;   program (two bytes) and 0xFF.
; Only register moves, arithmetic, near branches, string moves and port output are used, so the
; far transfers are all made by interrupt delivery.
bits 16

RAM_PROG   equ 0x1000
FLAG       equ 0x0500
RESULT     equ 0x0502

section rom start=0 vstart=0
start:
  cli
  xor ax, ax
  mov ss, ax
  mov sp, 0x7000
  mov es, ax
  push cs
  pop ds
  mov si, ram_image
  mov di, RAM_PROG
  mov cx, ram_end - ram_begin
  cld
  rep movsb
  xor ax, ax
  mov ds, ax
  mov word [6 * 4], RAM_PROG          ; #UD enters the RAM program
  mov word [6 * 4 + 2], 0
  mov word [8 * 4], timer_isr         ; IRQ 0 (vector 8)
  mov word [8 * 4 + 2], 0
  mov byte [FLAG], 0
  ud2                                 ; undefined opcode: delivered through the IVT
  jmp $

  align 16, db 0
ram_image:                            ; the RAM program's bytes follow here

section ram vstart=RAM_PROG follows=rom align=16
ram_begin:
  ; Self-modifying code: the store rewrites the immediate of the very next instruction, which
  ; is already decoded in the same trace.
  mov byte [patch + 1], 'S'
patch:
  mov al, 0x00
  mov [RESULT], al
  ; A store into another 128-byte chunk of this page must leave the code above cached and
  ; still correct.
  mov byte [far_data], 1
  sti
wait_irq:
  cmp byte [FLAG], 0
  je wait_irq
after_irq:
  mov dx, 0x8900
  mov al, [RESULT]
  out dx, al
  mov al, [FLAG]
  out dx, al
  ; A short counted loop with string stores, to have repeat iterations in the tick count.
  mov di, 0x3000
  mov cx, 5
  mov al, 0xAA
  rep stosb
  mov si, 0x3000
  mov cx, 5
  xor bx, bx
check:
  cmp byte [si], 0xAA
  jne fail
  inc bx
  inc si
  dec cx
  jnz check
fail:
  mov al, bl
  out dx, al
  mov ax, ram_end - ram_begin         ; length of the copied program, low byte first
  out dx, al
  mov al, ah
  out dx, al
  mov al, 0xFF                        ; end of the report: the test stops the run here
  out dx, al
  jmp $

timer_isr:
  mov byte [FLAG], 'T'
  add sp, 6                           ; leave the interrupt frame, interrupts stay off
  jmp after_irq

  times 256 db 0
far_data:
  db 0
ram_end:

section reset start=0xFFF0 vstart=0xFFF0
  jmp start
  times 16 - ($ - $$) db 0
