; Local APIC test kernel: a 64 KB system ROM that starts at F000:FFF0, switches to "unreal" real
; mode (data segments with a 4 GB limit) to reach the APIC page at FEE00000h, software-enables
; the local APIC and then
;   - takes five periodic timer interrupts (divide by 16, count 100) and stamps each with RDTSC,
;   - takes one one-shot timer interrupt (divide by 1, count 500) and reads the current count,
;   - sends itself a fixed IPI and reads ISR and PPR inside the handler and ISR after the EOI,
;   - shows that a task priority of 60h holds back vector 50h until the priority is lowered.
; Results are stored in RAM from 0500h (see the R_ labels); the byte FFh at port 8900h ends the
; run.
bits 16

APIC        equ 0xFEE00000
A_ID        equ APIC + 0x020
A_VER       equ APIC + 0x030
A_TPR       equ APIC + 0x080
A_PPR       equ APIC + 0x0A0
A_EOI       equ APIC + 0x0B0
A_SVR       equ APIC + 0x0F0
A_ISR2      equ APIC + 0x120        ; in-service bits of vectors 40h-5Fh
A_IRR2      equ APIC + 0x220        ; request bits of vectors 40h-5Fh
A_ICR_LO    equ APIC + 0x300
A_LVT_TIMER equ APIC + 0x320
A_TIMER_ICR equ APIC + 0x380
A_TIMER_CCR equ APIC + 0x390
A_TIMER_DCR equ APIC + 0x3E0

R_VERSION   equ 0x500
R_SVR       equ 0x504
R_PCOUNT    equ 0x508
R_PTICKS    equ 0x510               ; 8 dwords
R_OS_START  equ 0x540
R_OS_TSC    equ 0x544
R_OS_COUNT  equ 0x548
R_OS_CURR   equ 0x54C
R_IPI_ISR   equ 0x550
R_IPI_PPR   equ 0x554
R_IPI_AFTER equ 0x558
R_IPI_COUNT equ 0x55C
R_TPR_IRR   equ 0x560
R_TPR_PPR   equ 0x564
R_TPR_HELD  equ 0x568
R_TPR_AFTER equ 0x56C
R_DONE      equ 0x570

%macro apic_write 2
  mov dword [dword %1], %2
%endmacro
%macro apic_read 1
  mov eax, [dword %1]
%endmacro

section rom start=0 vstart=0
start:
  cli
  xor ax, ax
  mov ss, ax
  mov sp, 0x7000
  ; Unreal mode: load DS and ES with a flat 4 GB data descriptor in protected mode, then return
  ; to real mode; the caches keep base 0 and the 4 GB limit.
  lgdt [cs:gdt_desc]
  mov eax, cr0
  or al, 1
  mov cr0, eax
  mov bx, 8
  mov ds, bx
  mov es, bx
  and al, 0xFE
  mov cr0, eax

  ; Clear the result block.
  mov di, R_VERSION
  mov cx, 0x80
  xor ax, ax
  cld
  rep stosb

  ; Interrupt vectors (segment F000h).
  mov word [0x40 * 4], isr_periodic
  mov word [0x40 * 4 + 2], 0xF000
  mov word [0x41 * 4], isr_oneshot
  mov word [0x41 * 4 + 2], 0xF000
  mov word [0x50 * 4], isr_ipi
  mov word [0x50 * 4 + 2], 0xF000
  mov word [0xFF * 4], isr_spurious
  mov word [0xFF * 4 + 2], 0xF000

  ; Software enable, spurious vector FFh.
  apic_write A_SVR, 0x1FF
  apic_read A_VER
  mov [R_VERSION], eax
  apic_read A_SVR
  mov [R_SVR], eax

  ; Periodic timer: vector 40h, divide by 16, count 100 = 1600 ticks per interrupt. The
  ; handler stops the timer after five interrupts.
  apic_write A_TIMER_DCR, 0x3
  apic_write A_LVT_TIMER, 0x20040
  apic_write A_TIMER_ICR, 100
  sti
wait_periodic:
  cmp word [R_PCOUNT], 5
  jb wait_periodic
  cli

  ; One-shot timer: vector 41h, divide by 1, count 500.
  apic_write A_TIMER_DCR, 0xB
  apic_write A_LVT_TIMER, 0x41
  rdtsc
  mov [R_OS_START], eax
  apic_write A_TIMER_ICR, 500
  sti
  mov ecx, 3000                       ; wait well past the expiry
wait_oneshot:
  dec ecx
  jnz wait_oneshot
  cli
  apic_read A_TIMER_CCR
  mov [R_OS_CURR], eax

  ; Self IPI, fixed, edge, vector 50h.
  sti
  apic_write A_ICR_LO, 0x00040050
  nop
  nop
  cli

  ; Task priority 60h holds back vector 50h (class 5).
  apic_write A_TPR, 0x60
  apic_write A_ICR_LO, 0x00040050
  sti
  nop
  nop
  nop
  mov ax, [R_IPI_COUNT]
  mov [R_TPR_HELD], ax
  apic_read A_IRR2
  mov [R_TPR_IRR], eax
  apic_read A_PPR
  mov [R_TPR_PPR], eax
  apic_write A_TPR, 0                 ; lowering the priority delivers it at once
  nop
  mov ax, [R_IPI_COUNT]
  mov [R_TPR_AFTER], ax
  cli

  mov word [R_DONE], 0x600D
  mov dx, 0x8900
  mov al, 0xFF
  out dx, al
  jmp $

isr_periodic:
  push eax
  push edx
  push bx
  rdtsc
  mov bx, [R_PCOUNT]
  shl bx, 2
  mov [bx + R_PTICKS], eax
  inc word [R_PCOUNT]
  cmp word [R_PCOUNT], 5
  jb .eoi
  apic_write A_TIMER_ICR, 0           ; a count of 0 stops the timer
.eoi:
  apic_write A_EOI, 0
  pop bx
  pop edx
  pop eax
  iret

isr_oneshot:
  push eax
  push edx
  rdtsc
  mov [R_OS_TSC], eax
  inc word [R_OS_COUNT]
  apic_write A_EOI, 0
  pop edx
  pop eax
  iret

isr_ipi:
  push eax
  apic_read A_ISR2
  mov [R_IPI_ISR], eax
  apic_read A_PPR
  mov [R_IPI_PPR], eax
  apic_write A_EOI, 0
  apic_read A_ISR2
  mov [R_IPI_AFTER], eax
  inc word [R_IPI_COUNT]
  pop eax
  iret

isr_spurious:
  iret

align 8
gdt:
  dq 0
  dq 0x00CF92000000FFFF               ; flat data: base 0, limit 4 GB, writable
gdt_desc:
  dw gdt_desc - gdt - 1
  dd 0xF0000 + gdt

section reset start=0xFFF0 vstart=0xFFF0
  jmp start
  times 16 - ($ - $$) db 0
