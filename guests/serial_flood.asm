; A 64 KiB system ROM that sends a lot on COM1 (115200 bit/s, 8N1, FIFOs off). First it sends
; PACED bytes as a careful driver does, each once the transmitter holding register is free; then
; it writes the transmit register FLOOD times without waiting, as a careless loop does, so that
; nearly every write finds the register still full. It reports on port E9h (with the line status
; it sees at the end) and ends the run through the shutdown port.
bits 16
org 0

COM     equ 0x3f8
PACED   equ 0x500000        ; 5 MiB, more than a host socket takes in
FLOOD   equ 2000000

%include "serial_report.inc"

start:
        GUEST_START
        OUTB COM + 1, 0x00      ; no interrupts
        OUTB COM + 3, 0x80      ; divisor 1: 115200 bit/s
        OUTB COM + 0, 0x01
        OUTB COM + 1, 0x00
        OUTB COM + 3, 0x03      ; 8N1; leaving the latch starts the receive poll
        OUTB COM + 4, 0x03      ; DTR, RTS
        PRINT "flood guest"
        mov al, 10
        out CONSOLE, al

        mov ecx, PACED
.paced:
        mov dx, COM + 5
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        mov al, cl
        and al, 0x3f
        add al, '0'             ; printable bytes
        mov dx, COM
        out dx, al
        dec ecx
        jnz .paced
        PRINT "paced bytes sent"
        mov al, 10
        out CONSOLE, al

        mov ecx, FLOOD
        mov dx, COM
        mov al, '*'
.flood:
        out dx, al
        dec ecx
        jnz .flood

        mov dx, COM + 5
.drain:
        in al, dx
        test al, 0x40
        jz .drain
        SAY "flood done, LSR"
        jmp shut_down

        ROM_END
