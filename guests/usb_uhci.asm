; USB through the UHCI controller, as a driver does it: a 64 KB system ROM that starts at
; F000:FFF0 in real mode, places the controller (PCI 00:01.2) at I/O C000h, resets it, runs a
; frame list whose every entry points at one queue head, and plays control and interrupt
; transfers through TDs in RAM: it enumerates the devices of both root ports (a tablet and a
; keypad), reads their descriptors and reports, watches the ports while the test unplugs and
; plugs devices at run time (the keypad is replaced by a hub, the tablet by a mouse), and
; enumerates a tablet behind the hub.
;
; The guest asks the test for host events with a byte written to port 8904h (see the test for
; the numbers). Report lines are ASCII on port 8900h; the byte FFh ends the run.
bits 16

REPORT      equ 0x8900
HOST        equ 0x8904
BASE        equ 0xC000          ; the controller's I/O base
USBCMD      equ BASE + 0x00
USBSTS      equ BASE + 0x02
FRNUM       equ BASE + 0x06
FLBASEADD   equ BASE + 0x08
PORTSC1     equ BASE + 0x10
PORTSC2     equ BASE + 0x12

FRAME_LIST  equ 0x1000          ; 1024 link pointers
QH          equ 0x3000          ; the one queue head: head link, element link
TD0         equ 0x3100
TD1         equ 0x3120
TD2         equ 0x3140
TD_INTR     equ 0x3180
SETUP_BUF   equ 0x4000          ; the 8 bytes of a SETUP
DATA_BUF    equ 0x4100          ; control data stage
INTR_BUF    equ 0x4200          ; interrupt reports

ACTIVE      equ 0x00800000
STALLED     equ 0x00400000
IOC         equ 0x01000000
ERRORS3     equ 0x18000000
TOGGLE      equ 0x00080000
PID_SETUP   equ 0x2D
PID_IN      equ 0x69
PID_OUT     equ 0xE1

; SETUP addr, bmRequestType, bRequest, wValue, wIndex, wLength: one control transfer to device
; `addr`; CF set when a TD stalled. Device-to-host data lands at DATA_BUF.
%macro SETUP 6
  mov byte [SETUP_BUF], %2
  mov byte [SETUP_BUF + 1], %3
  mov word [SETUP_BUF + 2], %4
  mov word [SETUP_BUF + 4], %5
  mov word [SETUP_BUF + 6], %6
  mov bl, %1
  call control
%endmacro

%macro PUTS 1
  mov si, %1
  call puts
%endmacro

%macro HOST_EVENT 1
  mov al, %1
  mov dx, HOST
  out dx, al
%endmacro

section rom start=0 vstart=0
start:
  cli
  xor ax, ax
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0x7000
  cld

  ; Identify the function and place it: BAR4 at C000h, I/O space and bus master on.
  PUTS msg_uhci
  mov eax, 0x80000A00
  call pci_read
  call hex32
  PUTS msg_class
  mov eax, 0x80000A08
  call pci_read
  shr eax, 8
  call hex24
  call newline
  mov eax, 0x80000A20
  mov ecx, BASE | 1
  call pci_write
  mov eax, 0x80000A04
  mov ecx, 0x0005
  call pci_write

  ; The schedule: every frame plays the one queue.
  mov di, FRAME_LIST
  mov eax, QH | 2
  mov cx, 1024
  rep stosd
  mov dword [QH], 1
  mov dword [QH + 4], 1

  ; Host controller reset, then run.
  mov dx, USBCMD
  mov ax, 0x0002
  out dx, ax
  mov dx, FLBASEADD
  mov eax, FRAME_LIST
  out dx, eax
  mov dx, FRNUM
  xor ax, ax
  out dx, ax
  mov dx, USBCMD
  mov ax, 0x0001
  out dx, ax
  PUTS msg_ports
  mov dx, PORTSC1
  in ax, dx
  call hex16
  mov al, ' '
  call putc
  mov dx, PORTSC2
  in ax, dx
  call hex16
  call newline

  ; Root port 1: the tablet.
  mov dx, PORTSC1
  call port_reset
  mov bh, 1
  call enumerate
  HOST_EVENT 1                  ; the host pointer moves
  mov bx, 0x0101
  mov cx, 8
  call interrupt_in
  HOST_EVENT 2                  ; and moves again, left beyond the screen
  mov bx, 0x0101
  mov cx, 8
  call interrupt_in

  ; Root port 2: the keypad.
  mov dx, PORTSC2
  call port_reset
  mov bh, 2
  call enumerate
  HOST_EVENT 3                  ; keypad 7 pressed
  mov bx, 0x0201
  mov cx, 8
  call interrupt_in
  HOST_EVENT 4                  ; released
  mov bx, 0x0201
  mov cx, 8
  call interrupt_in

  ; The keypad unplugged at run time, a hub plugged in its place.
  HOST_EVENT 5
  PUTS msg_port2
  mov dx, PORTSC2
  in ax, dx
  call hex16
  call newline
  mov ax, 0x000A                ; both change bits acknowledged
  out dx, ax
  HOST_EVENT 6
  mov dx, PORTSC2
  call wait_connect
  PUTS msg_port2
  mov dx, PORTSC2
  in ax, dx
  call hex16
  call newline
  mov dx, PORTSC2
  call port_reset
  mov bh, 3
  call enumerate
  SETUP 3, 0xA0, 0x06, 0x2900, 0, 16        ; GET_HUB_DESCRIPTOR
  PUTS msg_hub_ports
  mov al, [DATA_BUF + 2]
  call hex8
  call newline

  ; A tablet on hub port 1: the status-change endpoint reports it.
  HOST_EVENT 7
  mov bp, 200
.poll_hub:
  mov bx, 0x0301
  mov cx, 1
  call interrupt_in_quiet
  jnc .hub_changed
  dec bp
  jnz .poll_hub
  PUTS msg_timeout
.hub_changed:
  PUTS msg_hub_change
  mov al, [INTR_BUF]
  call hex8
  call newline
  call hub_port_status
  SETUP 3, 0x23, 0x01, 16, 1, 0             ; CLEAR_PORT_FEATURE(C_PORT_CONNECTION)
  SETUP 3, 0x23, 0x03, 4, 1, 0              ; SET_PORT_FEATURE(PORT_RESET)
  call hub_port_status
  SETUP 3, 0x23, 0x01, 20, 1, 0             ; CLEAR_PORT_FEATURE(C_PORT_RESET)
  mov bh, 4
  call enumerate

  ; The tablet on root port 1 replaced by a mouse.
  HOST_EVENT 8
  PUTS msg_port1
  mov dx, PORTSC1
  in ax, dx
  call hex16
  call newline
  mov ax, 0x000A
  out dx, ax
  HOST_EVENT 9
  mov dx, PORTSC1
  call wait_connect
  mov dx, PORTSC1
  call port_reset
  mov bh, 5
  call enumerate
  HOST_EVENT 10                 ; the host mouse moves
  mov bx, 0x0501
  mov cx, 3
  call interrupt_in

  PUTS msg_done
  mov al, 0xFF
  mov dx, REPORT
  out dx, al
  hlt
  jmp $

; ---- enumeration ----

; Device at address 0 -> address BH: device descriptor ids, SET_ADDRESS, configuration (total
; length, first interface's protocol, its report or hub descriptor size), product string,
; SET_CONFIGURATION.
enumerate:
  push bx
  SETUP 0, 0x80, 0x06, 0x0100, 0, 18
  jc .failed
  PUTS msg_device
  mov ax, [DATA_BUF + 8]
  call hex16
  mov al, ':'
  call putc
  mov ax, [DATA_BUF + 10]
  call hex16
  pop bx
  push bx
  mov [SETUP_BUF + 2], bh       ; SET_ADDRESS(BH)
  mov byte [SETUP_BUF], 0x00
  mov byte [SETUP_BUF + 1], 0x05
  mov byte [SETUP_BUF + 3], 0
  mov dword [SETUP_BUF + 4], 0
  xor bl, bl
  call control
  jc .failed
  pop bx
  push bx
  mov [new_addr], bh
  SETUP [new_addr], 0x80, 0x06, 0x0200, 0, 9
  jc .failed
  mov cx, [DATA_BUF + 2]
  SETUP [new_addr], 0x80, 0x06, 0x0200, 0, cx
  jc .failed
  PUTS msg_config
  mov al, [DATA_BUF + 2]
  call hex8
  PUTS msg_protocol
  mov al, [DATA_BUF + 16]
  call hex8
  PUTS msg_report
  mov al, [DATA_BUF + 25]
  call hex8
  SETUP [new_addr], 0x80, 0x06, 0x0302, 0x0409, 64
  jc .no_string
  mov al, ' '
  call putc
  mov cl, [DATA_BUF]
  shr cl, 1
  dec cl
  mov si, DATA_BUF + 2
.string:
  mov al, [si]
  call putc
  add si, 2
  dec cl
  jnz .string
.no_string:
  call newline
  SETUP [new_addr], 0x00, 0x09, 1, 0, 0
  jc .failed
  pop bx
  ret
.failed:
  PUTS msg_stall
  pop bx
  ret

; GET_PORT_STATUS of hub port 1, printed.
hub_port_status:
  SETUP 3, 0xA3, 0x00, 0, 1, 4
  PUTS msg_hub_port
  mov si, DATA_BUF
  mov cx, 4
  call hex_bytes
  call newline
  ret

; ---- ports ----

; Port reset of the port register DX, then enabled with both change bits acknowledged.
port_reset:
  mov ax, 0x0200
  out dx, ax
  mov cx, 10
  call wait_frames
  xor ax, ax
  out dx, ax
  mov ax, 0x000E
  out dx, ax
  mov cx, 2
  call wait_frames
  ret

; Waits for a device on the port register DX (a new device is attached at the next frame).
wait_connect:
  mov bp, 100
.again:
  in ax, dx
  test al, 1
  jnz .done
  mov cx, 1
  push dx
  call wait_frames
  pop dx
  dec bp
  jnz .again
  PUTS msg_timeout
.done:
  ret

; Waits for CX frames to pass.
wait_frames:
  push dx
  mov dx, FRNUM
.next:
  in ax, dx
  mov bx, ax
.same:
  in ax, dx
  cmp ax, bx
  je .same
  loop .next
  pop dx
  ret

; ---- transfers ----

; Plays the control transfer in SETUP_BUF to device BL: SETUP, the data stage (one IN of
; wLength bytes into DATA_BUF for a device-to-host request) and the status stage, as one queue
; followed depth first. CF set when a TD stalled.
control:
  mov di, DATA_BUF
  xor eax, eax
  mov cx, 32
  rep stosd
  movzx ebx, bl
  shl ebx, 8                    ; device address field
  mov dword [TD0], TD1 | 4
  mov dword [TD0 + 4], ACTIVE | ERRORS3
  mov eax, (7 << 21) | PID_SETUP
  or eax, ebx
  mov [TD0 + 8], eax
  mov dword [TD0 + 12], SETUP_BUF
  movzx ecx, word [SETUP_BUF + 6]
  test byte [SETUP_BUF], 0x80
  jz .no_data
  test ecx, ecx
  jz .no_data
  ; IN data stage, then a zero-length OUT status stage.
  mov dword [TD1], TD2 | 4
  mov dword [TD1 + 4], ACTIVE | ERRORS3
  dec ecx
  shl ecx, 21
  or ecx, TOGGLE | PID_IN
  or ecx, ebx
  mov [TD1 + 8], ecx
  mov dword [TD1 + 12], DATA_BUF
  mov dword [TD2], 1
  mov dword [TD2 + 4], ACTIVE | ERRORS3 | IOC
  mov eax, (0x7FF << 21) | TOGGLE | PID_OUT
  or eax, ebx
  mov [TD2 + 8], eax
  mov dword [TD2 + 12], 0
  mov di, TD2
  jmp .start
.no_data:
  ; Zero-length IN status stage.
  mov dword [TD1], 1
  mov dword [TD1 + 4], ACTIVE | ERRORS3 | IOC
  mov eax, (0x7FF << 21) | TOGGLE | PID_IN
  or eax, ebx
  mov [TD1 + 8], eax
  mov dword [TD1 + 12], 0
  mov dword [TD2 + 4], 0
  mov di, TD1
.start:
  mov dword [QH + 4], TD0
  call wait_td
  jc .done
  mov eax, [TD0 + 4]
  or eax, [TD1 + 4]
  or eax, [TD2 + 4]
  test eax, STALLED
  jz .done
  stc
.done:
  mov dword [QH + 4], 1
  ret

; Waits until the TD at DI is no longer active; CF set on a time-out or a stalled TD.
wait_td:
  mov ecx, 0x200000
.poll:
  mov eax, [di + 4]
  test eax, ACTIVE
  jz .ended
  dec ecx
  jnz .poll
  PUTS msg_timeout
  stc
  ret
.ended:
  test eax, STALLED
  jz .ok
  stc
  ret
.ok:
  clc
  ret

; Interrupt IN of CX bytes from endpoint BL of device BH into INTR_BUF, printed as
; "report <length>: <bytes>"; CF set when the TD stalled.
interrupt_in:
  call interrupt_in_quiet
  jc .stalled
  push ax
  PUTS msg_intr
  pop ax
  mov cx, ax
  call hex8
  mov al, ':'
  call putc
  mov si, INTR_BUF
  call hex_bytes
  call newline
  ret
.stalled:
  PUTS msg_stall
  ret

; The transfer alone; AX the actual length.
interrupt_in_quiet:
  movzx eax, cx
  dec eax
  shl eax, 21
  movzx edx, bl
  shl edx, 15
  or eax, edx
  movzx edx, bh
  shl edx, 8
  or eax, edx
  or eax, PID_IN
  mov dword [TD_INTR], 1
  mov dword [TD_INTR + 4], ACTIVE | ERRORS3
  mov [TD_INTR + 8], eax
  mov dword [TD_INTR + 12], INTR_BUF
  mov dword [QH + 4], TD_INTR
  mov di, TD_INTR
  call wait_td
  pushf
  mov dword [QH + 4], 1
  mov ax, [TD_INTR + 4]
  inc ax
  and ax, 0x7FF
  popf
  ret

; ---- PCI configuration mechanism #1 ----

%include "pci_config.inc"

; ---- report console ----

putc:
  push dx
  mov dx, REPORT
  out dx, al
  pop dx
  ret

newline:
  mov al, 10
  jmp putc

puts:
  cs lodsb
  test al, al
  jz .end
  call putc
  jmp puts
.end:
  ret

hex32:
  push eax
  shr eax, 16
  call hex16
  pop eax
hex16:
  push ax
  mov al, ah
  call hex8
  pop ax
hex8:
  push ax
  shr al, 4
  call hex4
  pop ax
hex4:
  push ax
  and al, 0x0F
  add al, '0'
  cmp al, '9'
  jbe .digit
  add al, 'a' - '9' - 1
.digit:
  call putc
  pop ax
  ret

hex24:
  push eax
  shr eax, 16
  call hex8
  pop eax
  jmp hex16

; CX bytes at DS:SI, each as " %02x".
hex_bytes:
  jcxz .end
.next:
  mov al, ' '
  call putc
  lodsb
  call hex8
  loop .next
.end:
  ret

new_addr equ 0x5000

msg_uhci:       db "uhci ", 0
msg_class:      db " class ", 0
msg_ports:      db "ports ", 0
msg_port1:      db "port1 ", 0
msg_port2:      db "port2 ", 0
msg_device:     db "device ", 0
msg_config:     db " config ", 0
msg_protocol:   db " protocol ", 0
msg_report:     db " descriptor ", 0
msg_intr:       db "report ", 0
msg_hub_ports:  db "hub ports ", 0
msg_hub_change: db "hub change ", 0
msg_hub_port:   db "hub port1", 0
msg_stall:      db "stalled", 10, 0
msg_timeout:    db "timeout", 10, 0
msg_done:       db "done", 10, 0

section reset start=0xFFF0 vstart=0xFFF0
  jmp start
  times 16 - ($ - $$) db 0
