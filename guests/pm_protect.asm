; System test kernel: the descriptor-table and protection instructions. LGDT/LIDT with 16- and
; 32-bit operands and their store forms, LLDT/SLDT, LTR/STR with the busy bit, ARPL, and LAR,
; LSL, VERR and VERW over valid and invalid selectors. Then a deliberate triple fault, after which
; the kernel, started again from the reset vector, reports the reset. One line per check.
%include "sys_common.inc"

GDT_RAM     equ 0x1000
IDT_RAM     equ 0x2000
LDT_RAM     equ 0x2800
TSS_RAM     equ 0x3000
TSS16_RAM   equ 0x3100
RESET_MARK  equ 0x600

ROM_BEGIN

gdt:
  dq 0
  DESC 0, 0xFFFFF, 0xC09A          ; 08 code, ring 0
  DESC 0, 0xFFFFF, 0xC092          ; 10 data, ring 0
  DESC 0x12000, 0x0FFFF, 0x40F2    ; 18 data, DPL 3, byte granular
  DESC 0, 0xFFFFF, 0xC09A          ; 20 readable code, ring 0
  DESC 0, 0xFFFFF, 0xC0FE          ; 28 conforming readable code, DPL 3
  DESC 0, 0xFFFFF, 0xC098          ; 30 execute-only code, ring 0
  DESC LDT_RAM, 0x17, 0x0082       ; 38 LDT
  DESC TSS_RAM, 0x67, 0x0089       ; 40 32-bit TSS
  DESC 0, 0xFFFFF, 0xC090          ; 48 read-only data, ring 0
  DESC 0, 0xFFFFF, 0xC012          ; 50 data, not present
  GATE 0x08, 0x1234, 0x8C00        ; 58 call gate, DPL 0
  DESC 0, 0x0000F, 0x8092          ; 60 data, 4 KB granular, limit 0Fh
  DESC TSS16_RAM, 0x2B, 0x0081     ; 68 16-bit TSS
  DESC 0, 0xFFFFF, 0xC0D2          ; 70 data, DPL 2
gdt_end:

GDT_ROM_DESC

ldt_image:
  DESC 0x5000, 0x0FFF, 0x4092      ; LDT 0 (selector 04h): data
  DESC 0, 0xFFFFF, 0xC09A          ; LDT 1 (selector 0Ch): code
  DESC 0, 0xFFFFF, 0xC0F2          ; LDT 2 (selector 14h): data, DPL 3
ldt_end:

selectors:
  dw 0x0000, 0x0010, 0x0013, 0x001B, 0x0020, 0x002B, 0x0030, 0x0038, 0x0040, 0x0048
  dw 0x0050, 0x0058, 0x0060, 0x0068, 0x0070, 0x0072, 0x0073, 0x0400, 0x000C, 0x0017
selectors_end:

start16:
  cli
  xor ax, ax
  mov ds, ax
  cmp byte [RESET_MARK], 'T'
  jne .first
  mov byte [RESET_MARK], 0
  mov si, reset_text - $$
  mov dx, CONSOLE
.put:
  cs lodsb
  test al, al
  jz .halt
  out dx, al
  jmp .put
.halt:
  mov si, shutdown_text - $$
  mov dx, SHUTDOWN
.put2:
  cs lodsb
  test al, al
  jz .stop
  out dx, al
  jmp .put2
.stop:
  hlt
  jmp .stop
.first:
  ENTER_PM32 0x08

reset_text: db "machine reset after the triple fault", 10, 0

bits 32
pm_entry:
  mov ax, 0x10
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov esp, 0x8F000
  mov esi, gdt
  mov edi, GDT_RAM
  mov ecx, (gdt_end - gdt) / 4
  rep movsd
  mov esi, ldt_image
  mov edi, LDT_RAM
  mov ecx, (ldt_end - ldt_image) / 4
  rep movsd

  ; LGDT and SGDT, with a 16-bit operand (24-bit base) and a 32-bit one.
  mov word [SCRATCH], 0x1234
  mov dword [SCRATCH + 2], 0xAB345678
  o16 lgdt [SCRATCH]
  mov dword [SCRATCH], 0
  mov dword [SCRATCH + 4], 0
  sgdt [SCRATCH]
  SHOW_TABLE_REG "lgdt o16: limit="
  mov word [SCRATCH], gdt_end - gdt - 1
  mov dword [SCRATCH + 2], GDT_RAM
  lgdt [SCRATCH]
  mov dword [SCRATCH], 0
  mov dword [SCRATCH + 4], 0
  sgdt [SCRATCH]
  SHOW_TABLE_REG "lgdt o32: limit="

  IDT_FAULTS 0x08
  LOAD_IDT
  mov dword [SCRATCH], 0
  mov dword [SCRATCH + 4], 0
  sidt [SCRATCH]
  SHOW_TABLE_REG "lidt: limit="

  ; The selector table before any LDT is loaded.
  call selector_table

  ; LLDT and SLDT.
  mov ax, 0x38
  lldt ax
  sldt bx
  PRINT "lldt 38: sldt="
  mov ax, bx
  call hex4
  call newline
  mov ax, 0x10
  TRY lldt ax
  mov ax, 0x0C
  TRY lldt ax
  mov ax, 0x50
  TRY lldt ax

  ; The LDT selectors again, now that the LDT is loaded.
  mov ax, 0x0C
  call selector_line
  mov ax, 0x17
  call selector_line
  mov ax, 0x04
  mov es, ax
  mov dword [es:0], 0x600DF00D
  PRINT "es=04 writes at "
  mov eax, [0x5000]
  call hex8
  call newline
  mov ax, 0x10
  mov es, ax
  xor ax, ax
  lldt ax
  sldt bx
  PRINT "lldt 0: sldt="
  mov ax, bx
  call hex4
  call newline

  ; LTR and STR, with the busy bit.
  mov ax, 0x68
  ltr ax
  mov ax, 0x40
  ltr ax
  str bx
  PRINT "ltr: str="
  mov ax, bx
  call hex4
  PRINT " busy 40="
  mov eax, [GDT_RAM + 0x40 + 4]
  shr eax, 9
  and eax, 1
  call hex1
  PRINT " busy 68="
  mov eax, [GDT_RAM + 0x68 + 4]
  shr eax, 9
  and eax, 1
  call hex1
  call newline
  mov ax, 0x40
  TRY ltr ax
  xor ax, ax
  TRY ltr ax
  mov ax, 0x0C
  TRY ltr ax
  mov ax, 0x10
  TRY ltr ax

  ; ARPL.
  mov ax, 0x0010
  mov bx, 0x0003
  arpl ax, bx
  call show_arpl
  arpl ax, bx
  call show_arpl
  mov word [SCRATCH], 0x0029
  mov bx, 0x0002
  arpl [SCRATCH], bx
  mov ax, [SCRATCH]
  call show_arpl

  ; Triple fault: no IDT at all, then an undefined opcode.
  mov byte [RESET_MARK], 'T'
  LINE "triple fault next"
  mov word [SCRATCH], 0
  lidt [SCRATCH]
  ud2
  LINE "not reached"
  call shutdown32

show_arpl:
  pushfd
  PRINT "arpl: "
  call hex4
  PRINT " zf="
  pop ecx
  shr ecx, 6
  and ecx, 1
  mov edx, eax
  mov eax, ecx
  call hex1
  mov eax, edx
  call newline
  ret

selector_table:
  mov esi, selectors
.next:
  mov ax, [esi]
  call selector_line
  add esi, 2
  cmp esi, selectors_end
  jb .next
  ret

; AX = selector: "sel=XXXX lar=Z:XXXXXXXX lsl=Z:XXXXXXXX verr=Z verw=Z".
selector_line:
  push esi
  mov bx, ax
  PRINT "sel="
  call hex4
  PRINT " lar="
  mov edx, 0xEEEEEEEE
  lar edx, bx
  call show_zf_edx
  PRINT " lsl="
  mov edx, 0xEEEEEEEE
  lsl edx, bx
  call show_zf_edx
  PRINT " verr="
  verr bx
  call show_zf
  PRINT " verw="
  verw bx
  call show_zf
  call newline
  pop esi
  ret

show_zf:
  pushfd
  pop eax
  shr eax, 6
  and eax, 1
  jmp hex1

show_zf_edx:
  pushfd
  call show_zf
  popfd
  PRINT ":"
  mov eax, edx
  jmp hex8

CONSOLE32
SETGATE32
FAULT_HANDLERS32

ROM_END
