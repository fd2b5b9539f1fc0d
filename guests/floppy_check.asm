; Floppy check guest: the first two sectors of a test floppy. Through the BIOS disk services (INT 13h)
; it reads every sector of the disk, one track at a time, and reports a checksum of all of them on
; the debug port E9h; then it writes one sector with a fixed pattern and reports the BIOS status.
; The test that builds the image fills in the geometry and the sector to write below; it computes
; the same checksum over the image file.
;
; Output lines: "ERR <status> <cylinder> <head>" for a track that could not be read (after three
; tries), "OWN <cylinder> <head>" for a track beyond the BIOS's drive geometry (status 01h) that
; the guest read through the controller itself (seek, DMA channel 2, IRQ 6), "SUM <checksum>" at
; the end of the reading, "WR <status>" after the write; all numbers in hexadecimal. The run ends
; through the shutdown port 8900h.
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
        mov es, ax
        mov ax, 0x0201          ; the second sector, with the controller routines
        mov cx, 0x0002
        xor dh, dh
        mov bx, 0x7e00
        int 0x13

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
        cmp ah, 0x01
        jne .error
        call own_read
        jc .error
        mov si, own_text
        call print
        call .where
        jmp .sum
.error:
        mov si, err_text
        call print
        mov al, ah
        call hex8
        call space
        call .where
        jmp .next_head
.where:
        mov ax, bp
        call hex16
        call space
        mov al, dh
        call hex8
        jmp newline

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
own_text:       db "OWN ", 0
sum_text:       db "SUM ", 0
wr_text:        db "WR ", 0
drive:          db 0
tries:          db 0

        times 510 - ($ - $$) db 0
        dw 0xaa55

; The second sector, which the boot sector loads to 0000:7E00.
; Reads the track of cylinder BP, head DH of drive A: into BUFFER_SEG:0 through the controller's
; ports: seek, sense interrupt status, DMA channel 2 set up for the track, read data. The BIOS's
; IRQ 6 handler sets bit 7 of the recalibrate status byte (0040:003E). CF set on failure.
own_read:
        pusha
        mov al, dh
        shl al, 2
        mov [seek_cmd + 1], al
        mov [read_cmd + 1], al
        mov [read_cmd + 3], dh
        mov ax, bp
        mov [seek_cmd + 2], al
        mov [read_cmd + 2], al
        mov al, [sectors]
        mov [read_cmd + 6], al
        mov al, 0x1c            ; drive A:, motor on, DMA and interrupts enabled
        mov dx, 0x3f2
        out dx, al
        mov si, seek_cmd
        mov cx, 3
        call fdc_command
        mov al, 0x08            ; sense interrupt status
        call fdc_out
        call fdc_in
        call fdc_in
        mov al, 0x06            ; mask channel 2
        out 0x0a, al
        out 0x0c, al            ; clear the byte flip-flop
        mov al, 0x46            ; single, increment, write to memory, channel 2
        out 0x0b, al
        xor al, al
        out 0x04, al            ; address 0 of page 1 (BUFFER_SEG)
        out 0x04, al
        inc ax
        out 0x81, al
        movzx ax, byte [sectors]
        shl ax, 9
        dec ax                  ; bytes - 1
        out 0x05, al
        mov al, ah
        out 0x05, al
        mov al, 0x02            ; unmask channel 2
        out 0x0a, al
        mov si, read_cmd
        mov cx, 9
        call fdc_command
        call fdc_in             ; status register 0
        mov bl, al
        mov cx, 6
.result:
        call fdc_in
        loop .result
        test bl, 0xc0           ; normal termination: CF clear
        popa
        jz .done
        stc
.done:
        ret

; Sends the CX command bytes at SI and waits for IRQ 6.
fdc_command:
        and byte [0x43e], 0x7f
.next:
        lodsb
        call fdc_out
        loop .next
.wait:
        hlt
        test byte [0x43e], 0x80
        jz .wait
        ret

fdc_out:                        ; AL to the data register once it expects a byte
        push ax
        mov dx, 0x3f4
.wait:
        in al, dx
        and al, 0xc0
        cmp al, 0x80
        jne .wait
        pop ax
        inc dx
        out dx, al
        ret

fdc_in:                         ; the next result byte into AL
        mov dx, 0x3f4
.wait:
        in al, dx
        and al, 0xc0
        cmp al, 0xc0
        jne .wait
        inc dx
        in al, dx
        ret

seek_cmd:       db 0x0f, 0, 0
read_cmd:       db 0x46, 0, 0, 0, 1, 2, 0, 0x1b, 0xff

        times 1024 - ($ - $$) db 0
