; A network boot program for the iPXE test: iPXE fetches it by TFTP from the virtual network and
; starts it at 0000:7C00 (the PXE convention). It checks that every doubleword of its 256 KB
; payload arrived at its place (doubleword k holds k * 9E3779B1h, so a lost, doubled or shifted
; block shows), reports on the debug port E9h and ends the run through the shutdown port.
bits 16
org 0x7c00

%include "boot_sector.inc"

PAYLOAD_DWORDS  equ 65536

start:
        BOOT_START
        mov si, msg_hello
        call print
        xor ecx, ecx
.check:
        ; Doubleword k lies at linear address payload + 4k, beyond the first 64 KB for most k.
        mov eax, ecx
        shl eax, 2
        add eax, payload
        mov ebx, eax
        shr ebx, 4
        mov es, bx
        and ax, 15
        mov di, ax
        imul eax, ecx, 0x9e3779b1
        cmp eax, [es:di]
        jne .bad
        inc ecx
        cmp ecx, PAYLOAD_DWORDS
        jb .check
        mov si, msg_ok
        call print
        jmp shutdown
.bad:
        mov si, msg_bad
        call print
        mov eax, ecx
        shl eax, 2
        mov cx, 4
.digits:
        rol eax, 8
        call hex8
        loop .digits
        mov al, 10
        out 0xe9, al
shutdown:
        BOOT_SHUTDOWN

BOOT_CONSOLE

msg_hello:      db "Mirvo network boot program", 10, 0
msg_ok:         db "payload intact", 10, 0
msg_bad:        db "payload wrong at offset ", 0

align 16
payload:
%assign k 0
%rep PAYLOAD_DWORDS
        dd (k * 0x9e3779b1) & 0xffffffff
%assign k k + 1
%endrep
