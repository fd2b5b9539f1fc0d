; Text panning and split screen guest: a 1.44 MB boot floppy for the 80 x 25 colour text mode.
; It loads its own font (row r of glyph c is (c * 29) xor (r * 53)), fills video memory word k
; with the character ((k * 37 + k / 8) & 0x7f) + 0x20 in white on black, hides the cursor, then
; starts the display at word 160, pans by preset row scan 5 and pel panning 3 (four pixels in
; 9-dot cells) and splits the screen at scan line 200. It says "ready" on port E9h and waits
; for a key; then it stops the panning below the split (attribute mode control bit 5), says
; "split" and waits for another key, which ends the run through the shutdown port.
bits 16
org 0x7c00
%include "boot_sector.inc"

FONT_SEG equ 0x1000
CELLS    equ 80 * 60

start:
        BOOT_START
        ; The font, 256 glyphs of 16 rows at FONT_SEG:0.
        mov ax, FONT_SEG
        mov es, ax
        xor di, di
        xor cx, cx              ; cl = glyph, ch = row
.glyph:
        mov al, cl
        mov ah, 29
        mul ah
        mov bl, al
        mov al, ch
        mov ah, 53
        mul ah
        xor al, bl
        stosb
        inc ch
        cmp ch, 16
        jb .glyph
        xor ch, ch
        inc cl
        jnz .glyph
        mov ax, 0x1100          ; load a user font: ES:BP, 256 glyphs from 0, 16 bytes each
        xor bp, bp
        mov cx, 256
        xor dx, dx
        mov bx, 0x1000
        int 0x10
        mov ah, 0x01            ; cursor off
        mov cx, 0x2000
        int 0x10

        ; The characters, every one white on black.
        mov ax, 0xb800
        mov es, ax
        xor di, di
        xor bx, bx              ; k
.cell:
        mov ax, bx
        mov dx, 37
        mul dx
        mov dx, bx
        shr dx, 3
        add ax, dx
        and al, 0x7f
        add al, 0x20
        mov ah, 0x0f
        stosw
        inc bx
        cmp bx, CELLS
        jb .cell

        mov dx, 0x3d4
        mov ax, 0x0e11          ; CRTC registers 0-7 writable (vertical retrace end)
        out dx, ax
        mov ax, 0x000c          ; start address 160
        out dx, ax
        mov ax, 0xa00d
        out dx, ax
        mov ax, 0x0508          ; preset row scan 5
        out dx, ax
        mov ax, 0xc818          ; line compare 200: bits 0-7,
        out dx, ax
        mov al, 0x07            ; bit 8 (overflow bit 4) clear,
        out dx, al
        inc dx
        in al, dx
        and al, ~0x10
        out dx, al
        dec dx
        mov al, 0x09            ; bit 9 (maximum scan line bit 6) clear
        out dx, al
        inc dx
        in al, dx
        and al, ~0x40
        out dx, al

        mov dx, 0x3da           ; attribute controller: pel panning 3, then the display on
        in al, dx
        mov dx, 0x3c0
        mov al, 0x33
        out dx, al
        mov al, 3
        out dx, al
        mov al, 0x20
        out dx, al

        mov si, ready
        call print
        xor ah, ah
        int 0x16

        mov dx, 0x3da           ; mode control bit 5: no panning below the split
        in al, dx
        mov dx, 0x3c0
        mov al, 0x30
        out dx, al
        inc dx
        in al, dx
        dec dx
        or al, 0x20
        out dx, al
        mov al, 0x20
        out dx, al

        mov si, split
        call print
        xor ah, ah
        int 0x16
        BOOT_SHUTDOWN

        BOOT_CONSOLE

ready:          db "ready", 10, 0
split:          db "split", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xaa55

        times 1474560 - ($ - $$) db 0
