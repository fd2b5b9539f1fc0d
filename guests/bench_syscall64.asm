; Benchmark guest: a 64 KB system ROM whose 64-bit user code makes system calls in a loop, each
; one entering a kernel that switches page tables as a kernel isolated from its user space does:
; a CR3 write into the kernel's tables on entry and one back into the user's on the way out.
; BX at the reset vector selects the CR3 values: 0 plain (every write drops the TLB entries that
; are not global), 1 with CR4.PCIDE, the kernel and the user in PCIDs of their own and bit 63 of
; each write set (the entries are kept), 2 the same PCIDs without bit 63.
;
; Memory: the four-level tables at 20000h (the kernel's) and 24000h (the user's PML4, sharing the
; lower levels) map the first 2 MB in 4 KB pages. The ROM's first half, the kernel's code, is a
; global supervisor page range; its second half, the user's code, a user range; the kernel's data
; (the saved user RSP and the CR3 values at 40000h, the stack below 44000h, the call counter at
; 46000h) is supervisor and not global; the user's stack page (10000h) and data page (12000h) are
; user pages. The 4 MB from 200000h, two global 2 MB supervisor pages, stand for the kernel's
; image: the kernel reads each 4 KB part once before the loop, so that the TLB holds as many global
; entries as a booted kernel's do.
bits 16

ROM_BASE equ 0xF0000
PML4_K   equ 0x20000
PDPT     equ 0x21000
PDT      equ 0x22000
PT       equ 0x23000
PML4_U   equ 0x24000
K_DATA   equ 0x40000                        ; saved user RSP, kernel CR3, user CR3
K_STACK  equ 0x44000
K_WORK   equ 0x45000
K_COUNT  equ 0x46000                        ; system calls made
U_STACK  equ 0x11000
U_DATA   equ 0x12000
KEEP     equ 0x80000000                     ; bit 63 of a CR3 value, in its high dword

%include "cpu_rom32.inc"

section rom start=0 vstart=0
ENTER_FLAT32
  mov edi, PML4_K
  mov ecx, 5 * 1024
  xor eax, eax
  rep stosd
  mov dword [PML4_K], PDPT | 7
  mov dword [PML4_U], PDPT | 7
  mov dword [PDPT], PDT | 7
  mov dword [PDT], PT | 7
  ; Every page a supervisor page first.
  mov edi, PT
  mov eax, 3
  mov ecx, 512
.map:
  mov [edi], eax
  add eax, 0x1000
  add edi, 8
  dec ecx
  jnz .map
  ; The kernel's code global, the user's code and pages user pages.
  mov ecx, 8
  mov edi, PT + (ROM_BASE >> 12) * 8
.kernel_code:
  or dword [edi], 0x100
  or dword [edi + 64], 4
  add edi, 8
  dec ecx
  jnz .kernel_code
  mov dword [PDT + 8], 0x200000 | 0x183
  mov dword [PDT + 16], 0x400000 | 0x183
  or dword [PT + ((U_STACK - 0x1000) >> 12) * 8], 4
  or dword [PT + (U_DATA >> 12) * 8], 4
  ENTER_LONG64 PML4_K

bits 64
lm64:
  mov rsp, K_STACK
  mov ecx, 0xC0000080                       ; EFER.SCE
  rdmsr
  or eax, 1
  wrmsr
  mov ecx, 0xC0000081                       ; STAR: kernel CS 18h, user base 20h
  xor eax, eax
  mov edx, 0x00200018
  wrmsr
  mov ecx, 0xC0000082                       ; LSTAR
  mov eax, ROM_BASE + syscall_entry
  xor edx, edx
  wrmsr
  mov ecx, 0xC0000084                       ; SFMASK: TF, IF, DF, NT, AC
  mov eax, 0x47700
  xor edx, edx
  wrmsr
  mov dword [K_DATA + 8], PML4_K
  mov dword [K_DATA + 16], PML4_U
  mov rax, cr4
  or eax, 0x80                              ; PGE
  mov cr4, rax
  test bx, bx
  jz .user
  or eax, 0x20000                           ; PCIDE
  mov cr4, rax
  or dword [K_DATA + 8], 1
  or dword [K_DATA + 16], 0x801
  cmp bx, 1
  jne .user
  mov dword [K_DATA + 12], KEEP
  mov dword [K_DATA + 20], KEEP
.user:
  mov esi, 0x200000
  mov ecx, 1024
.touch:
  mov al, [rsi]
  add esi, 0x1000
  dec ecx
  jnz .touch
  mov ecx, ROM_BASE + user_loop
  mov r11d, 2
  mov rsp, U_STACK
  o64 sysret

syscall_entry:
  mov [abs K_DATA], rsp
  mov rax, [abs K_DATA + 8]
  mov cr3, rax
  mov rsp, K_STACK
  push rcx
  push r11
  inc qword [abs K_COUNT]
  mov rax, [abs K_WORK]
  add rax, [abs U_DATA]                     ; the kernel reads a user page
  mov [abs K_WORK + 8], rax
  pop r11
  pop rcx
  mov rax, [abs K_DATA + 16]
  mov cr3, rax
  mov rsp, [abs K_DATA]
  mov eax, 39
  o64 sysret

gdt:
  dq 0
  dq 0x00CF9B000000FFFF                     ; 08h flat 32-bit code
  dq 0x00CF93000000FFFF                     ; 10h flat data
  dq 0x00AF9B000000FFFF                     ; 18h 64-bit code
  dq 0x00CF93000000FFFF                     ; 20h kernel data
  dq 0x00CFF3000000FFFF                     ; 28h user data
  dq 0x00AFFB000000FFFF                     ; 30h user 64-bit code
gdt_desc:
  dw $ - gdt - 1
  dd ROM_BASE + gdt

section user start=0x8000 vstart=0x8000
user_loop:
  mov eax, 39                               ; getpid
  syscall
  add [abs U_DATA], eax
  push rax
  pop rax
  jmp user_loop

RESET_VECTOR
