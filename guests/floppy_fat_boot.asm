; FAT12 boot sector of our own: finds HELLO.TXT in the root directory of the floppy it was booted
; from, follows the file's cluster chain through the FAT, loads the file through the BIOS disk
; services (INT 13h, one sector at a time) and writes its bytes to the debug port E9h; then it
; ends the run through the shutdown port 8900h. "NOFILE" or "DISK <status>" reports a failure.
;
; The test keeps the BIOS parameter block that mkfs.fat wrote (bytes 3-61) and takes bytes 0-2 and
; 62-511 from here. Files up to 64 KB; 512-byte sectors.
bits 16
org 0x7c00
%include "boot_sector.inc"

bytes_per_sector    equ 0x7c0b
sectors_per_cluster equ 0x7c0d
reserved_sectors    equ 0x7c0e
fat_count           equ 0x7c10
root_entries        equ 0x7c11
sectors_per_fat     equ 0x7c16
sectors_per_track   equ 0x7c18
head_count          equ 0x7c1a

DIR_SEG  equ 0x0800             ; root directory, then the FAT
FILE_SEG equ 0x1000             ; the file

        jmp short start
        nop
        times 62 - ($ - $$) db 0

start:
        BOOT_START
        mov [drive], dl

        ; root directory: after the reserved sectors and the FATs
        mov al, [fat_count]
        cbw
        mul word [sectors_per_fat]
        add ax, [reserved_sectors]
        mov cx, [root_entries]
        add cx, 15
        shr cx, 4               ; root sectors (16 entries a sector)
        mov bx, ax
        add bx, cx
        mov [data_start], bx
        mov bx, DIR_SEG
        mov es, bx
        xor bx, bx
        call read_sectors

        mov cx, [root_entries]
        xor di, di
.find:
        push cx
        push di
        mov si, file_name
        mov cx, 11
        repe cmpsb
        pop di
        pop cx
        je .found
        add di, 32
        loop .find
        mov si, no_file
        jmp fail

.found:
        mov ax, [es:di + 26]    ; first cluster
        mov [cluster], ax
        mov ax, [es:di + 28]    ; size (below 64 KB)
        mov [file_size], ax

        ; the first FAT over the root directory
        mov ax, [reserved_sectors]
        mov cx, [sectors_per_fat]
        xor bx, bx
        call read_sectors

        mov bx, FILE_SEG
        mov es, bx
        xor bx, bx
.cluster:
        mov ax, [cluster]
        sub ax, 2
        movzx cx, byte [sectors_per_cluster]
        mul cx
        add ax, [data_start]
        call read_sectors
        ; next cluster: the 12-bit entry at cluster * 3 / 2
        mov ax, [cluster]
        mov si, ax
        shr si, 1
        add si, ax
        push ds
        push word DIR_SEG
        pop ds
        mov dx, [si]
        pop ds
        test al, 1
        jz .even
        shr dx, 4
.even:
        and dx, 0x0fff
        mov [cluster], dx
        cmp dx, 0x0ff8
        jb .cluster

        ; the file's bytes on port E9h
        mov cx, [file_size]
        xor si, si
        push ds
        push word FILE_SEG
        pop ds
.out:
        jcxz .done
        lodsb
        out 0xe9, al
        dec cx
        jmp .out
.done:
        pop ds
        jmp shutdown

; Reads CX sectors from logical sector AX to ES:BX; BX moves on past them. AX, CX, DX change.
read_sectors:
        push ax
        push cx
        xor dx, dx
        div word [sectors_per_track]
        mov cl, dl
        inc cl                  ; sector
        xor dx, dx
        div word [head_count]
        mov dh, dl              ; head
        mov ch, al              ; cylinder
        mov dl, [drive]
        mov ax, 0x0201
        int 0x13
        jc disk_error
        pop cx
        pop ax
        inc ax
        add bx, 512
        loop read_sectors
        ret

disk_error:
        mov si, disk_text
        call print
        mov al, ah
        call hex8
        mov si, newline
fail:
        call print
shutdown:
        BOOT_SHUTDOWN

        BOOT_CONSOLE

file_name:      db "HELLO   TXT"
no_file:        db "NOFILE", 10, 0
disk_text:      db "DISK ", 0
newline:        db 10, 0
drive:          db 0
data_start:     dw 0
cluster:        dw 0
file_size:      dw 0

        times 510 - ($ - $$) db 0
        dw 0xaa55
