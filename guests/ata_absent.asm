; A floppy boot sector for a machine without ATA channels: it probes the ports the floppy
; controller passes on to the hard-drive controller, as Linux does (writes to the device control
; register 3F6h, reads of the alternate status 3F6h and of the drive address register 3F7h), and
; reports "3f6=XX 3f7=XX" in hex on port E9h (3F7h without its bit 7, the floppy's disk-changed
; bit), then ends the run through the shutdown port.
bits 16
org 0x7c00

%include "boot_sector.inc"

start:
        BOOT_START
        mov dx, 0x3f6
        mov al, 0x0e                ; software reset, interrupts off
        out dx, al
        mov al, 0x0a
        out dx, al
        mov si, msg_3f6
        call print
        mov dx, 0x3f6
        in al, dx
        call hex8
        mov si, msg_3f7
        call print
        mov dx, 0x3f7
        in al, dx
        and al, 0x7f
        call hex8
        mov al, 10
        out 0xe9, al
        BOOT_SHUTDOWN

        BOOT_CONSOLE

msg_3f6:        db "3f6=", 0
msg_3f7:        db " 3f7=", 0

        times 510 - ($ - $$) db 0
        dw 0xaa55
