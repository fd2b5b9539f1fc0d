; A 64 KiB system ROM that drives the Sound Blaster 16 as a DOS program does: it resets the DSP,
; reads its version, puts the card on IRQ 5, DMA 1 and 16-bit DMA 5 through the mixer, then plays
; four buffers through the DMA controller - 8-bit mono single-cycle, 8-bit stereo auto-init,
; 16-bit mono single-cycle and 16-bit stereo auto-init - taking the card's interrupts. Then it
; plays a note through the MPU-401 in UART mode and one through the FM registers, timed with the
; FM chip's timer 1. It says on port E9h what it saw.
bits 16
org 0

SB        equ 0x220
MIXIDX    equ SB + 4
MIXDATA   equ SB + 5
DSPRESET  equ SB + 6
DSPREAD   equ SB + 0x0a
DSPWRITE  equ SB + 0x0c
DSPSTATUS equ SB + 0x0e
DSPACK16  equ SB + 0x0f
MPUDATA   equ 0x330
MPUCMD    equ 0x331
FMINDEX   equ 0x388
FMDATA    equ 0x389

BUF8      equ 0x10000          ; the 8-bit samples: byte i is i AND FFh
BUF16     equ 0x20000          ; the 16-bit samples: word i is i * 257 XOR 5A5Ah

; Interrupt counts, by source, written by the handler.
CNT8      equ 0x500
CNT16     equ 0x502
CNTMPU    equ 0x504
MPUBYTE   equ 0x506

%include "serial_report.inc"

; DSP_OUT value: writes one byte to the DSP once it accepts one.
%macro DSP_OUT 1
        mov al, %1
        call dsp_write
%endmacro

; FM reg, value
%macro FM 2
        mov ah, %1
        mov al, %2
        call fm_write
%endmacro

start:
        GUEST_START
        PRINT `sb16 guest\n`
        ; The interrupt controllers: vectors 08h-0Fh and 70h-77h, only IRQ 5 unmasked.
        OUTB 0x20, 0x11
        OUTB 0x21, 0x08
        OUTB 0x21, 0x04
        OUTB 0x21, 0x01
        OUTB 0xa0, 0x11
        OUTB 0xa1, 0x70
        OUTB 0xa1, 0x02
        OUTB 0xa1, 0x01
        OUTB 0x21, 0xdf
        OUTB 0xa1, 0xff
        OUTB 0xd4, 0x00         ; the cascade of the first DMA controller into the second
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov word [0x0d * 4], sb_irq
        mov word [0x0d * 4 + 2], 0xf000
        mov word [CNT8], 0
        mov word [CNT16], 0
        mov word [CNTMPU], 0
        sti

        ; DSP reset: 1 then 0 on the reset port, then AAh comes in.
        OUTB DSPRESET, 1
        OUTB DSPRESET, 0
        call dsp_read
        SAY "reset"
        DSP_OUT 0xe1
        call dsp_read
        SAY "version"
        call dsp_read
        SAY "minor"

        ; IRQ 5, DMA 1 and 16-bit DMA 5.
        mov ah, 0x80
        mov al, 0x02
        call mixer_write
        mov ah, 0x81
        mov al, 0x22
        call mixer_write
        mov al, 0x80
        call mixer_read
        SAY "irq select"
        mov al, 0x81
        call mixer_read
        SAY "dma select"

        call fill_buffers
        DSP_OUT 0xd1

        ; 8-bit mono single-cycle, 1000 bytes at 22050 Hz.
        mov cx, 999
        mov bl, 0x49
        call dma8_setup
        DSP_OUT 0x41
        DSP_OUT 0x56
        DSP_OUT 0x22
        DSP_OUT 0x14
        DSP_OUT 0xe7            ; length 999
        DSP_OUT 0x03
        mov si, CNT8
        mov bx, 1
        call wait_irqs
        SAY "8-bit mono irqs"

        ; 8-bit stereo auto-init at 11025 Hz: two blocks of 500 frames (1000 bytes), then the
        ; transfer is ended with DAh, which interrupts once more. The length counts samples, two
        ; to a stereo frame.
        mov cx, 1999
        mov bl, 0x49
        call dma8_setup
        DSP_OUT 0x41
        DSP_OUT 0x2b
        DSP_OUT 0x11
        DSP_OUT 0xc6
        DSP_OUT 0x20
        DSP_OUT 0xe7            ; length 999
        DSP_OUT 0x03
        mov si, CNT8
        mov bx, 3
        call wait_irqs
        DSP_OUT 0xda
        mov bx, 4
        call wait_irqs
        SAY "8-bit stereo irqs"

        ; 16-bit signed mono single-cycle, 500 samples at 44100 Hz on DMA 5.
        mov cx, 499
        call dma16_setup
        DSP_OUT 0x41
        DSP_OUT 0xac
        DSP_OUT 0x44
        DSP_OUT 0xb0
        DSP_OUT 0x10
        DSP_OUT 0xf3            ; length 499
        DSP_OUT 0x01
        mov si, CNT16
        mov bx, 1
        call wait_irqs
        SAY "16-bit mono irqs"

        ; 16-bit signed stereo auto-init at 8000 Hz: two blocks of 250 frames (500 samples), then
        ; D9h.
        mov cx, 999
        call dma16_setup
        DSP_OUT 0x41
        DSP_OUT 0x1f
        DSP_OUT 0x40
        DSP_OUT 0xb6
        DSP_OUT 0x30
        DSP_OUT 0xf3            ; length 499
        DSP_OUT 0x01
        mov si, CNT16
        mov bx, 3
        call wait_irqs
        DSP_OUT 0xd9
        mov bx, 4
        call wait_irqs
        SAY "16-bit stereo irqs"

        ; F2h: an interrupt on demand.
        DSP_OUT 0xf2
        mov si, CNT8
        mov bx, 5
        call wait_irqs
        SAY "8-bit irqs"

        ; MIDI through the MPU-401: UART mode (interrupts once, acknowledged with FEh), then a
        ; note of 10 timer periods.
        call fm_timer_start
        OUTB MPUCMD, 0x3f
        mov si, CNTMPU
        mov bx, 1
        call wait_irqs
        SAY "mpu irqs"
        mov al, [MPUBYTE]
        SAY "mpu ack"
        mov al, 0x90
        call mpu_write
        mov al, 0x3c
        call mpu_write
        mov al, 0x64
        call mpu_write
        mov cx, 10
        call fm_wait
        mov al, 0x80
        call mpu_write
        mov al, 0x3c
        call mpu_write
        mov al, 0x00
        call mpu_write

        ; An FM note: channel 0 at F-number 581, block 4 (440 Hz), keyed on 5 periods later and
        ; off 10 periods after that.
        mov cx, 5
        call fm_wait
        FM 0x43, 0x00
        FM 0xa0, 0x45
        FM 0xb0, 0x32
        mov cx, 10
        call fm_wait
        FM 0xb0, 0x12
        mov al, [CNT8]
        SAY "done"
        jmp shut_down

; Writes AL to the DSP.
dsp_write:
        push ax
        mov dx, DSPWRITE
.busy:
        in al, dx
        test al, 0x80
        jnz .busy
        pop ax
        out dx, al
        ret

; Reads a DSP byte into AL once one is there.
dsp_read:
        mov dx, DSPSTATUS
        mov cx, 0xffff
.wait:
        in al, dx
        test al, 0x80
        jnz .ready
        loop .wait
.ready:
        mov dx, DSPREAD
        in al, dx
        ret

; Mixer register AH = AL.
mixer_write:
        mov dx, MIXIDX
        ; falls through

; Register AH = AL at the index port DX and the data port after it.
indexed_write:
        xchg al, ah
        out dx, al
        xchg al, ah
        inc dx
        out dx, al
        ret

; AL = mixer register AL.
mixer_read:
        mov dx, MIXIDX
        out dx, al
        inc dx
        in al, dx
        ret

; Writes AL to the MPU data port once it accepts one.
mpu_write:
        push ax
        mov dx, MPUCMD
.busy:
        in al, dx
        test al, 0x40
        jnz .busy
        pop ax
        mov dx, MPUDATA
        out dx, al
        ret

; FM register AH = AL.
fm_write:
        mov dx, FMINDEX
        jmp indexed_write

; Timer 1 with preset 1: it expires every 256 steps of 80 us.
fm_timer_start:
        FM 0x02, 0x01
        FM 0x04, 0x01
        ret

; Waits CX expiries of timer 1.
fm_wait:
        push cx
        FM 0x04, 0x80
        mov dx, FMINDEX
.poll:
        in al, dx
        test al, 0x80
        jz .poll
        pop cx
        loop fm_wait
        ret

; Waits until the word at [SI] reaches BX; AL = the count then.
wait_irqs:
        mov ecx, 40000000
.wait:
        cmp [si], bx
        jae .done
        a32 loop .wait
.done:
        mov al, [si]
        ret

; The 8-bit samples at 1000h:0 (byte i = i AND FFh) and the 16-bit ones at 2000h:0.
fill_buffers:
        push es
        mov ax, 0x1000
        mov es, ax
        xor di, di
        xor cx, cx
.b8:
        mov [es:di], cl
        inc di
        inc cx
        cmp cx, 4000
        jb .b8
        mov ax, 0x2000
        mov es, ax
        xor di, di
        xor cx, cx
.b16:
        mov ax, cx
        mov bx, 257
        mul bx
        xor ax, 0x5a5a
        mov [es:di], ax
        add di, 2
        inc cx
        cmp cx, 2000
        jb .b16
        pop es
        ret

; Channel 1, single transfer memory to device of CX + 1 bytes from BUF8; BL = mode byte.
dma8_setup:
        OUTB 0x0a, 0x05
        OUTB 0x0c, 0x00
        mov al, bl
        out 0x0b, al
        OUTB 0x02, 0x00
        OUTB 0x02, 0x00
        OUTB 0x83, BUF8 >> 16
        mov al, cl
        out 0x03, al
        mov al, ch
        out 0x03, al
        OUTB 0x0a, 0x01
        ret

; Channel 5, single transfer memory to device of CX + 1 words from BUF16.
dma16_setup:
        OUTB 0xd4, 0x05
        OUTB 0xd8, 0x00
        OUTB 0xd6, 0x49
        OUTB 0xc4, 0x00
        OUTB 0xc4, 0x00
        OUTB 0x8b, BUF16 >> 16
        mov al, cl
        out 0xc6, al
        mov al, ch
        out 0xc6, al
        OUTB 0xd4, 0x01
        ret

; IRQ 5: the card's interrupt status register says which source interrupted; each is counted and
; acknowledged where the card expects it.
sb_irq:
        push ax
        push bx
        push dx
        mov al, 0x82
        call mixer_read
        mov bl, al
        test bl, 1
        jz .not8
        inc word [CNT8]
        mov dx, DSPSTATUS
        in al, dx
.not8:
        test bl, 2
        jz .not16
        inc word [CNT16]
        mov dx, DSPACK16
        in al, dx
.not16:
        test bl, 4
        jz .notmpu
        inc word [CNTMPU]
        mov dx, MPUDATA
        in al, dx
        mov [MPUBYTE], al
.notmpu:
        mov al, 0x20
        out 0x20, al
        pop dx
        pop bx
        pop ax
        iret

        ROM_END
