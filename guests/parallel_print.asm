; A 64 KiB system ROM that prints on LPT1 as a printer driver does: it waits for the printer to be
; not busy, latches the byte, pulses the strobe and checks the acknowledge pulse in the status
; register. It prints a text line and then every byte value 00h-FFh, requests a printer init and
; reports the status sequence, and says on port E9h how the handshake went.
bits 16
org 0

LPT     equ 0x378
DATA    equ LPT + 0
STATUS  equ LPT + 1
CONTROL equ LPT + 2

%include "serial_report.inc"

start:
        GUEST_START
        PRINT `parallel guest\n`
        SHOW "status", STATUS
        SHOW "control", CONTROL

        xor bp, bp              ; handshake faults
        mov si, text
.text:
        cs lodsb
        test al, al
        jz .values
        call print_byte
        jmp .text
.values:
        xor cx, cx
.value:
        mov al, cl
        call print_byte
        inc cx
        cmp cx, 256
        jb .value
        mov ax, bp
        SAY "handshake faults"

        OUTB CONTROL, 0x08      ; init low, then high: a printer init request
        OUTB CONTROL, 0x0c
        SHOW "after init", STATUS
        SHOW "then", STATUS
        SHOW "then", STATUS
        jmp shut_down

; Prints AL: waits for not-busy, latches, strobes, and counts in BP every byte whose status did
; not show the acknowledge pulse and then its end.
print_byte:
        push cx
        push ax
        mov dx, STATUS
        mov cx, 1000
.busy:
        in al, dx
        test al, 0x80
        jnz .ready
        loop .busy
        inc bp
.ready:
        pop ax
        mov dx, DATA
        out dx, al
        mov dx, CONTROL
        mov al, 0x0d
        out dx, al
        mov al, 0x0c
        out dx, al
        mov dx, STATUS
        in al, dx
        cmp al, 0x98
        je .acked
        inc bp
.acked:
        in al, dx
        cmp al, 0xd8
        je .done
        inc bp
.done:
        pop cx
        ret

text:   db "Hello from LPT1", 13, 10, 0

        ROM_END
