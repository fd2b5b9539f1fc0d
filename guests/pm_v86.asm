; System test kernel: a virtual-8086 task under a ring-0 monitor. Entered by IRET with VM set;
; with CR4.VME, INT 21h is redirected through the real-mode vector table by the TSS bitmap,
; INT 22h is not and faults with IOPL 0; HLT and a 32-bit IRET fault; with IOPL 3 INT 22h goes
; through the IDT and IRET returns to virtual-8086 mode. One report line per check on port E9h.
%include "sys_common.inc"

GDT_RAM     equ 0x1000
IDT_RAM     equ 0x2000
TSS_RAM     equ 0x3000
TSS_LIMIT   equ 0x88 + 0x2000
STACK0      equ 0x8C000
MAGIC_LIN   equ 0x12350

SEL_CODE0   equ 0x08
SEL_DATA0   equ 0x10
SEL_TSS     equ 0x18

ROM_BEGIN

gdt:
  dq 0
  DESC 0, 0xFFFFF, 0xC09A
  DESC 0, 0xFFFFF, 0xC092
  DESC TSS_RAM, TSS_LIMIT, 0x0089
gdt_end:

GDT_ROM_DESC

start16:
  cli
  ENTER_PM32 SEL_CODE0

; ---- virtual-8086 code (runs at F000:offset) ----

puts16:                                 ; DS:SI
  push ax
  push dx
  mov dx, CONSOLE
.next:
  lodsb
  test al, al
  jz .done
  out dx, al
  jmp .next
.done:
  pop dx
  pop ax
  ret

HEX16

%macro PRINT16 1
  jmp %%over
%%s: db %1, 0
%%over:
  push si
  mov si, %%s - $$
  call puts16
  pop si
%endmacro

v86_phase1:
  mov ax, cs
  mov ds, ax
  PRINT16 "v86 cs="
  mov ax, cs
  call hex16
  PRINT16 " ss="
  mov ax, ss
  call hex16
  mov ax, 0x1234
  mov es, ax
  PRINT16 " es:[10h]="
  mov ax, [es:0x0010]
  call hex16
  PRINT16 {10}
  int 0x21
  PRINT16 {"back from int 21h", 10}
  int 0x22
  PRINT16 {"after int 22h", 10}
  hlt
  o32 iret
  PRINT16 {"v86 phase 1 done", 10}
  int 0x23

v86_phase2:
  mov ax, cs
  mov ds, ax
  int 0x22
  PRINT16 {"back in v86 after the IDT handler", 10}
  int 0x21
  int 0x23

; INT 21h handler in the real-mode vector table: reports the pushed FLAGS.
int21_v86:
  push bp
  mov bp, sp
  PRINT16 "int 21h redirected iopl="
  mov ax, [bp + 6]
  shr ax, 12
  and ax, 3
  call hex16
  PRINT16 " if="
  mov ax, [bp + 6]
  shr ax, 9
  and ax, 1
  call hex16
  PRINT16 {10}
  pop bp
  iret

; ---- ring-0 monitor ----
bits 32
pm_entry:
  mov ax, SEL_DATA0
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov esp, STACK0
  GDT_TO_RAM

  IDT_FAULTS SEL_CODE0
  mov ecx, 13
  mov eax, gp_monitor
  mov bx, 0x8E00
  call set_gate
  mov ecx, 0x22
  mov eax, int22_handler
  mov bx, 0xEE00
  call set_gate
  mov ecx, 0x23
  mov eax, int23_handler
  mov bx, 0xEE00
  call set_gate
  LOAD_IDT

  ; TSS: ring-0 stack, redirection bitmap (INT 22h and 23h not redirected), empty I/O bitmap.
  mov edi, TSS_RAM
  xor eax, eax
  mov ecx, (TSS_LIMIT + 1) / 4
  rep stosd
  mov dword [TSS_RAM + 4], STACK0
  mov dword [TSS_RAM + 8], SEL_DATA0
  mov word [TSS_RAM + 0x66], 0x88
  mov byte [TSS_RAM + 0x68 + 4], 0x0C
  mov byte [TSS_RAM + TSS_LIMIT], 0xFF
  mov ax, SEL_TSS
  ltr ax

  ; Real-mode vector table and data for the virtual-8086 task.
  mov word [0x21 * 4], int21_v86 - $$
  mov word [0x21 * 4 + 2], 0xF000
  mov word [MAGIC_LIN], 0x5a5a

  mov eax, cr4
  or eax, 1
  mov cr4, eax
  LINE "monitor: entering v86, IOPL 0, VME"
  mov eax, 0x00020000 | 0x00080000     ; VM, VIF; IOPL 0, IF 0
  mov ebx, v86_phase1 - $$
  jmp enter_v86

; EAX = EFLAGS, EBX = IP: IRET into virtual-8086 mode at F000:IP with SS:SP = 0:7000.
enter_v86:
  mov esp, STACK0
  push dword 0                          ; GS
  push dword 0                          ; FS
  push dword 0                          ; DS
  push dword 0                          ; ES
  push dword 0                          ; SS
  push dword 0x7000                     ; ESP
  push eax                              ; EFLAGS
  push dword 0xF000                     ; CS
  push ebx                              ; EIP
  iretd

; #GP from virtual-8086 mode: report, then skip the instruction.
gp_monitor:
  pushad
  mov ebp, esp
  mov ax, SEL_DATA0
  mov ds, ax
  mov es, ax
  movzx esi, word [ebp + 40]            ; CS
  shl esi, 4
  add esi, [ebp + 36]                   ; + IP
  PRINT "#GP from v86 err="
  mov eax, [ebp + 32]
  call hex4
  PRINT " opcode="
  movzx eax, byte [esi]
  call hex2
  mov ecx, 1
  cmp al, 0x66
  jne .not_prefix
  movzx eax, byte [esi + 1]
  call hex2
  mov ecx, 2
.not_prefix:
  cmp al, 0xCD
  jne .len_done
  movzx eax, byte [esi + 1]
  call hex2
  mov ecx, 2
  cmp al, 0x23
  je .phase2
.len_done:
  PRINT " vif="
  mov eax, [ebp + 44]
  shr eax, 19
  and eax, 1
  call hex1
  call newline
  add [ebp + 36], ecx
  popad
  add esp, 4
  iretd
.phase2:
  call newline
  LINE "monitor: entering v86, IOPL 3"
  mov eax, 0x00020000 | 0x3000
  mov ebx, v86_phase2 - $$
  jmp enter_v86

; INT 22h through the IDT from virtual-8086 mode (IOPL 3).
int22_handler:
  push ds
  push eax
  mov ax, SEL_DATA0
  mov ds, ax
  PRINT "int 22h through the IDT cpl="
  mov ax, cs
  and eax, 3
  call hex1
  PRINT " vm="
  mov eax, [esp + 8 + 8]
  shr eax, 17
  and eax, 1
  call hex1
  PRINT " cs="
  mov eax, [esp + 8 + 4]
  call hex4
  PRINT " ds="
  mov ax, [esp + 8 + 28]
  call hex4
  call newline
  pop eax
  pop ds
  iretd

int23_handler:
  mov ax, SEL_DATA0
  mov ds, ax
  LINE "int 23h: done"
  call shutdown32

CONSOLE32
SETGATE32
FAULT_HANDLERS32

ROM_END
