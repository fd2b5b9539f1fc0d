; Benchmark guest: a 64 KB system ROM that starts at F000:FFF0 and runs one of two endless loops,
; chosen by BX at reset:
;   BX = 0: a fixed instruction mix (register and memory arithmetic, loads and stores, compares
;           and branches, near calls, stack operations, a short repeated string move);
;   BX = 1: a guest-fault loop: UD2 raises #UD, whose handler steps over it and returns with IRET.
bits 16

DATA_SEG equ 0x1000

section rom start=0 vstart=0
start:
  cli
  xor ax, ax
  mov ss, ax
  mov sp, 0x7000
  mov ds, ax
  mov word [6 * 4], ud_handler
  mov word [6 * 4 + 2], 0xF000
  cmp bx, 1
  je fault_loop

  mov ax, DATA_SEG
  mov ds, ax
  mov es, ax
  xor si, si
  cld
mix_loop:
  mov cx, 16
inner:
  mov ax, [si]
  add ax, cx
  mov [si + 2], ax
  xor dx, dx
  o32 add eax, 0x12345
  o32 imul ebx, eax, 3
  sub bx, ax
  and ax, 0x0ff0
  or dx, ax
  shl dx, 1
  cmp dx, 0x8000
  jb .below
  inc di
.below:
  push ax
  call leaf
  pop ax
  add si, 4
  and si, 0x0ffc
  dec cx
  jnz inner
  ; a short repeated move
  mov si, 0x100
  mov di, 0x200
  mov cx, 8
  rep movsb
  xor si, si
  jmp mix_loop

leaf:
  inc word [0x400]
  mov bp, [0x400]
  test bp, 1
  jz .even
  add [0x402], bp
.even:
  ret

fault_loop:
  ud2
  jmp fault_loop

ud_handler:
  push bp
  mov bp, sp
  add word [ss:bp + 2], 2            ; step over the two-byte UD2
  pop bp
  iret

section reset start=0xFFF0 vstart=0xFFF0
  jmp start
  times 16 - ($ - $$) db 0
