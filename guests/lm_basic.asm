; System test kernel: 64-bit long mode entered as an operating system does it (PAE, EFER.LME,
; paging, far jump), RIP-relative data, faults and an interrupt with IST through the 64-bit IDT,
; SYSRET/SYSCALL and SYSEXIT/SYSENTER between ring 0 and ring 3, and the far jump back to
; compatibility mode. One report line per check on port E9h.
%include "sys_common.inc"

GDT_RAM     equ 0x1000
IDT_RAM     equ 0x3000          ; 256 16-byte gates
TSS_RAM     equ 0x2000
PML4        equ 0x20000
PDPT        equ 0x21000
PDIR        equ 0x22000
STACK0      equ 0x8F000
IST1_TOP    equ 0x7A000
SYSENTER_SP equ 0x78000
STACK3      equ 0x60000

SEL_CODE32  equ 0x08
SEL_DATA0   equ 0x10
SEL_CODE64  equ 0x18
SEL_STACK0  equ 0x20
SEL_USER32  equ 0x28
SEL_DATA3   equ 0x30
SEL_CODE3   equ 0x38
SEL_STACK3X equ 0x40
SEL_TSS     equ 0x48
SEL_GATE64  equ 0x5B

ROM_BEGIN

gdt:
  dq 0
  DESC 0, 0xFFFFF, 0xC09A          ; 08 32-bit code, ring 0
  DESC 0, 0xFFFFF, 0xC092          ; 10 data, ring 0
  DESC 0, 0xFFFFF, 0xA09A          ; 18 64-bit code, ring 0
  DESC 0, 0xFFFFF, 0xC092          ; 20 data, ring 0 (SYSCALL and SYSENTER stack)
  DESC 0, 0xFFFFF, 0xC0FA          ; 28 32-bit code, ring 3 (SYSRET base)
  DESC 0, 0xFFFFF, 0xC0F2          ; 30 data, ring 3
  DESC 0, 0xFFFFF, 0xA0FA          ; 38 64-bit code, ring 3
  DESC 0, 0xFFFFF, 0xC0F2          ; 40 data, ring 3 (SYSEXIT stack)
  DESC TSS_RAM, 0x67, 0x0089       ; 48 64-bit TSS (low half)
  dq 0                             ;    (high half: base 63..32)
  GATE SEL_CODE64, ROMADDR(gate64_handler), 0xEC00   ; 58 64-bit call gate, DPL 3
  dq 0                             ;    (high half: offset 63..32)
gdt_end:

GDT_ROM_DESC

start16:
  cli
  ENTER_PM32 SEL_CODE32

bits 32
pm_entry:
  mov ax, SEL_DATA0
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov esp, STACK0
  GDT_TO_RAM
  LINE "32-bit protected mode"

  ; Page tables: the first 4 MB identity-mapped with 2 MB pages, user accessible.
  mov edi, PML4
  mov ecx, 3 * 1024
  xor eax, eax
  rep stosd
  mov dword [PML4], PDPT | 7
  mov dword [PDPT], PDIR | 7
  mov dword [PDIR], 0x000087
  mov dword [PDIR + 8], 0x200087

  ; The 64-bit TSS: RSP0 and IST1.
  mov edi, TSS_RAM
  mov ecx, 0x68 / 4
  xor eax, eax
  rep stosd
  mov dword [TSS_RAM + 4], STACK0
  mov dword [TSS_RAM + 36], IST1_TOP

  mov eax, cr4
  or eax, 0x20                     ; PAE
  mov cr4, eax
  mov eax, PML4
  mov cr3, eax
  mov ecx, 0xC0000080
  rdmsr
  or eax, 0x101                    ; LME, SCE
  wrmsr
  mov eax, cr0
  or eax, 0x80000000
  mov cr0, eax
  mov ecx, 0xC0000080
  rdmsr
  PRINT "paging on, efer="
  call hex8
  call newline
  jmp SEL_CODE64:lm_entry

bits 64
%macro PRINT64 1
  jmp %%over
%%s: db %1, 0
%%over:
  push rsi
  lea rsi, [rel %%s]
  call puts64
  pop rsi
%endmacro
%macro LINE64 1
  PRINT64 {%1, 10}
%endmacro

puts64:
  push rax
  push rdx
  mov dx, CONSOLE
.next:
  lodsb
  test al, al
  jz .done
  out dx, al
  jmp .next
.done:
  pop rdx
  pop rax
  ret

; RAX printed as RCX hex digits.
hex64:
  push rax
  push rbx
  push rcx
  push rdx
  mov rbx, rax
  mov dx, CONSOLE
.digit:
  lea rax, [rcx * 4 - 4]
  push rcx
  mov cl, al
  mov rax, rbx
  shr rax, cl
  pop rcx
  and eax, 0xF
  lea rsi, [rel hexdigits]
  mov al, [rsi + rax]
  out dx, al
  loop .digit
  pop rdx
  pop rcx
  pop rbx
  pop rax
  ret
%macro HEX 2
  push rcx
  push rsi
  mov ecx, %2
  %ifnidni %1, rax
  mov rax, %1
  %endif
  call hex64
  pop rsi
  pop rcx
%endmacro

nl64:
  push rax
  push rdx
  mov dx, CONSOLE
  mov al, 10
  out dx, al
  pop rdx
  pop rax
  ret

; 64-bit IDT gate: RCX vector, RAX handler, BX attributes, DL IST.
set_gate64:
  push rdi
  mov rdi, rcx
  shl rdi, 4
  add rdi, IDT_RAM
  mov [rdi], ax
  mov word [rdi + 2], SEL_CODE64
  mov byte [rdi + 4], dl
  mov byte [rdi + 5], bh
  shr rax, 16
  mov [rdi + 6], ax
  shr rax, 16
  mov [rdi + 8], eax
  mov dword [rdi + 12], 0
  pop rdi
  ret

%macro TRY64 1+
  lea rax, [rel %%insn]
  mov [FAULT_EIP], rax
  lea rax, [rel %%resume]
  mov [RESUME_EIP + 4], rax
%%insn:
  %1
  LINE64 "no fault"
%%resume:
%endmacro

lm_entry:
  mov ax, SEL_DATA0
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov rsp, STACK0
  PRINT64 "64-bit mode cs="
  mov ax, cs
  HEX rax, 4
  call nl64

  ; RIP-relative addressing.
  lea rax, [rel rip_data]
  mov rbx, ROMADDR(rip_data)
  cmp rax, rbx
  jne .rip_bad
  PRINT64 "rip-relative lea ok, value="
  mov rax, [rel rip_data]
  HEX rax, 16
  call nl64
  jmp .rip_done
.rip_bad:
  LINE64 "rip-relative lea wrong"
.rip_done:

  ; 64-bit IDT: #GP and #PF reporters, INT 40h with IST 1, INT 41h DPL 3.
  mov rdi, IDT_RAM
  mov ecx, 512
  xor eax, eax
  rep stosq
  mov ecx, 13
  lea rax, [rel fault64_gp]
  mov bx, 0x8E00
  xor edx, edx
  call set_gate64
  mov ecx, 14
  lea rax, [rel fault64_pf]
  call set_gate64
  mov ecx, 0x40
  lea rax, [rel int40_handler]
  mov dl, 1
  call set_gate64
  mov ecx, 0x41
  lea rax, [rel int41_handler]
  mov bx, 0xEE00
  xor edx, edx
  call set_gate64
  mov word [SCRATCH], 0xFFF
  mov qword [SCRATCH + 2], IDT_RAM
  lidt [SCRATCH]
  mov dword [GDT_RAM + SEL_TSS + 4], 0x00008900 | ((TSS_RAM >> 16) & 0xFF)
  mov ax, SEL_TSS
  ltr ax

  mov rbx, rsp
  int 0x40
  PRINT64 "after int 40h rsp="
  mov rax, rsp
  HEX rax, 16
  call nl64
  mov rcx, 0x0000800000000000
  TRY64 mov rax, [rcx]
  TRY64 mov rax, [0x400000]

  ; SYSRET into 64-bit ring 3 and SYSCALL back.
  mov ecx, 0xC0000081                ; STAR
  mov edx, (SEL_USER32 << 16) | SEL_CODE64
  xor eax, eax
  wrmsr
  mov ecx, 0xC0000082                ; LSTAR
  lea rax, [rel syscall_entry]
  mov rdx, rax
  shr rdx, 32
  wrmsr
  mov ecx, 0xC0000084                ; FMASK: IF, TF
  mov eax, 0x300
  xor edx, edx
  wrmsr
  pushfq
  or qword [rsp], 0x3000             ; IOPL 3 so ring 3 can report
  popfq
  pushfq
  pop r11
  lea rcx, [rel ring3_sysret]
  mov rsp, STACK3
  o64 sysret

ring3_sysret:
  PRINT64 "ring 3 after sysret cs="
  mov ax, cs
  HEX rax, 4
  PRINT64 " ss="
  mov ax, ss
  HEX rax, 4
  call nl64
  lea rbx, [rel after_syscall]
  syscall
after_syscall:
  LINE64 "not reached"

syscall_entry:
  PRINT64 "syscall cpl="
  mov ax, cs
  and eax, 3
  HEX rax, 1
  PRINT64 " ss="
  mov ax, ss
  HEX rax, 4
  PRINT64 " rcx="
  cmp rcx, rbx
  jne .rcx_bad
  PRINT64 "ok"
  jmp .rcx_done
.rcx_bad:
  HEX rcx, 16
.rcx_done:
  PRINT64 " r11.iopl="
  mov rax, r11
  shr rax, 12
  and eax, 3
  HEX rax, 1
  call nl64
  mov rsp, STACK0

  ; SYSEXIT into 64-bit ring 3 and SYSENTER back.
  mov ecx, 0x174
  mov eax, SEL_CODE64
  xor edx, edx
  wrmsr
  mov ecx, 0x175
  mov eax, SYSENTER_SP
  wrmsr
  mov ecx, 0x176
  lea rax, [rel sysenter_entry]
  mov rdx, rax
  shr rdx, 32
  wrmsr
  lea rdx, [rel ring3_sysexit]
  mov rcx, STACK3
  o64 sysexit

ring3_sysexit:
  PRINT64 "ring 3 after sysexit cs="
  mov ax, cs
  HEX rax, 4
  PRINT64 " ss="
  mov ax, ss
  HEX rax, 4
  PRINT64 " rsp="
  mov rax, rsp
  HEX rax, 8
  call nl64
  sysenter

sysenter_entry:
  PRINT64 "sysenter cpl="
  mov ax, cs
  and eax, 3
  HEX rax, 1
  PRINT64 " ss="
  mov ax, ss
  HEX rax, 4
  PRINT64 " rsp="
  mov rax, rsp
  HEX rax, 8
  call nl64

  mov ax, SEL_DATA0
  mov ss, ax
  mov rsp, STACK0

  ; FS and GS bases, SWAPGS.
  mov rax, cr4
  or eax, 0x10000                    ; FSGSBASE
  mov cr4, rax
  mov rax, 0x0000123456789000
  wrfsbase rax
  rdfsbase rbx
  PRINT64 "fs base="
  HEX rbx, 16
  mov ecx, 0xC0000102                ; KernelGSbase
  mov eax, 0x5000
  xor edx, edx
  wrmsr
  xor eax, eax
  wrgsbase rax
  swapgs
  rdgsbase rbx
  PRINT64 " gs base after swapgs="
  HEX rbx, 8
  swapgs
  rdgsbase rbx
  PRINT64 " and again="
  HEX rbx, 8
  call nl64
  mov rcx, 0x0000800000000000
  TRY64 wrgsbase rcx

  ; CR8 is the task priority; values above 15 are refused.
  mov eax, 5
  mov cr8, rax
  mov rbx, cr8
  PRINT64 "cr8="
  HEX rbx, 16
  call nl64
  xor eax, eax
  mov cr8, rax
  mov ecx, 16
  TRY64 mov cr8, rcx

  ; SYSRET with a 32-bit operand into compatibility mode at ring 3, SYSCALL back through CSTAR.
  mov ecx, 0xC0000083                ; CSTAR
  lea rax, [rel cstar_entry]
  mov rdx, rax
  shr rdx, 32
  wrmsr
  pushfq
  pop r11
  mov ecx, ROMADDR(ring3_compat)
  mov rsp, STACK3
  sysret

cstar_entry:
  PRINT64 "syscall from compatibility mode cpl="
  mov ax, cs
  and eax, 3
  HEX rax, 1
  PRINT64 " cs="
  mov ax, cs
  HEX rax, 4
  PRINT64 " rcx="
  mov rax, rcx
  HEX rax, 8
  call nl64
  mov ax, SEL_DATA0
  mov ss, ax
  mov rsp, STACK0

  ; IRETQ to ring 3, a 64-bit call gate back to ring 0 and RETFQ, INT 41h from ring 3.
  push qword SEL_DATA3 | 3
  push qword STACK3
  pushfq
  push qword SEL_CODE3 | 3
  lea rax, [rel ring3_iretq]
  push rax
  iretq

ring3_iretq:
  PRINT64 "ring 3 after iretq cs="
  mov ax, cs
  HEX rax, 4
  PRINT64 " ss="
  mov ax, ss
  HEX rax, 4
  call nl64
  o64 call far [rel gate64_ptr]
  PRINT64 "ring 3 after retfq rsp="
  mov rax, rsp
  HEX rax, 8
  call nl64
  int 0x41

gate64_handler:
  PRINT64 "call gate 64 cpl="
  mov ax, cs
  and eax, 3
  HEX rax, 1
  PRINT64 " rsp="
  mov rax, rsp
  HEX rax, 8
  PRINT64 " ss="
  mov ax, ss
  HEX rax, 4
  PRINT64 " caller ss="
  mov rax, [rsp + 24]
  HEX rax, 4
  call nl64
  o64 retf

int41_handler:
  PRINT64 "int 41h from cs="
  mov rax, [rsp + 8]
  HEX rax, 4
  PRINT64 " rsp="
  mov rax, rsp
  HEX rax, 8
  PRINT64 " saved ss="
  mov rax, [rsp + 32]
  HEX rax, 4
  call nl64
  mov ax, SEL_DATA0
  mov ss, ax
  mov rsp, STACK0

  ; Back to compatibility mode through a far jump with a 32-bit offset.
  jmp far dword [rel compat_ptr]

int40_handler:
  PRINT64 "int 40h ist rsp="
  mov rax, rsp
  HEX rax, 16
  PRINT64 " saved rsp ok="
  cmp [rsp + 24], rbx
  sete al
  movzx eax, al
  HEX rax, 1
  PRINT64 " cs="
  mov rax, [rsp + 8]
  HEX rax, 4
  call nl64
  iretq

fault64_gp:
  PRINT64 "#0d err="
  mov rax, [rsp]
  HEX rax, 4
  jmp fault64_common
fault64_pf:
  PRINT64 "#0e err="
  mov rax, [rsp]
  HEX rax, 4
  PRINT64 " cr2="
  mov rax, cr2
  HEX rax, 16
fault64_common:
  mov rax, [rsp + 8]
  cmp rax, [FAULT_EIP]
  jne .bad
  PRINT64 " rip=ok"
  jmp .done
.bad:
  PRINT64 " rip=bad"
.done:
  call nl64
  mov rax, [RESUME_EIP + 4]
  mov [rsp + 8], rax
  add rsp, 8
  iretq

rip_data: dq 0x0123456789abcdef
compat_ptr:
  dd ROMADDR(compat_entry)
  dw SEL_CODE32
gate64_ptr:
  dq 0
  dw SEL_GATE64

bits 32
ring3_compat:
  PRINT "ring 3 compatibility mode after sysret cs="
  mov ax, cs
  call hex4
  PRINT " ss="
  mov ax, ss
  call hex4
  PRINT " next="
  mov eax, .after
  call hex8
  call newline
  syscall
.after:

compat_entry:
  mov ax, SEL_DATA0
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov esp, STACK0
  PRINT "compatibility mode cs="
  mov ax, cs
  call hex4
  PRINT " efer="
  mov ecx, 0xC0000080
  rdmsr
  call hex8
  call newline
  call shutdown32

CONSOLE32

ROM_END
