; System management mode test kernel: a 64 KB system ROM that starts at F000:FFF0, copies an SMI
; handler to 38000h (SMBASE 30000h + 8000h) and 58000h (SMBASE 50000h + 8000h), sets the APMC
; enable bit of the PIIX4 power-management function (PCI 00:01.3, register 58h bit 25) through
; configuration mechanism #1 unless the byte at 0600h is non-zero, and raises two SMIs through
; the APM control port B2h. The handler logs the SMBASE it runs at (from CS), the
; revision identifier and the interrupted EAX from the save area, its own FLAGS and CR0, and an
; unnamed save-area dword; it clobbers EAX, moves SMBASE to 50000h and leaves with RSM.
; Results are stored in RAM from 0500h (see the R_ labels); the byte FFh at port 8900h ends the
; run.
bits 16

R_SMI_COUNT equ 0x500
R_EAX1      equ 0x504
R_EBX1      equ 0x508
R_EAX2      equ 0x50C
R_SP        equ 0x510
R_DONE      equ 0x514
R_SMBASE    equ 0x520               ; 2 dwords each
R_REV       equ 0x530
R_RAX       equ 0x540
R_ZERO      equ 0x550
R_FLAGS     equ 0x560
R_CR0       equ 0x570
SKIP_ENABLE equ 0x600               ; set by the test: leave SMI generation off

section rom start=0 vstart=0
start:
  cli
  xor ax, ax
  mov ss, ax
  mov sp, 0x7000
  mov es, ax
  mov di, R_SMI_COUNT
  mov cx, 0x100
  cld
  rep stosb

  ; The handler, once for each SMBASE.
  push cs
  pop ds
  mov ax, 0x3800
  mov es, ax
  mov si, smm_image
  xor di, di
  mov cx, smm_end - smm_begin
  rep movsb
  mov ax, 0x5800
  mov es, ax
  mov si, smm_image
  xor di, di
  mov cx, smm_end - smm_begin
  rep movsb
  xor ax, ax
  mov ds, ax
  mov es, ax

  cmp byte [SKIP_ENABLE], 0
  jne smi_enable_done
  mov dx, 0xCF8
  mov eax, 0x80000B58                 ; bus 0, device 1, function 3, register 58h
  out dx, eax
  mov dx, 0xCFC
  in eax, dx
  or eax, 0x02000000                  ; APMC_EN: a write to port B2h raises an SMI
  out dx, eax
smi_enable_done:

  mov eax, 0x12345678
  mov ebx, 0x9ABCDEF0
  out 0xB2, al                        ; SMI: the handler runs at 38000h
  mov [R_EAX1], eax                   ; RSM restored the interrupted registers
  mov [R_EBX1], ebx
  mov eax, 0x0BADCAFE
  out 0xB2, al                        ; SMI at the relocated SMBASE
  mov [R_EAX2], eax
  mov [R_SP], sp

  mov word [R_DONE], 0x600D
  mov dx, 0x8900
  mov al, 0xFF
  out dx, al
  jmp $

align 16
smm_image:

section smm vstart=0x8000 follows=rom align=16
smm_begin:
  pushfd                              ; FLAGS as SMM entry left them
  mov ax, cs
  movzx ebx, ax
  shl ebx, 4                          ; SMBASE = CS selector x 16
  movzx esi, word [dword R_SMI_COUNT]
  shl esi, 2
  mov [esi + R_SMBASE], ebx
  mov eax, [ebx + 0xFEFC]             ; revision identifier
  mov [esi + R_REV], eax
  mov eax, [ebx + 0xFFF8]             ; interrupted RAX, low dword
  mov [esi + R_RAX], eax
  mov eax, [ebx + 0xFEC8]             ; a dword the save area does not name
  mov [esi + R_ZERO], eax
  pop eax
  mov [esi + R_FLAGS], eax
  mov eax, cr0
  mov [esi + R_CR0], eax
  mov dword [ebx + 0xFF00], 0x50000   ; the next SMI uses SMBASE 50000h
  mov eax, 0xDEADBEEF
  inc word [dword R_SMI_COUNT]
  rsm
smm_end:

section reset start=0xFFF0 vstart=0xFFF0
  jmp start
  times 16 - ($ - $$) db 0
