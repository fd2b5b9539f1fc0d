; Desktop display guest: a 1.44 MB boot floppy that shows a banner on the text screen, says
; "ready" on port E9h, then echoes every key the keyboard BIOS returns on E9h (and on the
; screen) until Escape, which ends the run through the shutdown port.
bits 16
org 0x7c00
%include "boot_sector.inc"

start:
        BOOT_START
        mov si, banner
.banner:
        lodsb
        test al, al
        jz .ready
        call show
        jmp .banner
.ready:
        mov si, ready
        call print
.key:
        xor ah, ah
        int 0x16
        cmp al, 0x1b
        je .done
        out 0xe9, al
        call show
        jmp .key
.done:
        mov al, 10
        out 0xe9, al
        BOOT_SHUTDOWN

; Teletype output of AL on page 0.
show:
        push ax
        mov ah, 0x0e
        mov bx, 0x0007
        int 0x10
        pop ax
        ret

        BOOT_CONSOLE

banner:         db "Mirvo display test: type keys", 13, 10, 0
ready:          db "ready", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xaa55

        times 1474560 - ($ - $$) db 0
