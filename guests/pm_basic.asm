; System test kernel: from the reset vector to 32-bit protected mode with paging, far calls and
; returns, software interrupts, faults with their error codes and return addresses, ring 3
; entered by RETF and left through a call gate, an interrupt gate and faults, and IRET back to
; ring 3. One report line per check on port E9h.
%include "sys_common.inc"

GDT_RAM     equ 0x1000
IDT_RAM     equ 0x2000
TSS_RAM     equ 0x3000
PD          equ 0x20000
PT0         equ 0x21000
STACK0      equ 0x8F000
STACK0_TSS  equ 0x8C000
STACK3      equ 0x70000

SEL_CODE0   equ 0x08
SEL_DATA0   equ 0x10
SEL_STACK0  equ 0x18
SEL_NP_DATA equ 0x20
SEL_CODE3   equ 0x2B
SEL_DATA3   equ 0x33
SEL_TSS     equ 0x38
SEL_GATE    equ 0x43
SEL_NP_SS   equ 0x48
SEL_NP_SS3  equ 0x53

ROM_BEGIN

gdt:
  dq 0
  DESC 0, 0xFFFFF, 0xC09A          ; 08 ring-0 code
  DESC 0, 0xFFFFF, 0xC092          ; 10 ring-0 data
  DESC 0, 0x8FFFF, 0x4092          ; 18 ring-0 stack, limit 8FFFFh
  DESC 0, 0xFFFFF, 0xC012          ; 20 data, not present
  DESC 0, 0xFFFFF, 0xC0FA          ; 28 ring-3 code
  DESC 0, 0xFFFFF, 0xC0F2          ; 30 ring-3 data
  DESC TSS_RAM, 0x67, 0x0089       ; 38 32-bit TSS
  GATE SEL_CODE0, ROMADDR(gate_handler), 0xEC02   ; 40 call gate, DPL 3, 2 parameters
  DESC 0, 0xFFFFF, 0x4012          ; 48 stack, not present
  DESC 0, 0xFFFFF, 0xC072          ; 50 ring-3 data, not present
gdt_end:

GDT_ROM_DESC

start16:
  cli
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x7000
  ENTER_PM32 SEL_CODE0

bits 32
pm_entry:
  mov ax, SEL_DATA0
  mov ds, ax
  mov es, ax
  mov fs, ax
  mov gs, ax
  mov ax, SEL_STACK0
  mov ss, ax
  mov esp, STACK0
  PRINT "protected mode cs="
  mov ax, cs
  call hex4
  call newline

  ; GDT into RAM (accessed and busy bits are written back), then LGDT from there.
  GDT_TO_RAM
  mov dword [SCRATCH], 0
  mov dword [SCRATCH + 4], 0
  sgdt [SCRATCH]
  SHOW_TABLE_REG "sgdt limit="

  ; IDT: the fault stubs, INT 30h as a DPL-3 trap gate, INT 31h as a DPL-0 gate.
  IDT_FAULTS SEL_CODE0
  mov ecx, 0x30
  mov eax, int30_handler
  mov bx, 0xEF00
  call set_gate
  mov ecx, 0x31
  mov eax, int30_handler
  mov bx, 0x8E00
  call set_gate
  LOAD_IDT
  mov dword [SCRATCH + 2], 0
  sidt [SCRATCH]
  SHOW_TABLE_REG "sidt limit="

  ; Far call and return at the same level, software interrupt from ring 0.
  call SEL_CODE0:far_target
  PRINT "far call returned to cs="
  mov ax, cs
  call hex4
  call newline
  xor eax, eax
  int 0x30

  ; Paging: 4 KB pages over the first 4 MB, user accessible; 300000h not present, 301000h
  ; supervisor only.
  mov edi, PT0
  mov eax, 7
  mov ecx, 1024
.fill:
  stosd
  add eax, 0x1000
  loop .fill
  mov dword [PT0 + 0x300 * 4], 0
  mov dword [PT0 + 0x301 * 4], 0x301003
  mov edi, PD
  mov ecx, 1024
  xor eax, eax
  rep stosd
  mov dword [PD], PT0 | 7
  mov eax, PD
  mov cr3, eax
  mov eax, cr0
  or eax, 0x80000000
  mov cr0, eax
  jmp .paged
.paged:
  PRINT "paging on cr0="
  mov eax, cr0
  call hex8
  call newline

  ; Faults in ring 0.
  TRY mov eax, [0x300004]
  TRY mov dword [0x300008], 1
  mov ax, 0x400
  TRY mov ds, ax
  mov ax, SEL_NP_DATA
  TRY mov es, ax
  mov ebp, 0x90000
  TRY mov eax, [ebp]
  mov ax, SEL_NP_SS
  TRY mov ss, ax
  TRY int 0x80
  TRY ud2
  xor edx, edx
  xor ecx, ecx
  mov eax, 1
  TRY div ecx

  ; Returns to ring 3 whose stack segment is not present: IRET raises #NP, RETF #SS.
  push dword SEL_NP_SS3
  push dword STACK3
  pushfd
  push dword SEL_CODE3
  push dword ring3
  TRY iretd
  add esp, 20
  push dword SEL_NP_SS3
  push dword STACK3
  push dword SEL_CODE3
  push dword ring3
  TRY retf
  add esp, 16

  ; TSS for the ring-3 transitions, then ring 3 through RETF with IOPL 3.
  mov edi, TSS_RAM
  xor eax, eax
  mov ecx, 0x68 / 4
  rep stosd
  mov dword [TSS_RAM + 4], STACK0_TSS
  mov dword [TSS_RAM + 8], SEL_STACK0
  mov ax, SEL_TSS
  ltr ax
  str bx
  PRINT "tr="
  mov ax, bx
  call hex4
  PRINT " busy="
  mov eax, [GDT_RAM + SEL_TSS + 4]
  shr eax, 9
  and eax, 1
  call hex1
  call newline
  pushfd
  or dword [esp], 0x3000
  popfd
  push dword SEL_DATA3
  push dword STACK3
  push dword SEL_CODE3
  push dword ring3
  retf

far_target:
  PRINT "far call cs="
  mov eax, [esp + 4]
  call hex4
  call newline
  retf

; INT 30h: EAX = 0 report, EAX = 1 finish the run.
int30_handler:
  cmp eax, 1
  je finish
  PRINT "int 30h cpl="
  mov ax, cs
  and eax, 3
  call hex1
  PRINT " from cs="
  mov eax, [esp + 4]
  call hex4
  call newline
  iretd

; Call gate target: reports the copied parameters and the caller's stack.
gate_handler:
  PRINT "call gate cpl="
  mov ax, cs
  and eax, 3
  call hex1
  PRINT " params="
  mov eax, [esp + 12]
  call hex8
  mov eax, [esp + 8]
  call hex8
  PRINT " caller ss="
  mov eax, [esp + 20]
  call hex4
  PRINT " esp="
  mov eax, [esp + 16]
  call hex8
  PRINT " ss="
  mov ax, ss
  call hex4
  call newline
  retf 8

ring3:
  mov ax, SEL_DATA3
  mov ds, ax
  mov es, ax
  PRINT "ring 3 cpl="
  mov ax, cs
  and eax, 3
  call hex1
  call newline
  push dword 0x11111111
  push dword 0x22222222
  call SEL_GATE:0
  PRINT "back in ring 3 esp="
  mov eax, esp
  call hex8
  call newline
  xor eax, eax
  int 0x30
  PRINT "ring 3 after iret cs="
  mov ax, cs
  call hex4
  call newline
  ; IRET at CPL 3 with IOPL 3 may change IF but not IOPL.
  pushfd
  mov eax, [esp]
  and eax, ~0x3000
  or eax, 0x200
  mov [esp], eax
  push dword SEL_CODE3
  push dword .after_iret
  iretd
.after_iret:
  pushfd
  pop ebx
  PRINT "iret at cpl 3: iopl="
  mov eax, ebx
  shr eax, 12
  and eax, 3
  call hex1
  PRINT " if="
  mov eax, ebx
  shr eax, 9
  and eax, 1
  call hex1
  call newline
  TRY jmp SEL_TSS:0
  TRY hlt
  TRY mov dword [0x301000], 1
  TRY int 0x31
  TRY mov eax, cr0
  ; Privileged system instructions at CPL 3; the store forms are not privileged.
  TRY lgdt [SCRATCH]
  TRY lidt [SCRATCH]
  TRY lldt ax
  TRY ltr ax
  TRY mov dr7, eax
  TRY clts
  TRY wbinvd
  TRY lmsw ax
  sgdt [SCRATCH]
  str bx
  smsw cx
  PRINT "ring 3 sgdt base="
  mov eax, [SCRATCH + 2]
  call hex8
  PRINT " str="
  mov ax, bx
  call hex4
  PRINT " smsw="
  mov ax, cx
  call hex4
  call newline
  PRINT "ring 3 still cpl="
  mov ax, cs
  and eax, 3
  call hex1
  call newline
  mov eax, 1
  int 0x30

finish:
  PRINT "finish from cs="
  mov eax, [esp + 4]
  call hex4
  call newline
  call shutdown32

CONSOLE32
SETGATE32
FAULT_HANDLERS32

ROM_END
