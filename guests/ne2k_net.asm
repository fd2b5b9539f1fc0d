; A network guest for the NE2000 tests, booted by the BIOS from a hard disk (8 sectors; the first
; loads the others). It drives the card itself, polling and without interrupts: the PCI function
; when configuration space holds a 10EC:8029 function (its BAR0 as programmed by the BIOS), else
; the ISA card at 300h. On the virtual network it gets an address by DHCP, resolves and pings the
; virtual host, reads a file by TFTP and writes one, then tries two writes that must be refused.
; It reports on the debug port E9h and ends the run by writing "Shutdown" to port 8900h.
bits 16
org 0x7c00

%include "boot_sector.inc"

SECTORS         equ 8
TXBUF           equ 0x9000
RXBUF           equ 0xA000
RXMAX           equ 1536
PSTART          equ 0x46
PSTOP           equ 0x80

start:
        BOOT_START es
        mov [drive], dl
        mov ah, 0x42
        mov si, dap
        int 0x13
        jc .failed
        jmp main
.failed:
        mov si, msg_load_failed
        call print
        jmp shutdown

%include "ata_report.inc"

drive:          db 0
msg_load_failed: db "load failed", 10, 0
align 4
dap:            db 16, 0
                dw SECTORS - 1
                dw 0x7e00, 0
                dq 1

        times 510 - ($ - $$) db 0
        dw 0xaa55

; ---------------------------------------------------------------------------------------------
; Card access. Every register port is iobase + offset.

%macro OUTB 2
        mov dx, [iobase]
        add dx, %1
        mov al, %2
        out dx, al
%endmacro

%macro INB 1
        mov dx, [iobase]
        add dx, %1
        in al, dx
%endmacro

main:
        mov si, msg_hello
        call print
        call find_card
        call card_init
        call dhcp
        call arp
        call ping
        call tftp_get
        mov si, name_upload
        call tftp_put
        mov si, name_hello
        call tftp_put
        mov si, name_escape
        call tftp_put
        mov si, msg_done
        call print
        jmp shutdown

; Fails the run with the message at SI.
fail:
        call print
        jmp shutdown

find_card:
        mov word [iobase], 0x300
        xor ebx, ebx
.next:
        mov eax, ebx
        shl eax, 11
        or eax, 0x80000000
        mov dx, 0xcf8
        out dx, eax
        mov dx, 0xcfc
        in eax, dx
        cmp eax, 0x802910ec
        je .pci
        inc bx
        cmp bx, 32
        jb .next
        mov si, msg_isa
        jmp print
.pci:
        mov eax, ebx
        shl eax, 11
        or eax, 0x80000010
        mov dx, 0xcf8
        out dx, eax
        mov dx, 0xcfc
        in eax, dx
        and ax, 0xfffc
        mov [iobase], ax
        mov si, msg_pci
        jmp print

card_init:
        INB 0x1f                        ; reading the reset port resets the card
        mov cx, 1000
.wait_reset:
        INB 0x07
        test al, 0x80
        jnz .reset_done
        loop .wait_reset
.reset_done:
        OUTB 0x00, 0x21                 ; page 0, stopped, no remote DMA
        OUTB 0x0e, 0x48                 ; byte transfers, normal operation
        OUTB 0x0a, 0
        OUTB 0x0b, 0
        OUTB 0x0c, 0x04                 ; accept broadcast
        OUTB 0x0d, 0x00
        OUTB 0x01, PSTART
        OUTB 0x02, PSTOP
        OUTB 0x03, PSTART
        OUTB 0x07, 0xff
        OUTB 0x0f, 0x00
        mov bx, 0                       ; the PROM holds each MAC byte twice
        mov cx, 12
        mov di, prom
        call dma_read
        mov si, prom
        mov di, mac
        mov cx, 6
.mac:
        lodsb
        stosb
        inc si
        loop .mac
        OUTB 0x00, 0x61                 ; page 1: station address and CURR
        mov si, mac
        mov bx, 1
.par:
        mov dx, [iobase]
        add dx, bx
        lodsb
        out dx, al
        inc bx
        cmp bx, 7
        jb .par
        OUTB 0x07, PSTART + 1
        mov byte [next_pkt], PSTART + 1
        OUTB 0x00, 0x22                 ; page 0, started
        mov si, msg_mac
        call print
        mov si, mac
        call print_mac
        jmp newline

; Remote read of CX bytes at chip address BX to DI.
dma_read:
        OUTB 0x08, bl
        OUTB 0x09, bh
        OUTB 0x0a, cl
        OUTB 0x0b, ch
        OUTB 0x00, 0x0a
        mov dx, [iobase]
        add dx, 0x10
        rep insb
        OUTB 0x07, 0x40
        ret

; Remote write of CX bytes from SI to chip address BX.
dma_write:
        OUTB 0x08, bl
        OUTB 0x09, bh
        OUTB 0x0a, cl
        OUTB 0x0b, ch
        OUTB 0x00, 0x12
        mov dx, [iobase]
        add dx, 0x10
        rep outsb
        OUTB 0x07, 0x40
        ret

; Sends the CX-byte frame at TXBUF (at least 60 bytes go out).
send_frame:
        cmp cx, 60
        jae .long
        mov cx, 60
.long:
        push cx
        mov bx, 0x4000
        mov si, TXBUF
        call dma_write
        pop cx
        OUTB 0x04, 0x40
        OUTB 0x05, cl
        OUTB 0x06, ch
        OUTB 0x00, 0x26
.wait:
        INB 0x07
        test al, 0x02
        jz .wait
        OUTB 0x07, 0x02
        ret

; The next received frame into RXBUF, its length in [rxlen]; CF set when none comes.
recv_frame:
        mov ecx, 0x100000
.poll:
        OUTB 0x00, 0x62                 ; page 1 for CURR
        INB 0x07
        mov ah, al
        OUTB 0x00, 0x22
        cmp ah, [next_pkt]
        jne .have
        dec ecx
        jnz .poll
        stc
        ret
.have:
        mov bh, [next_pkt]
        xor bl, bl
        mov cx, 4
        mov di, rxhdr
        call dma_read
        mov cx, [rxhdr + 2]
        sub cx, 4
        cmp cx, RXMAX
        jbe .fits
        mov cx, RXMAX
.fits:
        mov [rxlen], cx
        mov bh, [next_pkt]
        mov bl, 4
        mov di, RXBUF
        call dma_read
        mov al, [rxhdr + 1]
        mov [next_pkt], al
        dec al                          ; BNRY trails the next frame by one page
        cmp al, PSTART
        jae .bnry
        mov al, PSTOP - 1
.bnry:
        mov dx, [iobase]
        add dx, 0x03
        out dx, al
        OUTB 0x07, 0x01
        clc
        ret

; The next UDP datagram to local port BP: SI at its payload, CX its length; CF on time-out.
wait_udp:
        mov byte [tries], 20
.next:
        call recv_frame
        jc .fail
        cmp word [RXBUF + 12], 0x0008   ; IPv4
        jne .again
        cmp byte [RXBUF + 23], 17
        jne .again
        mov ax, [RXBUF + 36]
        xchg al, ah
        cmp ax, bp
        jne .again
        mov cx, [RXBUF + 38]
        xchg cl, ch
        sub cx, 8
        mov si, RXBUF + 42
        clc
        ret
.again:
        dec byte [tries]
        jnz .next
.fail:
        stc
        ret

; Internet checksum of CX bytes at SI (even count) into AX, ready to store.
ip_csum:
        xor bx, bx
        shr cx, 1
        clc
.add:
        lodsw
        adc bx, ax
        loop .add
        adc bx, 0
        adc bx, 0
        mov ax, bx
        not ax
        ret

; Ethernet header to [eth_dst] with type AX (network order) at TXBUF.
eth_header:
        mov di, TXBUF
        mov si, eth_dst
        mov cx, 6
        rep movsb
        mov si, mac
        mov cx, 6
        rep movsb
        stosw
        ret

; IPv4 header at TXBUF+14 for a payload of CX bytes with protocol AL, from [ip_src] to [ip_dst].
ip_header:
        mov di, TXBUF + 14
        mov byte [di + 9], al
        mov byte [di], 0x45
        mov byte [di + 1], 0
        add cx, 20
        xchg cl, ch
        mov [di + 2], cx
        mov word [di + 4], 0x0100
        mov word [di + 6], 0
        mov byte [di + 8], 64
        mov word [di + 10], 0
        mov eax, [ip_src]
        mov [di + 12], eax
        mov eax, [ip_dst]
        mov [di + 16], eax
        mov si, di
        mov cx, 20
        call ip_csum
        mov [TXBUF + 24], ax
        ret

; Sends the CX-byte UDP payload at TXBUF+42 from port [udp_sport] to port [udp_dport].
send_udp:
        push cx
        mov ax, 0x0008
        call eth_header
        pop cx
        push cx
        mov al, 17
        add cx, 8
        call ip_header
        pop cx
        mov di, TXBUF + 34
        mov ax, [udp_sport]
        xchg al, ah
        stosw
        mov ax, [udp_dport]
        xchg al, ah
        stosw
        mov ax, cx
        add ax, 8
        xchg al, ah
        stosw
        xor ax, ax                      ; no UDP checksum
        stosw
        add cx, 42
        jmp send_frame

; ---------------------------------------------------------------------------------------------
; DHCP: DISCOVER, OFFER, REQUEST, ACK.

dhcp:
        mov byte [dhcp_type], 1
        call dhcp_send
        mov al, 2
        call dhcp_reply
        mov si, msg_offer
        call print
        mov si, RXBUF + 42 + 16
        call print_ip
        mov si, msg_file
        call print
        mov si, RXBUF + 42 + 108
        call print
        call newline
        mov byte [dhcp_type], 3
        call dhcp_send
        mov al, 5
        call dhcp_reply
        mov si, msg_ack
        call print
        mov si, RXBUF + 42 + 16
        call print_ip
        call newline
        mov eax, [RXBUF + 42 + 16]
        mov [ip_src], eax
        mov eax, [RXBUF + 42 + 20]
        mov [ip_dst], eax
        ret

; A DHCP message of type [dhcp_type] from 0.0.0.0:68 to 255.255.255.255:67.
dhcp_send:
        mov di, TXBUF + 42
        mov cx, 300
        xor al, al
        rep stosb
        mov di, TXBUF + 42
        mov dword [di], 0x00060101      ; op 1, htype 1, hlen 6
        mov dword [di + 4], 0x78563412
        mov si, mac
        lea di, [di + 28]
        mov cx, 6
        rep movsb
        mov di, TXBUF + 42 + 236
        mov dword [di], 0x63538263      ; magic cookie
        add di, 4
        mov al, 53
        stosb
        mov al, 1
        stosb
        mov al, [dhcp_type]
        stosb
        cmp byte [dhcp_type], 3
        jne .end
        mov si, dhcp_request_opts
        mov cx, dhcp_request_opts_len
        rep movsb
.end:
        mov al, 255
        stosb
        mov dword [ip_src], 0
        mov dword [ip_dst], 0xffffffff
        mov di, eth_dst
        mov cx, 6
        mov al, 0xff
        rep stosb
        mov word [udp_sport], 68
        mov word [udp_dport], 67
        mov cx, 300
        jmp send_udp

; Waits for a DHCP reply of type AL; fails the run otherwise.
dhcp_reply:
        mov [dhcp_type], al
        mov bp, 68
        call wait_udp
        mov si, msg_no_dhcp
        jc fail
        cmp byte [RXBUF + 42 + 240], 53
        jne fail
        mov al, [dhcp_type]
        cmp [RXBUF + 42 + 242], al
        jne fail
        ret

; ---------------------------------------------------------------------------------------------
; ARP for the virtual host, then an echo request to it.

arp:
        mov di, eth_dst
        mov cx, 6
        mov al, 0xff
        rep stosb
        mov ax, 0x0608
        call eth_header
        mov si, arp_request_head
        mov cx, 8
        rep movsb
        mov si, mac
        mov cx, 6
        rep movsb
        mov eax, [ip_src]
        stosd
        xor ax, ax
        mov cx, 3
        rep stosw
        mov eax, [ip_dst]
        stosd
        mov cx, 42
        call send_frame
        mov byte [tries], 20
.next:
        call recv_frame
        mov si, msg_no_arp
        jc fail
        cmp word [RXBUF + 12], 0x0608
        jne .again
        cmp word [RXBUF + 20], 0x0200
        jne .again
        mov eax, [RXBUF + 28]
        cmp eax, [ip_dst]
        jne .again
        mov si, RXBUF + 22
        mov di, eth_dst
        mov cx, 6
        rep movsb
        mov si, msg_arp
        call print
        mov si, ip_dst
        call print_ip
        mov si, msg_is_at
        call print
        mov si, eth_dst
        call print_mac
        jmp newline
.again:
        dec byte [tries]
        jnz .next
        mov si, msg_no_arp
        jmp fail

ping:
        mov ax, 0x0008
        call eth_header
        mov al, 1
        mov cx, 40
        call ip_header
        mov di, TXBUF + 34
        mov dword [di], 0x00000008      ; echo request, checksum 0 for now
        mov dword [di + 4], 0x01003412  ; identifier 1234h, sequence 1
        add di, 8
        mov cx, 32
        mov al, 'a'
.data:
        stosb
        inc al
        loop .data
        mov si, TXBUF + 34
        mov cx, 40
        call ip_csum
        mov [TXBUF + 36], ax
        mov cx, 74
        call send_frame
        mov byte [tries], 20
.next:
        call recv_frame
        mov si, msg_no_ping
        jc fail
        cmp word [RXBUF + 12], 0x0008
        jne .again
        cmp byte [RXBUF + 23], 1
        jne .again
        cmp byte [RXBUF + 34], 0
        jne .again
        mov si, RXBUF + 42
        mov di, TXBUF + 42
        mov cx, 32
        repe cmpsb
        mov si, msg_bad_ping
        jne fail
        mov si, msg_ping
        call print
        mov si, RXBUF + 26
        call print_ip
        jmp newline
.again:
        dec byte [tries]
        jnz .next
        mov si, msg_no_ping
        jmp fail

; ---------------------------------------------------------------------------------------------
; TFTP.

; A request with opcode AL for the name at SI, mode "octet", to port 69 from port 1069.
tftp_request:
        mov di, TXBUF + 42
        mov byte [di], 0
        mov [di + 1], al
        add di, 2
.name:
        lodsb
        stosb
        test al, al
        jnz .name
        mov si, mode_octet
        mov cx, 6
        rep movsb
        mov cx, di
        sub cx, TXBUF + 42
        mov word [udp_sport], 1069
        mov word [udp_dport], 69
        jmp send_udp

tftp_get:
        mov si, name_hello
        mov al, 1
        call tftp_request
        xor eax, eax
        mov [tftp_bytes], eax
        mov [tftp_sum], ax
.block:
        mov bp, 1069
        call wait_udp
        mov si, msg_no_tftp
        jc fail
        cmp word [RXBUF + 42], 0x0300   ; DATA
        jne tftp_error
        push word [RXBUF + 44]
        sub cx, 4
        movzx eax, cx
        add [tftp_bytes], eax
        mov si, RXBUF + 46
        push cx
        jcxz .summed
.sum:
        lodsb
        xor ah, ah
        add [tftp_sum], ax
        loop .sum
.summed:
        mov di, TXBUF + 42              ; ACK the block
        mov word [di], 0x0400
        pop cx
        pop ax
        mov [di + 2], ax
        push cx
        mov cx, 4
        call send_udp
        pop cx
        cmp cx, 512
        je .block
        mov si, msg_get
        call print
        mov ax, [tftp_bytes]
        call print_dec16
        mov si, msg_bytes_sum
        call print
        mov ax, [tftp_sum]
        xchg al, ah
        call print_hex
        mov al, ah
        call print_hex
        jmp newline

; Prints the error packet of a reply ("error N text") and ends the line; fails on another reply.
tftp_error:
        cmp word [RXBUF + 42], 0x0500
        mov si, msg_bad_tftp
        jne fail
        mov si, msg_error
        call print
        mov ax, [RXBUF + 44]
        xchg al, ah
        call print_dec16
        mov al, ' '
        call putc
        mov si, RXBUF + 46
        call print
        jmp newline

; The server's next answer to port 1069 other than a DATA packet: the server answers the
; acknowledgement of a read's last block with the (empty) block after it, which may still arrive.
tftp_reply:
        mov bp, 1069
        call wait_udp
        mov si, msg_no_tftp
        jc fail
        cmp word [RXBUF + 42], 0x0300
        je tftp_reply
        ret

; Writes the file named at SI, or reports why the server refuses.
tftp_put:
        push si
        mov si, msg_put
        call print
        pop si
        push si
        call print
        mov al, ':'
        call putc
        mov al, ' '
        call putc
        pop si
        mov al, 2
        call tftp_request
        call tftp_reply
        cmp dword [RXBUF + 42], 0x00000400    ; ACK 0
        jne tftp_error
        mov di, TXBUF + 42
        mov dword [di], 0x01000300      ; DATA 1
        add di, 4
        mov si, put_text
        mov cx, put_text_len
        rep movsb
        mov cx, put_text_len + 4
        call send_udp
        call tftp_reply
        cmp dword [RXBUF + 42], 0x01000400    ; ACK 1
        jne tftp_error
        mov si, msg_ok
        call print
        ret

; ---------------------------------------------------------------------------------------------
; Output.

newline:
        mov al, 10
        jmp putc

; AL as two hexadecimal digits.
print_hex:
        push ax
        shr al, 4
        call .digit
        pop ax
        push ax
        and al, 0x0f
        call .digit
        pop ax
        ret
.digit:
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'a' - '0' - 10
.out:
        jmp putc

; AX in decimal.
print_dec16:
        push bx
        push cx
        push dx
        mov bx, 10
        xor cx, cx
.div:
        xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz .div
.digit:
        pop ax
        add al, '0'
        call putc
        loop .digit
        pop dx
        pop cx
        pop bx
        ret

; The four bytes at SI as a dotted address.
print_ip:
        mov cx, 4
.byte:
        lodsb
        xor ah, ah
        push cx
        call print_dec16
        pop cx
        cmp cx, 1
        je .done
        mov al, '.'
        call putc
        loop .byte
.done:
        ret

; The six bytes at SI as a MAC address.
print_mac:
        mov cx, 6
.byte:
        lodsb
        call print_hex
        cmp cx, 1
        je .done
        mov al, ':'
        call putc
        loop .byte
.done:
        ret

msg_hello:      db "Mirvo NE2000 guest", 10, 0
msg_isa:        db "card: isa", 10, 0
msg_pci:        db "card: pci", 10, 0
msg_mac:        db "mac ", 0
msg_offer:      db "dhcp offer ", 0
msg_file:       db " file ", 0
msg_ack:        db "dhcp ack ", 0
msg_arp:        db "arp ", 0
msg_is_at:      db " is at ", 0
msg_ping:       db "ping reply from ", 0
msg_get:        db "tftp get hello.txt: ", 0
msg_bytes_sum:  db " bytes, sum ", 0
msg_put:        db "tftp put ", 0
msg_ok:         db "ok", 10, 0
msg_error:      db "error ", 0
msg_done:       db "done", 10, 0
msg_no_dhcp:    db "no dhcp reply", 10, 0
msg_no_arp:     db "no arp reply", 10, 0
msg_no_ping:    db "no ping reply", 10, 0
msg_bad_ping:   db "ping data differs", 10, 0
msg_no_tftp:    db "no tftp reply", 10, 0
msg_bad_tftp:   db "unexpected tftp reply", 10, 0
name_hello:     db "hello.txt", 0
name_upload:    db "upload.txt", 0
name_escape:    db "../escape.txt", 0
mode_octet:     db "octet", 0
put_text:       db "written by the guest", 10
put_text_len    equ $ - put_text
dhcp_request_opts: db 50, 4, 192, 168, 10, 2, 54, 4, 192, 168, 10, 1, 55, 2, 1, 3
dhcp_request_opts_len equ $ - dhcp_request_opts
arp_request_head: db 0, 1, 8, 0, 6, 4, 0, 1

iobase:         dw 0
next_pkt:       db 0
tries:          db 0
dhcp_type:      db 0
rxlen:          dw 0
rxhdr:          times 4 db 0
prom:           times 12 db 0
mac:            times 6 db 0
eth_dst:        times 6 db 0
align 4
ip_src:         dd 0
ip_dst:         dd 0
udp_sport:      dw 0
udp_dport:      dw 0
tftp_bytes:     dd 0
tftp_sum:       dw 0

        times SECTORS * 512 - ($ - $$) db 0
