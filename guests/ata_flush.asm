; A floppy boot sector for the disk flush tests. It writes sectors to the primary master ATA disk
; by programmed I/O (WRITE SECTORS, 28-bit LBA), flushes the drive with FLUSH CACHE (E7h) after
; the first run and FLUSH CACHE EXT (EAh) after the last, reports "flushed" on port E9h and then
; spins for good: the test kills the program there, with nothing closed. Word w of the sector at
; LBA n holds (n + w) mod 65536. An error status on any command reports "error" and spins.
bits 16
org 0x7c00

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7c00
        cld

        xor eax, eax                ; LBA 0-2: the start of the disk
        mov cl, 3
        call write_run
        mov al, 0xe7
        call flush

        mov eax, 3000               ; an isolated sector further on
        mov cl, 1
        call write_run
        mov eax, 20000              ; two sectors near the end of the disk
        mov cl, 2
        call write_run
        mov al, 0xea
        call flush

        mov si, msg_flushed
        call print
spin:
        jmp spin

; Writes CL sectors from LBA EAX, each filled with its pattern.
write_run:
        mov ebx, eax
        shr eax, 24
        and al, 0x0f
        or al, 0xe0
        mov dx, 0x1f6
        out dx, al
        mov dx, 0x1f2
        mov al, cl
        out dx, al
        mov eax, ebx
        inc dx
        out dx, al                  ; LBA 0-7
        mov al, ah
        inc dx
        out dx, al                  ; LBA 8-15
        shr eax, 16
        inc dx
        out dx, al                  ; LBA 16-23
        mov dx, 0x1f7
        mov al, 0x30
        out dx, al
.sector:
        call wait_drq
        mov dx, 0x1f0
        mov ax, bx
        push cx
        mov cx, 256
.word:
        out dx, ax
        inc ax
        loop .word
        pop cx
        inc ebx
        dec cl
        jnz .sector
        jmp wait_ready

; Sends the command in AL and waits for its end.
flush:
        mov dx, 0x1f7
        out dx, al
        ; falls through

; Waits until the drive is not busy; an error or device-fault status ends the guest.
wait_ready:
        mov dx, 0x1f7
.poll:
        in al, dx
        test al, 0x80
        jnz .poll
        test al, 0x21
        jnz failed
        ret

; Waits until the drive is not busy and requests data.
wait_drq:
        mov dx, 0x1f7
.poll:
        in al, dx
        test al, 0x80
        jnz .poll
        test al, 0x21
        jnz failed
        test al, 0x08
        jz .poll
        ret

failed:
        mov si, msg_error
        call print
        jmp spin

; Writes the zero-terminated string at SI to port E9h.
print:
        lodsb
        test al, al
        jz .done
        out 0xe9, al
        jmp print
.done:
        ret

msg_flushed:    db "flushed", 10, 0
msg_error:      db "error", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xaa55
