; A boot sector that reads the general-purpose event (GPE0) block that the firmware's ACPI tables
; describe: it finds the RSDP in the BIOS area, follows the RSDT to the FADT, takes the GPE0 block's
; port and length from it, and reads the status half of the block, where no event may be pending on
; a machine that raised none. An all-ones status would send the guest's ACPI code to run the
; handler of every event (PCI hot-plug among them) for events that never happened. It reports on
; the debug port E9h as
;   "gpe0 afe0 len 04 status 0000"
; (or "no FADT") and ends the run by writing "Shutdown" to port 8900h.
bits 16
org 0x7c00

%include "boot_sector.inc"

start:
        BOOT_START es
        in al, 0x92                     ; the tables lie above 1 MiB: A20 on
        or al, 2
        and al, 0xfe
        out 0x92, al
        ; Flat FS ("unreal" mode): load a 4 GiB data segment in protected mode, then go back.
        cli
        lgdt [gdt_desc]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp .pm
.pm:
        mov bx, 8
        mov fs, bx
        and al, 0xfe
        mov cr0, eax
        jmp 0:.rm
.rm:
        xor ax, ax
        mov fs, ax                      ; the base stays 0, the limit stays 4 GiB
        sti

        ; The RSDP: "RSD PTR " on a 16-byte boundary in E0000h-FFFFFh.
        mov esi, 0xe0000
.scan:
        cmp dword [fs:esi], 'RSD '
        jne .next
        cmp dword [fs:esi + 4], 'PTR '
        je .found
.next:
        add esi, 16
        cmp esi, 0x100000
        jb .scan
        jmp no_fadt
.found:
        mov ebx, [fs:esi + 16]          ; the RSDT
        mov ecx, [fs:ebx + 4]           ; its length: a 36-byte header, then 4-byte entries
        sub ecx, 36
        shr ecx, 2
        jz no_fadt
        lea esi, [ebx + 36]
.entry:
        mov edi, [fs:esi]
        cmp dword [fs:edi], 'FACP'
        je fadt
        add esi, 4
        loop .entry
        jmp no_fadt

fadt:
        mov si, gpe_text
        call print
        mov edx, [fs:edi + 80]          ; GPE0_BLK
        mov al, dh
        call hex8
        mov al, dl
        call hex8
        mov si, len_text
        call print
        mov cl, [fs:edi + 92]           ; GPE0_BLK_LEN: status bytes, then as many enable bytes
        mov al, cl
        call hex8
        mov si, status_text
        call print
        shr cl, 1
        jz .done
.status:
        in al, dx
        call hex8
        inc dx
        dec cl
        jnz .status
.done:
        mov si, newline
        call print
        jmp shutdown

no_fadt:
        mov si, no_fadt_text
        call print
shutdown:
        BOOT_SHUTDOWN

        BOOT_CONSOLE

align 8
gdt:            dq 0
                dq 0x00cf92000000ffff   ; flat data: base 0, limit 4 GiB, writable
gdt_desc:       dw gdt_desc - gdt - 1
                dd gdt

gpe_text:       db "gpe0 ", 0
len_text:       db " len ", 0
status_text:    db " status ", 0
newline:        db 10, 0
no_fadt_text:   db "no FADT", 10, 0

        times 510 - ($ - $$) db 0
        dw 0xaa55
