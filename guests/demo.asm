; The bundled demo guest: a 1.44 MB boot floppy. The BIOS loads its first sector to 0000:7C00;
; it greets on the screen (video BIOS teletype output) and on the debug port E9h, then ends the
; run by writing "Shutdown" to port 8900h, one byte at a time.
bits 16
org 0x7c00
%include "boot_sector.inc"

start:
        BOOT_START

        mov si, greeting
.next:
        lodsb
        test al, al
        jz .done
        mov dx, 0xe9
        out dx, al
        cmp al, 10              ; the screen needs a carriage return before each line feed
        jne .show
        mov al, 13
        call show
        mov al, 10
.show:
        call show
        jmp .next
.done:

        BOOT_SHUTDOWN

; Teletype output of AL on page 0.
show:
        mov ah, 0x0e
        mov bx, 0x0007
        int 0x10
        ret

greeting:       db "Hello from the Mirvo demo guest!", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xaa55

; The rest of a 1.44 MB floppy (80 cylinders, 2 heads, 18 sectors of 512 bytes).
        times 1474560 - ($ - $$) db 0
