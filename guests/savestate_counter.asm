; A 64 KiB system ROM that counts timer interrupts and prints the count on the debug console
; (E9h), so that a run saved and restored half way can be compared with one that never was:
; the interval timer interrupts through the interrupt controller, the handler counts in RAM and
; the main loop prints "tick N" with N in decimal after each interrupt, then halts for the next.
; After 150 interrupts it writes "Shutdown" to port 8900h, which ends the run.
bits 16
org 0

%define COUNT 0x500             ; the interrupt count, a word in RAM
%define SHOWN 0x502             ; the last count printed

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7c00
        mov word [COUNT], 0
        mov word [SHOWN], 0
        mov word [8 * 4], timer_handler   ; IRQ 0 at vector 8
        mov word [8 * 4 + 2], 0xf000

        ; Interrupt controllers: vectors 8 and 70h, cascade on IRQ 2, only IRQ 0 unmasked.
        mov al, 0x11
        out 0x20, al
        out 0xa0, al
        mov al, 0x08
        out 0x21, al
        mov al, 0x70
        out 0xa1, al
        mov al, 0x04
        out 0x21, al
        mov al, 0x02
        out 0xa1, al
        mov al, 0x01
        out 0x21, al
        out 0xa1, al
        mov al, 0xfe
        out 0x21, al
        mov al, 0xff
        out 0xa1, al

        ; Interval timer channel 0, rate generator, about 1 kHz.
        mov al, 0x34
        out 0x43, al
        mov ax, 1193
        out 0x40, al
        mov al, ah
        out 0x40, al
        sti

main_loop:
        hlt
        mov ax, [COUNT]
        cmp ax, [SHOWN]
        je main_loop
        mov [SHOWN], ax
        mov si, tick_word
        push ax
        call put_string
        pop ax
        call put_decimal
        mov al, 10
        out 0xe9, al
        ; some arithmetic between interrupts, so that a save lands in ordinary code too
        mov cx, 200
.work:
        add bx, cx
        rol bx, 3
        loop .work
        cmp word [COUNT], 150
        jb main_loop
        cli
        mov si, shutdown_word
        mov dx, 0x8900
.shut:
        cs lodsb
        test al, al
        jz .halt
        out dx, al
        jmp .shut
.halt:
        hlt
        jmp .halt

timer_handler:
        push ax
        inc word [COUNT]
        mov al, 0x20
        out 0x20, al
        pop ax
        iret

; Writes the zero-terminated string at CS:SI to port E9h.
put_string:
        cs lodsb
        test al, al
        jz .done
        out 0xe9, al
        jmp put_string
.done:
        ret

; Writes AX in decimal to port E9h.
put_decimal:
        xor cx, cx
        mov bx, 10
.digit:
        xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz .digit
.out:
        pop ax
        add al, '0'
        out 0xe9, al
        loop .out
        ret

tick_word:      db "tick ", 0
shutdown_word:  db "Shutdown", 0

        times 0xfff0 - ($ - $$) db 0xff
reset_vector:
        jmp 0xf000:start
        times 0x10000 - ($ - $$) db 0xff
