; A 64 KB system ROM that runs SeaVGABIOS's Cirrus image as a firmware would and then uses its
; VESA services: it maps the PCI Cirrus's frame buffer, copies the video BIOS into shadow RAM at
; C0000h and calls its initialisation; then it looks up a 1024x768 mode with 16 bits per pixel in
; the BIOS's mode list (INT 10h 4F00h, 4F01h for each mode), sets it with the linear frame buffer
; (4F02h), draws a pattern into the frame buffer from big real mode and reads pixels back through
; the frame buffer and through the banked window at A0000h. One report line per step on port E9h;
; the word "Shutdown" on port 8900h ends the run.
;
; Machine: this ROM as the system BIOS, the video BIOS image at C0000h, the 440FX chipset with the
; Cirrus in slot 1 (device 2).
%include "sys_common.inc"

bits 16
org 0

VGA_BDF     equ 0x0010          ; bus 0, device 2, function 0
VGA_CONFIG  equ 0x80001000      ; its configuration space through CF8h
LFB_BASE    equ 0xE0000000
ROM_SIZE    equ 0xA000          ; the video BIOS is below 40 KB
INFO_BLOCK  equ 0x1000          ; VBE controller information (512 bytes)
MODE_INFO   equ 0x1200          ; VBE mode information (256 bytes)
MODE        equ 0x600           ; variables, in RAM (word: the mode found)
LFB         equ 0x604           ; its frame buffer address
PITCH       equ 0x608           ; bytes per line (doubleword)
WIDTH       equ 1024
HEIGHT      equ 768

start:
  cli
  cld
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0x7C00

  ; Interrupt vectors to a bare IRET, the BIOS data area cleared but for the memory size.
  xor di, di
  mov cx, 256
.vector:
  mov ax, dummy_isr
  stosw
  mov ax, 0xF000
  stosw
  loop .vector
  mov cx, 0x100
  xor ax, ax
  rep stosw
  mov word [0x413], 639

  ; The VGA's frame buffer at LFB_BASE, its memory and I/O decoding on.
  mov eax, VGA_CONFIG | 0x10
  mov edx, LFB_BASE
  call pci_write32
  mov eax, VGA_CONFIG | 0x04
  mov edx, 0x0003
  call pci_write32

  ; Shadow RAM: C0000h-CBFFFh written to RAM while still read from ROM, the image copied onto
  ; itself, then read and written as RAM (the video BIOS keeps its variables in its own segment).
  mov al, 0x22
  mov bl, 0x02
  call set_pam
  push ds
  mov ax, 0xC000
  mov ds, ax
  mov es, ax
  xor si, si
  xor di, di
  mov cx, ROM_SIZE / 2
  rep movsw
  pop ds
  mov al, 0x33
  mov bl, 0x03
  call set_pam

  mov si, msg_init
  call puts16
  mov ax, VGA_BDF
  call 0xC000:0x0003
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov si, msg_vgabios
  call puts16

  ; Controller information: the mode list.
  mov di, INFO_BLOCK
  mov dword [di], 'VBE2'        ; ask for the VBE 2.0 fields
  mov ax, 0x4F00
  int 0x10
  mov cx, ax
  cmp ax, 0x004F
  jne fail
  cmp dword [INFO_BLOCK], 'VESA'
  jne fail
  mov si, msg_vesa
  call puts16
  mov ax, [INFO_BLOCK + 4]
  call hex16
  mov si, msg_memory
  call puts16
  mov ax, [INFO_BLOCK + 0x12]
  call hex16
  call newline

  ; Walk the mode list for 1024x768, 32 bits per pixel, with a linear frame buffer.
  lfs si, [INFO_BLOCK + 0x0E]
.next_mode:
  mov cx, [fs:si]
  cmp cx, 0xFFFF
  je fail
  add si, 2
  mov di, MODE_INFO
  mov ax, 0x4F01
  push si
  push cx
  push fs
  int 0x10
  pop fs
  pop cx
  pop si
  cmp ax, 0x004F
  jne .next_mode
  cmp word [MODE_INFO + 0x12], WIDTH
  jne .next_mode
  cmp word [MODE_INFO + 0x14], HEIGHT
  jne .next_mode
  cmp byte [MODE_INFO + 0x19], 16
  jne .next_mode
  test byte [MODE_INFO], 0x80
  jz .next_mode
  mov [MODE], cx
  mov si, msg_found
  call puts16
  mov eax, [MODE_INFO + 0x28]
  mov [LFB], eax
  call hex32
  mov si, msg_pitch
  call puts16
  mov ax, [MODE_INFO + 0x10]
  movzx eax, ax
  mov [PITCH], eax
  call hex16
  call newline

  ; Set it with the linear frame buffer; the mode number reads back through 4F03h.
  mov bx, [MODE]
  or bx, 0x4000
  mov ax, 0x4F02
  int 0x10
  cmp ax, 0x004F
  jne fail
  mov ax, 0x4F03
  int 0x10
  cmp ax, 0x004F
  jne fail
  mov si, msg_set
  call puts16
  mov ax, bx
  call hex16
  call newline

  ; Big real mode: FS with a 4 GB limit.
  lgdt [cs:gdt_desc]
  mov eax, cr0
  or al, 1
  mov cr0, eax
  jmp 0x08:.pm
.pm:
  mov bx, 0x10
  mov fs, bx
  and al, 0xFE
  mov cr0, eax
  jmp 0xF000:.rm
.rm:

  ; The picture: pixel (x, y) = (x * 3 + y * 0x40) & 0xFFFF, lines PITCH bytes apart.
  mov edi, [LFB]
  xor ebx, ebx                  ; y
.row:
  xor ecx, ecx                  ; x
  mov esi, edi
.pixel:
  mov eax, ecx
  imul eax, eax, 3
  mov edx, ebx
  shl edx, 6
  add eax, edx
  a32 mov [fs:esi], ax
  add esi, 2
  inc ecx
  cmp ecx, WIDTH
  jb .pixel
  add edi, [PITCH]
  inc ebx
  cmp ebx, HEIGHT
  jb .row

  ; Read back the last pixel through the frame buffer, and pixel (3, 1) through the window at
  ; A0000h, whose first bank shows the start of video memory.
  mov edi, [LFB]
  mov eax, [PITCH]
  imul eax, eax, HEIGHT - 1
  add edi, eax
  add edi, (WIDTH - 1) * 2
  a32 movzx eax, word [fs:edi]
  mov [SCRATCH], eax
  mov si, msg_last
  call puts16
  mov ax, [SCRATCH]
  call hex16
  mov bx, [PITCH]
  push ds
  mov ax, 0xA000
  mov ds, ax
  mov ax, [bx + 3 * 2]
  pop ds
  mov [SCRATCH], ax
  mov si, msg_window
  call puts16
  mov ax, [SCRATCH]
  call hex16
  call newline
  jmp shutdown

fail:
  mov si, msg_fail
  call puts16
  mov ax, cx
  call hex16
  call newline
shutdown:
  SHUTDOWN16

; EAX: configuration address, EDX: doubleword to write.
pci_write32:
  push edx
  mov dx, 0xCF8
  out dx, eax
  pop eax
  mov dx, 0xCFC
  out dx, eax
  ret

; PAM1 (5Ah) = AL, PAM2 (5Bh) = BL; written as bytes of the host bridge's configuration space.
set_pam:
  push ax
  mov eax, 0x80000058
  mov dx, 0xCF8
  out dx, eax
  pop ax
  mov dx, 0xCFE
  out dx, al
  mov al, bl
  mov dx, 0xCFF
  out dx, al
  ret

dummy_isr:
  iret

CONSOLE16

newline:
  push ax
  push dx
  mov dx, CONSOLE
  mov al, 10
  out dx, al
  pop dx
  pop ax
  ret

hex32:
  push eax
  shr eax, 16
  call hex16
  pop eax
  jmp hex16

align 8
gdt:
  dq 0
  dq 0x00009A0F0000FFFF         ; 08: 16-bit code, base F0000h, 64 KB
  dq 0x008F92000000FFFF         ; 10: 16-bit data, base 0, 4 GB
gdt_end:
gdt_desc:
  dw gdt_end - gdt - 1
  dd 0xF0000 + gdt

msg_init:     db "calling the video BIOS", 10, 0
msg_vgabios:  db "video BIOS initialised", 10, 0
msg_vesa:     db "VESA version ", 0
msg_memory:   db " memory 64k units ", 0
msg_found:    db "mode 1024x768x16 in the list, lfb ", 0
msg_pitch:    db " pitch ", 0
msg_set:      db "mode set ", 0
msg_last:     db "last pixel ", 0
msg_window:   db " window pixel (3,1) ", 0
msg_fail:     db "failed, cx=", 0

  times 0xFFF0 - ($ - $$) db 0xF4
reset_vector:
  jmp 0xF000:start
  times 0x10000 - ($ - $$) db 0xF4
