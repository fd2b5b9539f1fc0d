; System test kernel: control and debug register moves in protected mode (CR0 checks, LMSW,
; CLTS, CR4 reserved bits, DR6/DR7 write masks, DR7.GD), the test-register moves, the time-stamp
; and performance counters, and the fast system calls refused by their MSRs. One line per check.
%include "sys_common.inc"

GDT_RAM     equ 0x1000
IDT_RAM     equ 0x2000

ROM_BEGIN

gdt:
  dq 0
  DESC 0, 0xFFFFF, 0xC09A          ; 08 code, ring 0 (SYSENTER CS)
  DESC 0, 0xFFFFF, 0xC092          ; 10 data, ring 0 (SYSENTER SS)
  DESC 0, 0xFFFFF, 0xC0FA          ; 18 code, ring 3 (SYSEXIT CS)
  DESC 0, 0xFFFFF, 0xC0F2          ; 20 data, ring 3 (SYSEXIT SS)
gdt_end:

GDT_ROM_DESC

start16:
  cli
  ENTER_PM32 0x08

bits 32
pm_entry:
  mov ax, 0x10
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov esp, 0x8F000
  IDT_FAULTS 0x08
  LOAD_IDT

  PRINT "cr0="
  mov eax, cr0
  call hex8
  call newline

  ; CR0 checks: PG without PE, NW without CD, bits above the writable mask.
  mov eax, 0x80000010
  TRY mov cr0, eax
  mov eax, cr0
  and eax, ~0x40000000
  TRY mov cr0, eax
  mov eax, cr0
  or eax, 0x00000F00
  mov cr0, eax
  PRINT "cr0 with reserved bits written="
  mov eax, cr0
  call hex8
  call newline

  ; LMSW cannot clear PE; CLTS clears TS.
  xor eax, eax
  lmsw ax
  smsw ax
  PRINT "after lmsw 0: msw="
  call hex4
  call newline
  mov eax, cr0
  or eax, 8
  mov cr0, eax
  clts
  PRINT "after clts: cr0="
  mov eax, cr0
  call hex8
  call newline

  ; CR4: VMXE is refused; PSE is accepted.
  mov eax, 0x2000
  TRY mov cr4, eax
  mov eax, 0x10
  mov cr4, eax
  PRINT "cr4="
  mov eax, cr4
  call hex8
  call newline

  ; Debug registers.
  mov eax, 0x12345678
  mov dr0, eax
  mov eax, dr0
  PRINT "dr0="
  call hex8
  mov eax, 0xFFFFFFFF
  mov dr6, eax
  mov eax, dr6
  PRINT " dr6="
  call hex8
  mov eax, 0x00010001
  mov dr7, eax
  mov eax, dr7
  PRINT " dr7="
  call hex8
  mov eax, 0x00040001
  mov dr7, eax
  mov eax, dr7
  PRINT " dr7="
  call hex8
  mov eax, 0xFFFFDFFF
  mov dr7, eax
  mov eax, dr5
  PRINT " dr5(=dr7)="
  call hex8
  call newline
  xor eax, eax
  mov dr6, eax
  mov dr7, eax
  mov eax, 0x2000
  mov dr7, eax
  TRY mov eax, dr0
  mov eax, dr6
  PRINT "after the GD trap: dr6="
  call hex8
  mov eax, dr7
  PRINT " dr7="
  call hex8
  call newline
  mov eax, 0x8
  mov cr4, eax
  TRY mov eax, dr4

  ; Test registers are gone.
  TRY db 0x0F, 0x24, 0xC0
  TRY db 0x0F, 0x26, 0xC0

  ; Time-stamp counter advances with the emulated time; performance counters read 0.
  rdtsc
  mov ebx, eax
  mov ecx, 100
.spin:
  loop .spin
  rdtsc
  sub eax, ebx
  PRINT "rdtsc advanced by at least 100: "
  cmp eax, 100
  setae al
  movzx eax, al
  call hex1
  call newline
  xor ecx, ecx
  mov eax, 0x11111111
  mov edx, 0x22222222
  rdpmc
  PRINT "rdpmc 0: "
  call hex8
  mov eax, edx
  call hex8
  call newline
  mov ecx, 18
  TRY rdpmc

  ; SYSENTER with a null SYSENTER_CS; SYSCALL without EFER.SCE; MONITOR not configured.
  mov ecx, 0x174
  mov eax, 3
  xor edx, edx
  wrmsr
  TRY sysenter
  TRY syscall
  TRY sysexit
  wbinvd
  invd
  LINE "wbinvd and invd ran"

  ; SYSEXIT to ring 3 and SYSENTER back, with the flat segments of SYSENTER_CS.
  mov ecx, 0x174
  mov eax, 0x08
  xor edx, edx
  wrmsr
  mov ecx, 0x175
  mov eax, 0x8E000
  wrmsr
  mov ecx, 0x176
  mov eax, sysenter_target
  wrmsr
  pushfd
  or dword [esp], 0x3000
  popfd
  mov edx, ring3_sysexit
  mov ecx, 0x70000
  sysexit

ring3_sysexit:
  PRINT "ring 3 after sysexit cs="
  mov ax, cs
  call hex4
  PRINT " ss="
  mov ax, ss
  call hex4
  PRINT " esp="
  mov eax, esp
  call hex8
  call newline
  sysenter

sysenter_target:
  PRINT "sysenter cs="
  mov ax, cs
  call hex4
  PRINT " ss="
  mov ax, ss
  call hex4
  PRINT " esp="
  mov eax, esp
  call hex8
  PRINT " if="
  pushfd
  pop eax
  shr eax, 9
  and eax, 1
  call hex1
  call newline
  call shutdown32

CONSOLE32
SETGATE32
FAULT_HANDLERS32

ROM_END
