; A 3 MB 32-bit test kernel for the direct kernel loader, loaded at 1 MB and entered in protected
; mode. It reports on the debug console (E9h) what it finds: its entry registers, the boot data
; the loader leaves at 90000h, the interrupt controllers' masks, the first word of the initial RAM
; disk and the last word of its own image, then writes "Shutdown" to port 8900h.
; Entered through the Linux start (CS 10h), it loads its data segments from the loader's
; descriptor table; the null-kernel start gives it no table, but flat code and data segments.
bits 32
org 0x100000

%define ZP 0x90000

; Prints the text %1 and the doubleword at address %2 in hexadecimal.
%macro show 2
        mov esi, %%text
        call put_string
        mov eax, [%2]
        call put_hex
        jmp %%done
%%text: db %1, 0
%%done:
%endmacro

start:
        mov ebp, esi
        pushfd
        pop ebx
        mov ax, cs
        cmp ax, 0x10
        jne .flat
        mov ax, 0x18
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov esp, 0x80000
.flat:
        mov esi, t_esi
        call put_string
        mov eax, ebp
        call put_hex
        mov esi, t_cs
        call put_string
        xor eax, eax
        mov ax, cs
        call put_hex
        mov esi, t_eflags
        call put_string
        mov eax, ebx
        call put_hex
        mov esi, t_cr0
        call put_string
        mov eax, cr0
        call put_hex
        call new_line

        show "zp000=", ZP + 0x000
        show " zp004=", ZP + 0x004
        show " zp00c=", ZP + 0x00c
        show " zp010=", ZP + 0x010
        show " zp1e0=", ZP + 0x1e0
        show " zp1f0=", ZP + 0x1f0
        show " zp1fc=", ZP + 0x1fc
        show " zp210=", ZP + 0x210
        show " zp218=", ZP + 0x218
        show " zp21c=", ZP + 0x21c
        call new_line
        show "gdt410=", ZP + 0x410
        show " gdt414=", ZP + 0x414
        show " gdt418=", ZP + 0x418
        show " gdt41c=", ZP + 0x41c
        call new_line

        mov esi, t_pic
        call put_string
        in al, 0x21
        mov ah, al
        in al, 0xa1
        xchg al, ah
        movzx eax, ax
        call put_hex
        call new_line

        show "initrd=", 0x800000
        show " tail=", tail
        call new_line

        mov esi, shutdown_word
.shut:
        lodsb
        test al, al
        jz .halt
        mov dx, 0x8900
        out dx, al
        jmp .shut
.halt:
        hlt
        jmp .halt

; Writes the zero-terminated string at ESI to port E9h.
put_string:
        lodsb
        test al, al
        jz .done
        out 0xe9, al
        jmp put_string
.done:
        ret

; Writes EAX as eight hexadecimal digits to port E9h.
put_hex:
        mov ecx, 8
.digit:
        rol eax, 4
        mov edx, eax
        and edx, 0xf
        mov dl, [digits + edx]
        xchg eax, edx
        out 0xe9, al
        xchg eax, edx
        loop .digit
        ret

new_line:
        mov al, 10
        out 0xe9, al
        ret

digits:         db "0123456789abcdef"
t_esi:          db "esi=", 0
t_cs:           db " cs=", 0
t_eflags:       db " eflags=", 0
t_cr0:          db " cr0=", 0
t_pic:          db "pic=", 0
shutdown_word:  db "Shutdown", 0

        times 3 * 1024 * 1024 - 4 - ($ - $$) db 0
tail:   dd 0x7a11c0de
