; Floppy check guest: the boot sector of a test floppy. Through the BIOS disk services (INT 13h)
; it reads every sector of the disk, one track at a time, and reports a checksum of all of them on
; the debug port E9h; then it writes one sector with a fixed pattern and reports the BIOS status.
; The test that builds the image fills in the geometry and the sector to write below; it computes
; the same checksum over the image file.
;
; Output lines: "ERR <status> <cylinder> <head>" for a track that could not be read (after three
; tries), "SUM <checksum>" at the end of the reading, "WR <status>" after the write; all numbers
; in hexadecimal. The run ends through the shutdown port 8900h.
;
; Checksum: h = 0; for each little-endian doubleword d of the disk, in order: h = h * 33 XOR d.
bits 16
org 0x7c00
%include "boot_sector.inc"

        jmp short start
        nop
; Filled in by the test.
cylinders:      dw 80           ; offset 3
heads:          db 2            ; offset 5
sectors:        db 18           ; offset 6
write_cylinder: db 0            ; offset 7
write_head:     db 0            ; offset 8
write_sector:   db 0            ; offset 9: 0 skips the write

BUFFER_SEG equ 0x1000           ; 64 KB-aligned, so a track never crosses a DMA page

start:
        BOOT_START
        mov [drive], dl

        xor ebx, ebx            ; the checksum
        xor bp, bp              ; cylinder
.cylinder:
        xor dh, dh              ; head
.head:
        mov byte [tries], 3
.retry:
        push bx
        mov ax, BUFFER_SEG
        mov es, ax
        mov ax, bp
        mov ch, al              ; cylinder bits 0-7
        mov cl, ah
        shl cl, 6               ; cylinder bits 8-9 in CL bits 6-7
        or cl, 1                ; from sector 1
        mov al, [sectors]
        mov ah, 0x02
        mov dl, [drive]
        xor bx, bx
        int 0x13
        pop bx
        jnc .sum
        dec byte [tries]
        jz .failed
        push dx
        xor ah, ah              ; reset the disk system before trying again
        mov dl, [drive]
        int 0x13
        pop dx
        jmp .retry
.failed:
        mov si, err_text
        call print
        mov al, ah
        call hex8
        call space
        mov ax, bp
        call hex16
        call space
        mov al, dh
        call hex8
        call newline
        jmp .next_head

.sum:   ; ebx = ebx * 33 ^ d for the track's doublewords
        push ds
        mov ax, BUFFER_SEG
        mov ds, ax
        xor si, si
        movzx cx, byte [cs:sectors]
        shl cx, 7               ; doublewords in the track
.dword:
        imul ebx, ebx, 33
        lodsd
        xor ebx, eax
        loop .dword
        pop ds

.next_head:
        inc dh
        cmp dh, [heads]
        jb .head
        inc bp
        cmp bp, [cylinders]
        jb .cylinder

        mov si, sum_text
        call print
        mov eax, ebx
        call hex32
        call newline

        cmp byte [write_sector], 0
        je shutdown
        ; The pattern: byte i of the sector is i * 7 + 0x5A (mod 256).
        mov ax, BUFFER_SEG
        mov es, ax
        xor di, di
        mov al, 0x5a
        mov cx, 512
.fill:
        stosb
        add al, 7
        loop .fill
        mov ax, 0x0301
        mov ch, [write_cylinder]
        mov cl, [write_sector]
        mov dh, [write_head]
        mov dl, [drive]
        xor bx, bx
        int 0x13
        mov si, wr_text
        call print
        mov al, ah
        call hex8
        call newline

shutdown:
        BOOT_SHUTDOWN

; Console output on port E9h.
        BOOT_CONSOLE
space:
        push ax
        mov al, ' '
        out 0xe9, al
        pop ax
        ret
newline:
        push ax
        mov al, 10
        out 0xe9, al
        pop ax
        ret
hex32:                          ; EAX
        push eax
        shr eax, 16
        call hex16
        pop eax
hex16:                          ; AX
        push ax
        mov al, ah
        call hex8
        pop ax
        jmp hex8

err_text:       db "ERR ", 0
sum_text:       db "SUM ", 0
wr_text:        db "WR ", 0
drive:          db 0
tries:          db 0

        times 510 - ($ - $$) db 0
        dw 0xaa55
