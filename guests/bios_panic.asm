; A 64 KiB system ROM whose run reaches a panic: it reports a firmware panic on port 400h (as a
; BIOS does at a failed assertion), then, when the run was told to go on, writes "continued" on
; the debug console (E9h) and ends the run through the shutdown port 8900h.
bits 16
org 0

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7c00
        mov dx, 0x400
        mov ax, 1234            ; the "line number" of the panic
        out dx, ax

        mov si, continued_line
        mov dx, 0xe9
        call put_string
        mov si, shutdown_word
        mov dx, 0x8900
        call put_string
halt:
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

continued_line: db "continued", 10, 0
shutdown_word:  db "Shutdown", 0

        times 0xfff0 - ($ - $$) db 0xff
reset_vector:
        jmp start
        times 0x10000 - ($ - $$) db 0xff
