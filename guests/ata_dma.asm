; A hard-disk boot image for the ATA tests, two sectors. The guest talks to the controller itself
; (interrupts off, polling): IDENTIFY DEVICE by programmed I/O, reporting the model, the serial
; number and the 48-bit address feature; then it runs a small routine at 8000h, replaces it by
; a READ DMA of the second sector through the PIIX3 bus master, and runs it again: the new code
; must run, not the one the processor had already decoded. Reports go to port E9h; the run ends
; with "Shutdown" on port 8900h.
bits 16
org 0x7c00

IDENTIFY        equ 0x9000          ; the 512-byte identify block
PRD             equ 0x9400          ; one physical region descriptor
CODE            equ 0x8000          ; the routine that the DMA replaces

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7c00
        cld

        ; IDENTIFY DEVICE on the primary master.
        mov dx, 0x1f6
        mov al, 0xa0
        out dx, al
        mov dx, 0x1f7
        mov al, 0xec
        out dx, al
        call wait_drq
        mov di, IDENTIFY
        mov cx, 256
        mov dx, 0x1f0
        rep insw

        mov si, msg_identify
        call print
        mov si, IDENTIFY + 27 * 2   ; model: 12 characters of "Generic 1234"
        mov cx, 6
        call print_words
        mov al, ' '
        call putc
        mov si, IDENTIFY + 10 * 2   ; serial number: "QXHD00011"
        mov cx, 5
        call print_words
        test word [IDENTIFY + 83 * 2], 0x0400
        jz .no_lba48
        mov si, msg_lba48
        call print
.no_lba48:
        mov al, 10
        call putc

        ; The routine as loaded with the boot sector, run once so that its code is decoded.
        mov si, routine_a
        mov di, CODE
        mov cx, routine_a_end - routine_a
        rep movsb
        mov si, msg_before
        call print
        call CODE

        ; The bus master's I/O base from BAR4 of device 1 function 1; bus mastering on.
        mov eax, 0x80000920
        mov dx, 0xcf8
        out dx, eax
        mov dx, 0xcfc
        in eax, dx
        and ax, 0xfffc
        mov [bm_base], ax
        mov eax, 0x80000904
        mov dx, 0xcf8
        out dx, eax
        mov dx, 0xcfc
        in ax, dx
        or ax, 0x0005
        out dx, ax

        mov dword [PRD], CODE
        mov dword [PRD + 4], 0x80000200     ; 512 bytes, end of table
        mov dx, [bm_base]
        xor al, al
        out dx, al                          ; engine stopped
        add dx, 2
        mov al, 0x06
        out dx, al                          ; interrupt and error bits cleared
        add dx, 2
        mov eax, PRD
        out dx, eax

        ; READ DMA of LBA 1, one sector.
        mov dx, 0x1f6
        mov al, 0xe0
        out dx, al
        mov dx, 0x1f2
        mov al, 1
        out dx, al
        inc dx
        out dx, al                          ; LBA 0-7 = 1
        inc dx
        xor al, al
        out dx, al
        inc dx
        out dx, al
        mov dx, 0x1f7
        mov al, 0xc8
        out dx, al

        mov dx, [bm_base]
        mov al, 0x09                        ; start, to memory
        out dx, al
        add dx, 2
        mov ecx, 0x1000000
.wait_dma:
        in al, dx
        test al, 0x04
        jnz .dma_done
        dec ecx
        jnz .wait_dma
        mov si, msg_timeout
        call print
        jmp shutdown
.dma_done:
        mov dx, [bm_base]
        xor al, al
        out dx, al
        mov dx, 0x1f7
        in al, dx                           ; acknowledges the drive's interrupt

        mov si, msg_after
        call print
        call CODE
        jmp shutdown

; Waits until the drive is not busy and requests data.
wait_drq:
        mov dx, 0x1f7
.poll:
        in al, dx
        test al, 0x80
        jnz .poll
        test al, 0x08
        jz .poll
        ret

; Writes CX words at SI, each as its high then its low byte (identify strings).
print_words:
        lodsw
        xchg al, ah
        call putc
        mov al, ah
        call putc
        loop print_words
        ret

%include "ata_report.inc"

; Copied to CODE before the transfer.
routine_a:
        mov al, 'A'
        out 0xe9, al
        mov al, 10
        out 0xe9, al
        ret
routine_a_end:

bm_base:        dw 0
msg_identify:   db "identify: ", 0
msg_lba48:      db "lba48", 0
msg_before:     db "code before DMA: ", 0
msg_after:      db "code after DMA: ", 0
msg_timeout:    db "DMA timed out", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xaa55

; The second sector: what the DMA loads at CODE.
        mov al, 'B'
        out 0xe9, al
        mov al, 10
        out 0xe9, al
        ret

        times 1024 - ($ - $$) db 0
