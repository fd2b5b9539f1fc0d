; PC speaker guest: a 1.44 MB boot floppy that plays two tones through the interval timer's
; channel 2 and the speaker gate (port 61h): 440 Hz for 300 ms, then 880 Hz for 200 ms, each
; timed with the BIOS wait (INT 15h AH=86h). It says "beeped" on port E9h, then ends the run
; through the shutdown port.
bits 16
org 0x7c00
%include "boot_sector.inc"

start:
        BOOT_START
        mov bx, 2712            ; 1193182 / 440
        mov cx, 0x0004          ; 300000 us
        mov dx, 0x93e0
        call tone
        mov bx, 1356            ; 1193182 / 880
        mov cx, 0x0003          ; 200000 us
        mov dx, 0x0d40
        call tone
        mov si, beeped
        call print
        BOOT_SHUTDOWN

; A square wave of divisor BX on the speaker for CX:DX microseconds.
tone:
        mov al, 0xb6            ; channel 2, low then high byte, mode 3
        out 0x43, al
        mov al, bl
        out 0x42, al
        mov al, bh
        out 0x42, al
        in al, 0x61
        or al, 3                ; gate and speaker data on
        out 0x61, al
        mov ah, 0x86
        int 0x15
        in al, 0x61
        and al, ~3
        out 0x61, al
        ret

        BOOT_CONSOLE

beeped:         db "beeped", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xaa55

        times 1474560 - ($ - $$) db 0
