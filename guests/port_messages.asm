; A 64 KiB system ROM that talks to the diagnostic ports: a character on the debug console
; (E9h), a line on the firmware info port (402h), a read of an unclaimed port (must give FFh),
; then the word "Shutdown" on port 8900h, one byte per write, which ends the run.
bits 16
org 0

; Right after reset CS has the base FFFF0000h, so the code and its strings are reached through CS
; without a far jump.
start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7c00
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
        je shut_down
        mov si, failed_line     ; reported on the debug console, then the run ends all the same
        mov dx, 0xe9
        call put_string

shut_down:
        mov si, shutdown_word
        mov dx, 0x8900
        call put_string
halt:                           ; not reached: the word ends the run
        hlt
        jmp halt

; Writes the zero-terminated string at CS:SI to port DX, one byte at a time.
put_string:
        cs lodsb
        test al, al
        jz .done
        out dx, al
        jmp put_string
.done:
        ret

info_line:      db "port messages ROM", 10, 0
shutdown_word:  db "Shutdown", 0
failed_line:    db "unclaimed port did not read FFh", 10, 0

        times 0xfff0 - ($ - $$) db 0xff
reset_vector:
        jmp start
        times 0x10000 - ($ - $$) db 0xff
