; A boot image for the ATA tests, 2048 bytes: one CD-ROM block, or four hard-disk sectors.
; From a hard disk the BIOS loads the first sector only: the guest reads the second one itself
; (INT 13h extended read, LBA 1). From an El Torito CD (no emulation, four sectors loaded) the whole
; image is there, and the guest reads the ISO's primary volume descriptor (block 16) to check its
; "CD001" signature. It reports on the debug port E9h and ends the run by writing "Shutdown" to
; port 8900h.
bits 16
org 0x7c00

%include "boot_sector.inc"

start:
        BOOT_START es
        mov [drive], dl

        mov si, hello
        call print
        mov al, [drive]
        call print_hex
        mov si, newline
        call print

        cmp byte [drive], 0xe0          ; the BIOS numbers CD-ROM drives from E0h
        jae .cdrom
        mov dword [dap.lba], 1          ; hard disk: the second sector to 7E00h
        mov word [dap.offset], 0x7e00
        call read
        jmp .payload
.cdrom:
        mov dword [dap.lba], 16         ; CD-ROM: the primary volume descriptor to 8000h
        mov word [dap.offset], 0x8000
        call read
        mov si, 0x8001
        mov di, cd001
        mov cx, 5
        repe cmpsb
        jne failed
        mov si, pvd_ok
        call print
.payload:
        mov si, payload
        call print
        jmp shutdown

; INT 13h AH=42h with the packet below; reports and ends the run on failure.
read:
        mov ah, 0x42
        mov dl, [drive]
        mov si, dap
        int 0x13
        jc failed
        ret

failed:
        mov si, read_failed
        call print
        jmp shutdown

%include "ata_report.inc"

; Writes AL as two hexadecimal digits to port E9h.
print_hex:
        push ax
        shr al, 4
        call .digit
        pop ax
        and al, 0x0f
.digit:
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'a' - '0' - 10
.out:
        jmp putc

drive:          db 0
hello:          db "Mirvo ATA guest booted from drive ", 0
newline:        db 10, 0
pvd_ok:         db "volume descriptor CD001", 10, 0
read_failed:    db "read failed", 10, 0
cd001:          db "CD001"

align 4
dap:            db 16, 0                ; packet size, reserved
                dw 1                    ; one block
.offset:        dw 0                    ; buffer offset
                dw 0                    ; buffer segment
.lba:           dq 0

        times 510 - ($ - $$) db 0
        dw 0xaa55

; The second sector: read by the guest itself from a hard disk.
payload:        db "second sector read", 10, 0

        times 2048 - ($ - $$) db 0
