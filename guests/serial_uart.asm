; A 64 KiB system ROM that checks the UART of COM1 from the guest side: the registers after reset,
; the divisor latch, the byte time set by the divisor (counted in loop iterations, that is in
; emulated time), loopback, line and modem status, the order of interrupt identification and the
; receive FIFO trigger levels and time-out. Each step prints "what XX" on port E9h; the test
; compares the lines. The run ends through the shutdown port.
bits 16
org 0

COM     equ 0x3f8
RBR     equ COM + 0
THR     equ COM + 0
IER     equ COM + 1
IIR     equ COM + 2
FCR     equ COM + 2
LCR     equ COM + 3
MCR     equ COM + 4
LSR     equ COM + 5
MSR     equ COM + 6
SCR     equ COM + 7

%include "serial_report.inc"

start:
        GUEST_START
        PRINT `UART guest\n`

        SHOW "IER", IER
        SHOW "IIR", IIR
        SHOW "LCR", LCR
        SHOW "MCR", MCR
        SHOW "LSR", LSR
        SHOW "MSR", MSR
        OUTB SCR, 0xa5
        SHOW "SCR", SCR

        OUTB LCR, 0x80
        OUTB COM + 0, 12
        OUTB COM + 1, 0
        SHOW "DLL", COM + 0
        SHOW "DLM", COM + 1
        OUTB LCR, 0x03
        SHOW "LCR 8N1", LCR

; The time of one looped-back byte at divisor 12 (9600 bit/s) and at divisor 1 (115200 bit/s):
; their ratio is the ratio of the bit rates.
        OUTB MCR, 0x10
        call time_byte
        mov ebx, ecx
        OUTB LCR, 0x80
        OUTB COM + 0, 1
        OUTB LCR, 0x03
        call time_byte
        mov eax, ebx
        xor edx, edx
        div ecx
        SAY "divisor 12 / divisor 1"

; Loopback, overrun and break.
        OUTB THR, 'Z'
        call wait_data
        SHOW "loopback RBR", RBR
        OUTB THR, '1'
        call wait_data
        OUTB THR, '2'
        call wait_idle          ; the read that sees the transmitter idle also clears the overrun
        SAY "LSR overrun"
        SHOW "RBR after overrun", RBR
        SHOW "LSR after read", LSR
        OUTB LCR, 0x43
        SHOW "LSR break", LSR
        OUTB LCR, 0x03
        SHOW "break byte", RBR

; Modem lines in loopback follow the outputs.
        SHOW "MSR loopback", MSR
        OUTB MCR, 0x1f
        SHOW "MSR all up", MSR
        OUTB MCR, 0x1b
        SHOW "MSR RI fell", MSR

; Interrupt identification: sources recorded while disabled, then enabled together.
        OUTB MCR, 0x18
        mov dx, MSR
        in al, dx
        OUTB IER, 0x00
        OUTB LCR, 0x43          ; two breaks: two bytes, the second overruns the first
        OUTB LCR, 0x03
        OUTB LCR, 0x43
        OUTB LCR, 0x03
        OUTB MCR, 0x19          ; DSR rises
        OUTB IER, 0x0f
        SHOW "IIR first", IIR
        SHOW "LSR", LSR
        SHOW "IIR second", IIR
        SHOW "RBR", RBR
        SHOW "IIR third", IIR
        SHOW "MSR", MSR
        SHOW "IIR none", IIR
        OUTB IER, 0x00
        OUTB IER, 0x02
        SHOW "IIR transmitter", IIR
        SHOW "IIR after", IIR

; Receive FIFO trigger levels 4, 8 and 14, then the character time-out.
        OUTB IER, 0x01
        mov al, 0x47
        mov cx, 3
        call trigger_check
        mov al, 0x87
        mov cx, 7
        call trigger_check
        mov al, 0xc7
        mov cx, 13
        call trigger_check
        OUTB FCR, 0x47
        OUTB THR, 'T'
        call wait_idle
        SHOW "IIR one byte", IIR
        mov ecx, 100000
.timeout:
        mov dx, IIR
        in al, dx
        cmp al, 0xc1
        loope .timeout, ecx
        SAY "IIR time-out"
        SHOW "RBR", RBR
        SHOW "IIR drained", IIR
        OUTB FCR, 0x00
        OUTB IER, 0x00
        PRINT `UART guest done\n`
        jmp shut_down

; Sends one byte in loopback and counts the loop iterations until it is received; ECX.
time_byte:
        OUTB THR, 0x55
        xor ecx, ecx
        mov dx, LSR
.wait:
        inc ecx
        in al, dx
        test al, 1
        jz .wait
        mov dx, RBR
        in al, dx
        ret

; Waits until a byte has been received.
wait_data:
        mov dx, LSR
.wait:
        in al, dx
        test al, 1
        jz .wait
        ret

; Waits until the transmitter is idle (its last byte delivered); AL is that line status.
wait_idle:
        mov dx, LSR
.wait:
        in al, dx
        test al, 0x40
        jz .wait
        ret

; With FCR value AL (FIFOs on and cleared, a trigger level), sends CX bytes, one fewer than the
; level, and says IIR; then one byte more and says IIR again; then drains the FIFO.
trigger_check:
        mov dx, FCR
        out dx, al
        mov dx, THR
.send:
        mov al, cl
        out dx, al
        loop .send
        call wait_idle
        SHOW "IIR below trigger", IIR
        OUTB THR, 'L'
        call wait_idle
        SHOW "IIR at trigger", IIR
.drain:
        mov dx, RBR
        in al, dx
        mov dx, LSR
        in al, dx
        test al, 1
        jnz .drain
        ret

        ROM_END
