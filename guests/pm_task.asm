; System test kernel: hardware task switches by CALL (nested, back link and NT), IRET from the
; nested task, JMP (no nesting, busy bits moved), an interrupt through a task gate, a switch into
; a 16-bit TSS, and the busy, limit and back-link rules. One report line per check on port E9h.
%include "sys_common.inc"

GDT_RAM     equ 0x1000
IDT_RAM     equ 0x2000
TSS_BASE    equ 0x3000      ; TSS of selector s at TSS_BASE + (s - 18h) / 8 * 100h

SEL_CODE0   equ 0x08
SEL_DATA0   equ 0x10
SEL_MAIN    equ 0x18
SEL_A       equ 0x20
SEL_B       equ 0x28
SEL_C       equ 0x30
SEL_D16     equ 0x38
SEL_SHORT   equ 0x40
SEL_GATE_B  equ 0x48
SEL_D16_CODE equ 0x50
SEL_E       equ 0x58
SEL_F       equ 0x60
SEL_NP_DATA equ 0x68

%define TSS(s) (TSS_BASE + ((s) - 0x18) / 8 * 0x100)

ROM_BEGIN

gdt:
  dq 0
  DESC 0, 0xFFFFF, 0xC09A              ; 08 code
  DESC 0, 0xFFFFF, 0xC092              ; 10 data and stack
  DESC TSS(SEL_MAIN), 0x67, 0x0089     ; 18 main task
  DESC TSS(SEL_A), 0x67, 0x0089        ; 20 task A (called)
  DESC TSS(SEL_B), 0x67, 0x0089        ; 28 task B (jumped to)
  DESC TSS(SEL_C), 0x67, 0x0089        ; 30 task C (interrupt task)
  DESC TSS(SEL_D16), 0x2B, 0x0081      ; 38 task D, 16-bit TSS
  DESC TSS(SEL_SHORT), 0x66, 0x0089    ; 40 32-bit TSS with limit 102
  GATE SEL_B, 0, 0x8500                ; 48 task gate to B
  DESC 0xF0000, 0xFFFF, 0x409A         ; 50 code at the ROM base, for the 16-bit TSS's IP
  DESC TSS(SEL_E), 0x67, 0x0089        ; 58 task E, T bit set
  DESC TSS(SEL_F), 0x67, 0x0089        ; 60 task F, stack segment not present
  DESC 0, 0xFFFFF, 0xC012              ; 68 data, not present
gdt_end:

GDT_ROM_DESC

start16:
  cli
  ENTER_PM32 SEL_CODE0

bits 32
pm_entry:
  mov ax, SEL_DATA0
  mov ds, ax
  mov es, ax
  mov fs, ax
  mov gs, ax
  mov ss, ax
  mov esp, 0x8F000
  GDT_TO_RAM

  IDT_FAULTS SEL_CODE0
  mov ecx, 12                          ; #SS: reported by the task that raised it
  mov eax, ss_fault_in_task
  mov bx, 0x8E00
  call set_gate
  mov edi, IDT_RAM + 0x40 * 8          ; INT 40h: task gate to C
  mov word [edi + 2], SEL_C
  mov word [edi + 4], 0x8500
  LOAD_IDT

  ; The task state segments.
  mov edi, TSS(SEL_MAIN)
  xor eax, eax
  mov ebx, 0
  call init_tss32
  mov edi, TSS(SEL_A)
  mov eax, task_a
  mov ebx, 0x80000
  call init_tss32
  mov dword [edi + 0x2C], 0xAAAA0001   ; ECX of task A
  mov edi, TSS(SEL_B)
  mov eax, task_b
  mov ebx, 0x81000
  call init_tss32
  mov edi, TSS(SEL_C)
  mov eax, task_c
  mov ebx, 0x82000
  call init_tss32
  mov edi, TSS(SEL_SHORT)
  mov eax, task_b
  mov ebx, 0x83000
  call init_tss32
  ; 16-bit TSS: IP, FLAGS, AX..DI, ES, CS, SS, DS, LDT.
  mov edi, TSS(SEL_D16)
  xor eax, eax
  mov ecx, 0x2C / 4
  rep stosd
  mov edi, TSS(SEL_D16)
  mov word [edi + 0x0E], task_d - $$
  mov word [edi + 0x10], 2
  mov word [edi + 0x12], 0x1234
  mov word [edi + 0x1A], 0x4000
  mov word [edi + 0x22], SEL_DATA0
  mov word [edi + 0x24], SEL_D16_CODE
  mov word [edi + 0x26], SEL_DATA0
  mov word [edi + 0x28], SEL_DATA0

  mov edi, TSS(SEL_E)
  mov eax, task_e
  mov ebx, 0x84000
  call init_tss32
  mov word [edi + 0x64], 1             ; T: debug trap on entry

  mov edi, TSS(SEL_F)
  mov eax, task_f
  mov ebx, 0x85000
  call init_tss32
  mov dword [edi + 0x50], SEL_NP_DATA  ; SS
  mov dword [edi + 4], 0x86000         ; ESP0
  mov dword [edi + 8], SEL_DATA0       ; SS0

  mov ax, SEL_MAIN
  ltr ax
  LINE "main task loaded"

  ; CALL to a TSS: task A runs nested and returns by IRET.
  mov ebx, 0x12345678
  call SEL_A:0
  PRINT "main after iret:"
  call show_task
  PRINT " A busy="
  mov eax, SEL_A
  call show_busy
  PRINT " A saved nt="
  mov eax, [TSS(SEL_A) + 0x24]
  shr eax, 14
  and eax, 1
  call hex1
  PRINT " ebx="
  mov eax, ebx
  call hex8
  call newline

  ; CALL to the busy main TSS.
  TRY call SEL_MAIN:0

  ; JMP to a TSS: task B, which jumps back.
  jmp SEL_B:0
  PRINT "main after jmp:"
  call show_task
  PRINT " B busy="
  mov eax, SEL_B
  call show_busy
  call newline

  ; JMP through a task gate: task B again, resumed after its JMP.
  jmp SEL_GATE_B:0
  LINE "main after jmp through task gate"

  ; An interrupt through a task gate: task C, which returns by IRET.
  int 0x40
  PRINT "main after int 40h:"
  call show_task
  PRINT " C busy="
  mov eax, SEL_C
  call show_busy
  call newline

  ; A 16-bit TSS.
  jmp SEL_D16:0
  LINE "main after 16-bit task"

  ; A TSS with the T bit: #DB before the first instruction of the new task.
  mov dword [FAULT_EIP], task_e
  mov dword [RESUME_EIP], task_e
  jmp SEL_E:0
  LINE "main after task E"

  ; A task whose stack segment is not present: #SS after the commit point, delivered as from
  ; privilege 3 on the new task's ring-0 stack.
  jmp SEL_F:0
  LINE "main after task F"

  ; A 32-bit TSS whose limit is 102.
  TRY jmp SEL_SHORT:0

  ; IRET with NT set whose back link names an available (not busy) TSS.
  mov word [TSS(SEL_MAIN)], SEL_B
  pushfd
  or dword [esp], 0x4000
  popfd
  TRY iretd
  pushfd
  and dword [esp], ~0x4000
  popfd
  call shutdown32

; EDI = TSS, EAX = EIP, EBX = ESP: a flat ring-0 task with interrupts off.
init_tss32:
  push edi
  push eax
  push ecx
  xor eax, eax
  mov ecx, 0x68 / 4
  rep stosd
  pop ecx
  pop eax
  pop edi
  mov [edi + 0x20], eax
  mov dword [edi + 0x24], 2
  mov [edi + 0x38], ebx
  mov dword [edi + 0x48], SEL_DATA0
  mov dword [edi + 0x4C], SEL_CODE0
  mov dword [edi + 0x50], SEL_DATA0
  mov dword [edi + 0x54], SEL_DATA0
  mov dword [edi + 0x58], SEL_DATA0
  mov dword [edi + 0x5C], SEL_DATA0
  mov word [edi + 0x66], 0x68
  ret

; Prints " tr=XXXX nt=N link=XXXX" of the running task.
show_task:
  push eax
  push ebx
  PRINT " tr="
  str ax
  movzx ebx, ax
  call hex4
  PRINT " nt="
  pushfd
  pop eax
  shr eax, 14
  and eax, 1
  call hex1
  PRINT " link="
  sub ebx, 0x18
  shl ebx, 5
  movzx eax, word [TSS_BASE + ebx]
  call hex4
  pop ebx
  pop eax
  ret

; EAX = TSS selector: prints its busy bit in the GDT.
show_busy:
  mov eax, [GDT_RAM + eax + 4]
  shr eax, 9
  and eax, 1
  jmp hex1

task_a:
  PRINT "task A:"
  call show_task
  PRINT " main busy="
  mov eax, SEL_MAIN
  call show_busy
  PRINT " ecx="
  mov eax, ecx
  call hex8
  call newline
  iretd
  jmp task_a

task_b:
  PRINT "task B:"
  call show_task
  PRINT " main busy="
  mov eax, SEL_MAIN
  call show_busy
  PRINT " B busy="
  mov eax, SEL_B
  call show_busy
  call newline
  jmp SEL_MAIN:0
  LINE "task B resumed"
  jmp SEL_MAIN:0

task_c:
  PRINT "task C:"
  call show_task
  PRINT " if="
  pushfd
  pop eax
  shr eax, 9
  and eax, 1
  call hex1
  call newline
  iretd
  jmp task_c

task_e:
  PRINT "task E:"
  call show_task
  PRINT " dr6.bt="
  mov eax, dr6
  shr eax, 15
  and eax, 1
  call hex1
  call newline
  jmp SEL_MAIN:0

task_f:
  LINE "task F ran"
  jmp SEL_MAIN:0

ss_fault_in_task:
  mov ax, SEL_DATA0                    ; the new task's data segments are not loaded yet
  mov ds, ax
  mov es, ax
  PRINT "#0c err="
  mov eax, [esp]
  call hex4
  PRINT " in"
  call show_task
  PRINT " eip="
  mov eax, [esp + 4]
  cmp eax, task_f
  sete al
  movzx eax, al
  call hex1
  PRINT " cs="
  mov eax, [esp + 8]
  call hex4
  PRINT " pushed ss="
  mov eax, [esp + 20]
  call hex4
  PRINT " esp="
  mov eax, esp
  call hex8
  call newline
  jmp SEL_MAIN:0

; Runs from the 16-bit TSS, in a code segment based at the ROM.
task_d:
  mov ebp, esp                         ; a 16-bit TSS leaves the upper halves all ones
  mov esp, 0x84000
  PRINT "task D:"
  call show_task
  PRINT " eax="
  call hex8
  PRINT " esp="
  mov eax, ebp
  call hex8
  PRINT " fs="
  mov ax, fs
  call hex4
  call newline
  jmp SEL_MAIN:0

CONSOLE32
SETGATE32
FAULT_HANDLERS32

ROM_END
