; A boot sector that uses the firmware's own serial driver (INT 14h) on COM1: it reports the port
; table the firmware found (BIOS data area 400h), initialises COM1 at 9600 bit/s 8N1, sends a
; greeting, answers each received line with "bios echo: " and the line until nothing more comes,
; then ends the run through the shutdown port. Reports go to port E9h.
bits 16
org 0x7c00

%include "boot_sector.inc"

CONSOLE  equ 0xe9
SHUTDOWN equ 0x8900

start:
        BOOT_START es

        mov si, ports_text
        call console_string
        mov ax, [0x400]                 ; COM1 base
        call console_hex16
        mov al, ' '
        out CONSOLE, al
        mov ax, [0x402]                 ; COM2 base
        call console_hex16
        mov al, 10
        out CONSOLE, al

        mov ah, 0x00                    ; initialise: 9600 bit/s, no parity, 1 stop bit, 8 bits
        mov al, 0xe3
        xor dx, dx
        int 0x14

        mov si, greeting
        call serial_string
.line:
        mov di, line
.byte:
        mov ah, 0x02                    ; receive, with the firmware's time-out
        xor dx, dx
        int 0x14
        test ah, 0x80
        jnz .done
        cmp al, 10
        je .got
        cmp di, line + 60
        jae .byte
        stosb
        jmp .byte
.got:
        mov byte [di], 0
        mov si, echo
        call serial_string
        mov si, line
        call serial_string
        mov al, 10
        call serial_putc
        jmp .line
.done:
        mov si, finished
        call console_string
        mov si, shutdown_word
        mov dx, SHUTDOWN
.shut:
        lodsb
        out dx, al
        test al, al
        jnz .shut
.halt:
        hlt
        jmp .halt

; Sends AL through INT 14h.
serial_putc:
        mov ah, 0x01
        xor dx, dx
        int 0x14
        ret

; Sends the zero-terminated string at SI through INT 14h.
serial_string:
        lodsb
        test al, al
        jz .done
        call serial_putc
        jmp serial_string
.done:
        ret

console_string:
        lodsb
        test al, al
        jz .done
        out CONSOLE, al
        jmp console_string
.done:
        ret

; Prints AX as four hexadecimal digits.
console_hex16:
        mov cx, 4
.digit:
        rol ax, 4
        push ax
        and al, 0x0f
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '9' - 1
.out:
        out CONSOLE, al
        pop ax
        loop .digit
        ret

ports_text:     db "BIOS serial ports ", 0
greeting:       db "hello via BIOS", 10, 0
echo:           db "bios echo: ", 0
finished:       db "BIOS serial guest done", 10, 0
shutdown_word:  db "Shutdown", 0

line:           equ 0x0600

        times 510 - ($ - $$) db 0
        dw 0xaa55
