; Master boot record for the virtual FAT hard-disk test: the test puts one partition entry at
; offset 446 and hands the sector to the disk as its partition table file. The guest reads the
; partition's boot sector (INT 13h extended read), prints its volume label and file-system type,
; finds the first file of the root directory (FAT16: the root region; FAT32: cluster 2), prints
; its 8.3 name and the first 16 bytes of its first cluster on port E9h, then ends the run through
; the shutdown port. When the test sets byte 445 to 1, the guest first changes the file: "Howdy"
; over its first five bytes, and a last-write time two seconds later in its directory entry.
bits 16
org 0x7c00
%include "boot_sector.inc"

BUF equ 0x8000
; Variables, behind the loaded sector.
drive equ 0x7e00                ; byte: the boot drive
spc   equ 0x7e01                ; byte: sectors per cluster
entry equ 0x7e02                ; word: the file's directory entry in BUF
part  equ 0x7e04                ; the partition's first sector
root  equ 0x7e08                ; the root directory's first sector
data  equ 0x7e0c                ; the first sector of cluster 2
file  equ 0x7e10                ; the file's first cluster, then its first sector

start:
        BOOT_START
        mov [drive], dl
        mov eax, [0x7c00 + 454]         ; the partition's first sector
        mov [part], eax
        call read
        jc fail
        mov al, [BUF + 13]
        mov [spc], al
        movzx eax, word [BUF + 14]      ; reserved sectors
        add eax, [part]                 ; first FAT
        cmp dword [BUF + 82], 'FAT3'
        je .fat32
        movzx ecx, word [BUF + 22]      ; sectors per FAT
        shl ecx, 1
        add eax, ecx
        mov [root], eax                 ; root region
        movzx ecx, word [BUF + 17]
        shr ecx, 4
        add eax, ecx
        mov [data], eax                 ; cluster 2
        mov si, BUF + 43
        jmp .label
.fat32:
        mov ecx, [BUF + 36]
        shl ecx, 1
        add eax, ecx
        mov [data], eax                 ; cluster 2, the root
        mov [root], eax
        mov si, BUF + 71
.label:
        mov cx, 11
        call print_n                    ; volume label
        mov al, ' '
        out 0xe9, al
        mov cx, 8
        call print_n                    ; file-system type, right after it
        call newline

        mov eax, [root]
        call read
        jc fail
        mov si, BUF
        mov cx, 16
.scan:
        cmp byte [si], 0
        je fail
        mov al, [si + 11]
        cmp al, 0x0f                    ; long-name part
        je .skip
        test al, 0x08                   ; volume label
        jz .found
.skip:
        add si, 32
        loop .scan
        jmp fail
.found:
        mov [entry], si
        movzx eax, word [si + 20]
        shl eax, 16
        mov ax, [si + 26]               ; first cluster
        mov [file], eax
        mov cx, 11
        call print_n
        call newline
        mov eax, [file]
        sub eax, 2
        movzx ecx, byte [spc]
        mul ecx
        add eax, [data]
        mov [file], eax                 ; now the file's first sector
        call read
        jc fail
        mov si, BUF
        mov cx, 16
        call print_n
        call newline

        cmp byte [0x7c00 + 445], 1
        jne .done
        mov dword [BUF], 'Howd'
        mov byte [BUF + 4], 'y'
        mov eax, [file]
        call write
        jc fail
        mov eax, [root]
        call read
        jc fail
        mov si, [entry]
        inc word [si + 22]              ; last-write time
        mov eax, [root]
        call write
        jc fail
        mov si, written
        call print
.done:
        jmp shutdown

fail:
        mov si, failed
        call print
shutdown:
        BOOT_SHUTDOWN

; Reads sector EAX of the boot drive to BUF, or writes BUF to it; carry set on failure.
read:
        mov [dap.lba], eax
        mov ah, 0x42
        jmp transfer
write:
        mov [dap.lba], eax
        mov ax, 0x4300
transfer:
        mov dl, [drive]
        mov si, dap
        int 0x13
        ret

; Writes CX bytes from DS:SI to port E9h.
print_n:
        lodsb
        out 0xe9, al
        loop print_n
        ret

newline:
        mov al, 10
        out 0xe9, al
        ret

; Writes the zero-terminated text at DS:SI to port E9h.
print:
        lodsb
        test al, al
        jz .end
        out 0xe9, al
        jmp print
.end:
        ret

failed: db "failed", 10, 0
written: db "written", 10, 0
dap:    db 16, 0
        dw 1
        dw BUF, 0
.lba:   dd 0, 0

        times 445 - ($ - $$) db 0
        db 0                            ; 1: change the file
        times 64 db 0                   ; the partition table, filled in by the test
        db 0x55, 0xaa
