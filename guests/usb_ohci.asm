; USB mass storage through the OHCI controller, as a driver does it: a 64 KB system ROM that goes
; into flat 32-bit protected mode, places the controller (PCI 00:02.0, slot 1) at E0000000h,
; powers and resets both root ports and plays control and bulk transfers through EDs and TDs in
; RAM. Port 1 holds a USB disk: the guest addresses and configures it and runs the bulk-only
; transport (CBW, data, CSW) with INQUIRY, READ CAPACITY, WRITE(10) and READ(10). Port 2 holds a
; USB CD-ROM: READ TOC, then the test ejects the medium at the guest's request (a byte written
; to port 8904h) and the guest sees TEST UNIT READY fail with sense "medium not present".
; Report lines are ASCII on port 8900h; the byte FFh ends the run.
bits 16

ROM_BASE    equ 0xF0000
REPORT      equ 0x8900
HOST        equ 0x8904
OHCI        equ 0xE0000000
PCI_DEV     equ 0x80001000      ; bus 0, device 2, function 0

HCCA        equ 0x10000
ED          equ 0x11000
TD0         equ 0x11100
SETUP_BUF   equ 0x12000
CBW_BUF     equ 0x12100
CSW_BUF     equ 0x12200
TAG         equ 0x12300
DATA        equ 0x14000         ; one page of data
PATTERN     equ 0x16000

TD_SETUP    equ 0xF0E00000      ; CC not accessed, no delay interrupt, DP SETUP
TD_OUT      equ 0xF0E80000
TD_IN       equ 0xF0F40000      ; with buffer rounding: a short packet is no error

%include "cpu_rom32.inc"

%macro PUTS 1
  mov esi, ROM_BASE + %1
  call puts
%endmacro

section rom start=0 vstart=0
ENTER_FLAT32
  mov dword [TAG], 0x100
  PUTS msg_ohci
  mov eax, PCI_DEV
  call pci_read
  call hex32
  mov al, ' '
  call putc
  mov eax, PCI_DEV | 0x10
  mov ecx, OHCI
  call pci_write
  mov eax, PCI_DEV | 0x04
  mov ecx, 0x0006                       ; memory space, bus master
  call pci_write
  mov eax, [OHCI]                       ; HcRevision
  call hex32
  call newline

  ; HCCA, both ports powered and reset, then operational with the control and bulk lists.
  mov dword [OHCI + 0x18], HCCA
  mov dword [OHCI + 0x54], 1 << 8
  mov dword [OHCI + 0x58], 1 << 8
  mov dword [OHCI + 0x54], 1 << 4
  mov dword [OHCI + 0x58], 1 << 4
  mov dword [OHCI + 0x04], 0x80 | 0x30
  PUTS msg_ports
  mov eax, [OHCI + 0x54]
  call hex32
  mov al, ' '
  call putc
  mov eax, [OHCI + 0x58]
  call hex32
  call newline

  ; Both devices answer address 0 after their reset; port 1 is asked first.
  mov bl, 0
  mov ax, 0x0500 | 1                    ; SET_ADDRESS 1
  call control_out
  mov bl, 0
  mov ax, 0x0500 | 2                    ; SET_ADDRESS 2
  call control_out
  mov bl, 1
  mov ax, 0x0901                        ; SET_CONFIGURATION 1
  call control_out
  mov bl, 2
  mov ax, 0x0901
  call control_out

  ; The disk's device descriptor.
  mov dword [SETUP_BUF], 0x01000680
  mov dword [SETUP_BUF + 4], 0x00120000
  mov bl, 1
  call control_in
  PUTS msg_device
  mov al, [DATA + 7]                    ; control packet size
  call hex8
  mov al, ' '
  call putc
  mov al, [DATA + 17]
  call hex8
  call newline

  ; INQUIRY: vendor and product.
  mov bl, 1
  mov esi, ROM_BASE + cdb_inquiry
  mov ecx, 36
  mov dh, 0x80
  call bot
  PUTS msg_inquiry
  mov esi, DATA + 8
  mov ecx, 24
  call put_text
  call put_status

  ; READ CAPACITY: last block and block length.
  mov bl, 1
  mov esi, ROM_BASE + cdb_capacity
  mov ecx, 8
  mov dh, 0x80
  call bot
  PUTS msg_capacity
  mov eax, [DATA]
  bswap eax
  call hex32
  mov al, ' '
  call putc
  mov eax, [DATA + 4]
  bswap eax
  call hex32
  call put_status

  ; WRITE(10) of two blocks at LBA 5: a pattern the test finds in the image.
  mov edi, DATA
  xor ecx, ecx
.fill:
  mov eax, ecx
  imul eax, eax, 0x9E3779B1
  shr eax, 24
  mov [edi + ecx], al
  mov [PATTERN + ecx], al
  inc ecx
  cmp ecx, 1024
  jb .fill
  mov bl, 1
  mov esi, ROM_BASE + cdb_write
  mov ecx, 1024
  mov dh, 0x00
  call bot
  PUTS msg_write
  call put_status

  ; READ(10) of the same blocks: the pattern comes back.
  mov edi, DATA
  mov ecx, 1024 / 4
  xor eax, eax
  rep stosd
  mov bl, 1
  mov esi, ROM_BASE + cdb_read5
  mov ecx, 1024
  mov dh, 0x80
  call bot
  PUTS msg_read
  mov esi, DATA
  mov edi, PATTERN
  mov ecx, 1024
  repe cmpsb
  mov esi, ROM_BASE + msg_same
  je .same
  mov esi, ROM_BASE + msg_differs
.same:
  call puts
  ; Block 0 as the host wrote it.
  mov bl, 1
  mov esi, ROM_BASE + cdb_read0
  mov ecx, 512
  mov dh, 0x80
  call bot
  PUTS msg_block0
  mov esi, DATA
  mov ecx, 16
  call put_text
  call put_status

  ; The CD-ROM on port 2: the TOC header, then an eject from the host.
  mov bl, 2
  mov esi, ROM_BASE + cdb_toc
  mov ecx, 12
  mov dh, 0x80
  call bot
  PUTS msg_toc
  mov esi, DATA
  mov ecx, 12
  call put_hex_bytes
  call put_status
  mov al, 1
  mov dx, HOST
  out dx, al                            ; the test ejects the medium
  mov bl, 2
  mov esi, ROM_BASE + cdb_tur
  xor ecx, ecx
  mov dh, 0
  call bot
  PUTS msg_tur
  call put_status
  mov bl, 2
  mov esi, ROM_BASE + cdb_sense
  mov ecx, 18
  mov dh, 0x80
  call bot
  PUTS msg_sense
  mov al, [DATA + 2]
  call hex8
  mov al, ' '
  call putc
  mov al, [DATA + 12]
  call hex8
  call put_status

  PUTS msg_done
  mov al, 0xFF
  mov dx, REPORT
  out dx, al
  hlt
  jmp $

; ---- Transfers ----

; One TD at EDI: EAX word 0, ESI buffer, ECX length (0: no buffer); EDI advances to the next.
make_td:
  mov [edi], eax
  mov dword [edi + 4], 0
  mov dword [edi + 12], 0
  test ecx, ecx
  jz .nobuf
  mov [edi + 4], esi
  lea eax, [esi + ecx - 1]
  mov [edi + 12], eax
.nobuf:
  lea eax, [edi + 16]
  mov [edi + 8], eax
  add edi, 16
  ret

; Plays the TDs from TD0 to EDI (the tail) on one ED: EAX its word 0, BH 0 control, 1 bulk.
; Returns when the queue is empty or the ED halted (CF set).
run_ed:
  mov [ED], eax
  mov [ED + 4], edi
  mov dword [ED + 8], TD0
  mov dword [ED + 12], 0
  test bh, bh
  jnz .bulk
  mov dword [OHCI + 0x20], ED
  mov dword [OHCI + 0x08], 1 << 1
  jmp .wait
.bulk:
  mov dword [OHCI + 0x28], ED
  mov dword [OHCI + 0x08], 1 << 2
.wait:
  mov eax, [ED + 8]
  test al, 1
  jnz .halted
  and eax, 0xFFFFFFF0
  cmp eax, edi
  jne .wait
  clc
  ret
.halted:
  PUTS msg_halted
  stc
  ret

; A control transfer without data to device BL: AH bRequest, AL wValue's low byte.
control_out:
  movzx ecx, al
  shl ecx, 16
  mov cl, 0x00
  mov ch, ah
  mov [SETUP_BUF], ecx
  mov dword [SETUP_BUF + 4], 0
  mov edi, TD0
  mov eax, TD_SETUP
  mov esi, SETUP_BUF
  mov ecx, 8
  call make_td
  mov eax, TD_IN
  xor ecx, ecx
  call make_td
  movzx eax, bl
  or eax, 64 << 16
  xor bh, bh
  jmp run_ed

; A control read into DATA of device BL, with the SETUP bytes already at SETUP_BUF.
control_in:
  mov edi, TD0
  mov eax, TD_SETUP
  mov esi, SETUP_BUF
  mov ecx, 8
  call make_td
  mov eax, TD_IN
  mov esi, DATA
  movzx ecx, word [SETUP_BUF + 6]
  call make_td
  mov eax, TD_OUT
  xor ecx, ecx
  call make_td
  movzx eax, bl
  or eax, 64 << 16
  xor bh, bh
  jmp run_ed

; The bulk-only transport with device BL: ESI the 10 command bytes, ECX the data length, DH the
; CBW flags (80h data in). The data moves through DATA; the CSW lands at CSW_BUF.
bot:
  push ecx
  mov edi, CBW_BUF
  mov dword [edi], 0x43425355
  inc dword [TAG]
  mov eax, [TAG]
  mov [edi + 4], eax
  mov [edi + 8], ecx
  mov [edi + 12], dh
  mov byte [edi + 13], 0
  mov byte [edi + 14], 10
  add edi, 15
  mov ecx, 16
  rep movsb
  mov edi, TD0
  mov eax, TD_OUT
  mov esi, CBW_BUF
  mov ecx, 31
  call make_td
  movzx eax, bl
  or eax, (2 << 7) | (64 << 16)
  mov bh, 1
  push ebx
  call run_ed
  pop ebx
  pop ecx
  test ecx, ecx
  jz .status
  mov edi, TD0
  mov esi, DATA
  movzx eax, bl
  test dh, dh
  jns .out
  or eax, (1 << 7) | (64 << 16)
  push eax
  mov eax, TD_IN
  jmp .data
.out:
  or eax, (2 << 7) | (64 << 16)
  push eax
  mov eax, TD_OUT
.data:
  call make_td
  pop eax
  mov bh, 1
  push ebx
  call run_ed
  pop ebx
.status:
  mov edi, TD0
  mov eax, TD_IN
  mov esi, CSW_BUF
  mov ecx, 13
  call make_td
  movzx eax, bl
  or eax, (1 << 7) | (64 << 16)
  mov bh, 1
  jmp run_ed

; ---- PCI configuration ----

%include "pci_config.inc"

; ---- Report ----

putc:
  push edx
  mov dx, REPORT
  out dx, al
  pop edx
  ret

puts:
  lodsb
  test al, al
  jz .end
  call putc
  jmp puts
.end:
  ret

newline:
  mov al, 10
  jmp putc

hex8:
  push eax
  shr al, 4
  call .digit
  pop eax
.digit:
  push eax
  and al, 15
  add al, '0'
  cmp al, '9'
  jbe .put
  add al, 'a' - '9' - 1
.put:
  call putc
  pop eax
  ret

hex32:
  push eax
  shr eax, 24
  call hex8
  mov eax, [esp]
  shr eax, 16
  call hex8
  mov eax, [esp]
  shr eax, 8
  call hex8
  pop eax
  jmp hex8

; ECX characters from ESI, a zero byte shown as '.'.
put_text:
  lodsb
  test al, al
  jnz .put
  mov al, '.'
.put:
  call putc
  loop put_text
  ret

; ECX bytes from ESI in hexadecimal.
put_hex_bytes:
  lodsb
  call hex8
  loop put_hex_bytes
  ret

; " status " and the CSW's status byte, then the line end.
put_status:
  PUTS msg_status
  mov al, [CSW_BUF + 12]
  call hex8
  jmp newline

msg_ohci:     db "ohci ", 0
msg_ports:    db "ports ", 0
msg_device:   db "device mps ", 0
msg_inquiry:  db "inquiry ", 0
msg_capacity: db "capacity ", 0
msg_write:    db "write", 0
msg_read:     db "read ", 0
msg_same:     db "same", 10, 0
msg_differs:  db "differs", 10, 0
msg_block0:   db "block0 ", 0
msg_toc:      db "toc ", 0
msg_tur:      db "unit ready", 0
msg_sense:    db "sense ", 0
msg_status:   db " status ", 0
msg_halted:   db "halted", 10, 0
msg_done:     db "done", 10, 0

align 4
cdb_inquiry:  db 0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
cdb_capacity: db 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
cdb_write:    db 0x2A, 0, 0, 0, 0, 5, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0
cdb_read5:    db 0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0
cdb_read0:    db 0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0
cdb_toc:      db 0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0
cdb_tur:      db 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
cdb_sense:    db 0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

ROM_GDT

RESET_VECTOR
