; A 64 KiB system ROM that talks to the diagnostic ports: a character on the debug console
; (E9h), a line on the firmware info port (402h), a read of an unclaimed port (must give FFh),
; then the word "Shutdown" on port 8900h, one byte per write, which ends the run.
bits 16
org 0

start:
        cli
        mov ax, cs
        mov ds, ax
        mov dx, 0xe9
        mov al, 'A'
        out dx, al
        mov al, 10
        out dx, al

        mov si, info_line
        mov dx, 0x402
        call put_string

        mov dx, 0x1234          ; nothing decodes this port
        in al, dx
        cmp al, 0xff
        jne failed

        mov si, shutdown_word
        mov dx, 0x8900
        call put_string
        jmp halt                ; not reached: the word ends the run

failed:
        mov dx, 0xe9
        mov al, 'F'
        out dx, al
halt:
        hlt
        jmp halt

; Writes the zero-terminated string at DS:SI to port DX, one byte at a time.
put_string:
        lodsb
        test al, al
        jz .done
        out dx, al
        jmp put_string
.done:
        ret

info_line:      db "port messages ROM", 10, 0
shutdown_word:  db "Shutdown", 0

        times 0xfff0 - ($ - $$) db 0xff
reset_vector:
        jmp 0xf000:start
        times 0x10000 - ($ - $$) db 0xff
