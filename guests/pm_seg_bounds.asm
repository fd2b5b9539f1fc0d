; System test kernel: data accesses against segments reloaded after flat ones were in use, so the
; accessors' cached segment state of the flat segment is warm when the new one comes in. A limit
; at the last byte of an access, one byte past it, a read-only segment that refuses writes and
; read-modify-writes, and an expand-down segment whose valid offsets lie above its limit; each
; through DS (the default segment) and through an ES override. One line per check.
%include "sys_common.inc"

GDT_RAM     equ 0x1000
IDT_RAM     equ 0x2000
STACK_TOP   equ 0x8F000

FLAT        equ 0x10
LIMITED     equ 0x18        ; read/write, byte granular, limit FFFFFh (the ROM's last byte)
READ_ONLY   equ 0x20
EXPAND_DOWN equ 0x28        ; read/write expand-down, B set, limit 3FFh: offsets 400h and up

ROM_BEGIN

gdt:
  dq 0
  DESC 0, 0xFFFFF, 0xC09A          ; 08 code, ring 0
  DESC 0, 0xFFFFF, 0xC092          ; 10 data
  DESC 0, 0xFFFFF, 0x4092          ; 18 data, limit FFFFFh
  DESC 0, 0xFFFFF, 0xC090          ; 20 read-only data
  DESC 0, 0x003FF, 0x4096          ; 28 expand-down data
gdt_end:

GDT_ROM_DESC

start16:
  cli
  ENTER_PM32 0x08

bits 32
pm_entry:
  mov ax, FLAT
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov esp, STACK_TOP
  GDT_TO_RAM
  IDT_FAULTS 0x08
  LOAD_IDT

  ; One check: the report text, the selector for DS and ES, EBX, then the instruction. The flat
  ; segments are used first (the fault handler reads its variables through DS, which every
  ; selector here allows), then the instruction runs with the new selector in both registers.
%macro CHECK 4+
  LINE %1
  mov eax, [ebx]
  mov [SCRATCH], eax
  mov eax, [es:SCRATCH]
  mov dword [FAULT_EIP], %%insn
  mov dword [RESUME_EIP], %%resume
  mov ebx, %3
  mov ax, %2
  mov ds, ax
  mov es, ax
%%insn:
  %4
  LINE "no fault"
%%resume:
  mov ax, FLAT
  mov ds, ax
  mov es, ax
  mov ebx, SCRATCH
%endmacro

  mov ebx, SCRATCH
  CHECK "ds dword at the last byte", LIMITED, 0xFFFFC, mov eax, [ebx]
  CHECK "ds dword one byte past", LIMITED, 0xFFFFD, mov eax, [ebx]
  CHECK "ds byte at the limit", LIMITED, 0xFFFFF, mov al, [ebx]
  CHECK "ds word at the limit", LIMITED, 0xFFFFF, mov ax, [ebx]
  CHECK "ds store one byte past", LIMITED, 0xFFFFD, mov [ebx], eax
  CHECK "es dword at the last byte", LIMITED, 0xFFFFC, mov eax, [es:ebx]
  CHECK "es dword one byte past", LIMITED, 0xFFFFD, mov eax, [es:ebx]
  CHECK "es add one byte past", LIMITED, 0xFFFFF, add [es:ebx], ax
  CHECK "ds read-only load", READ_ONLY, SCRATCH, mov eax, [ebx]
  CHECK "ds read-only store", READ_ONLY, SCRATCH, mov [ebx], eax
  CHECK "ds read-only inc", READ_ONLY, SCRATCH, inc dword [ebx]
  CHECK "es read-only store", READ_ONLY, SCRATCH, mov [es:ebx], eax
  CHECK "ds expand-down below", EXPAND_DOWN, 0x3FC, mov eax, [ebx]
  CHECK "ds expand-down across", EXPAND_DOWN, 0x3FE, mov eax, [ebx]
  CHECK "ds expand-down above", EXPAND_DOWN, 0x400, mov eax, [ebx]
  CHECK "es expand-down store below", EXPAND_DOWN, 0x3FF, mov [es:ebx], al
  call shutdown32

CONSOLE32
SETGATE32
FAULT_HANDLERS32

ROM_END
