; A 64 KiB system ROM with its console on COM1 (115200 bit/s, 8N1, polled): it greets, then
; answers every line it receives with "echo: " and the line, until the line "quit" or until no
; byte has come for a while. It says goodbye on COM1, waits for the transmitter to drain and ends
; the run through the shutdown port.
bits 16
org 0

COM     equ 0x3f8
LINE    equ 0x0500          ; line buffer in RAM
LINEMAX equ 200
PATIENCE equ 0x00800000     ; polls of the line status before giving up on input

%include "serial_report.inc"

start:
        GUEST_START
        mov ds, ax
        mov es, ax
        cld

        OUTB COM + 1, 0x00      ; no interrupts
        OUTB COM + 3, 0x80      ; divisor 1: 115200 bit/s
        OUTB COM + 0, 0x01
        OUTB COM + 1, 0x00
        OUTB COM + 3, 0x03      ; 8N1; leaving the latch starts the receiver
        OUTB COM + 4, 0x03      ; DTR, RTS

        mov si, greeting
        call serial_string

.line:
        mov di, LINE
.byte:
        call serial_getc
        jc .quiet
        cmp al, 13
        je .byte
        cmp al, 10
        je .got_line
        cmp di, LINE + LINEMAX
        jae .byte
        stosb
        jmp .byte
.got_line:
        mov byte [di], 0
        cmp dword [LINE], 'quit'
        jne .echo
        cmp byte [LINE + 4], 0
        je .bye
.echo:
        mov si, echo
        call serial_string
        mov si, LINE
.echo_next:
        lodsb
        test al, al
        jz .echo_end
        call serial_putc
        jmp .echo_next
.echo_end:
        mov al, 10
        call serial_putc
        jmp .line

.quiet:
        mov si, no_input
        call serial_string
.bye:
        mov si, goodbye
        call serial_string
        mov dx, COM + 5
.drain:
        in al, dx
        test al, 0x40
        jz .drain
        jmp shut_down

; Sends AL when the transmitter holding register is free.
serial_putc:
        push dx
        push ax
        mov dx, COM + 5
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        pop ax
        mov dx, COM
        out dx, al
        pop dx
        ret

; Sends the zero-terminated string at CS:SI.
serial_string:
        cs lodsb
        test al, al
        jz .done
        call serial_putc
        jmp serial_string
.done:
        ret

; Receives one byte into AL; carry set when none came within the patience.
serial_getc:
        push dx
        push ecx
        mov ecx, PATIENCE
        mov dx, COM + 5
.wait:
        in al, dx
        test al, 1
        jnz .ready
        dec ecx
        jnz .wait
        stc
        jmp .done
.ready:
        mov dx, COM
        in al, dx
        clc
.done:
        pop ecx
        pop dx
        ret

greeting:       db "Mirvo serial console guest ready", 10, 0
echo:           db "echo: ", 0
no_input:       db "no more input", 10, 0
goodbye:        db "goodbye", 10, 0

        ROM_END
