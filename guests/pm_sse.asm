; System test kernel: SSE through the processor loop. One SSE instruction at a fixed address runs
; under changing CR0.EM, CR0.TS and CR4.OSFXSR settings (the decoded copy must follow each
; change: #UD, #NM or a normal run), MMX runs without CR4.OSFXSR, and a few results with
; published values: CRC-32C of "123456789", one AES round of a zero state, a packed string
; search, an FXSAVE/FXRSTOR and an XSAVE/XRSTOR round trip and XGETBV after XSETBV.
%include "sys_common.inc"

GDT_RAM     equ 0x1000
IDT_RAM     equ 0x2000
IMAGE       equ 0x3000          ; 64-byte aligned state image

ROM_BEGIN

gdt:
  dq 0
  DESC 0, 0xFFFFF, 0xC09A          ; 08 code
  DESC 0, 0xFFFFF, 0xC092          ; 10 data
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

  call sse_probe                   ; CR4.OSFXSR clear: #UD
  mov eax, cr4
  or eax, 0x600                    ; OSFXSR, OSXMMEXCPT
  mov cr4, eax
  call sse_probe                   ; runs
  mov eax, cr0
  or eax, 8                        ; TS
  mov cr0, eax
  call sse_probe                   ; #NM
  clts
  mov eax, cr0
  or eax, 4                        ; EM
  mov cr0, eax
  call sse_probe                   ; #UD
  mov eax, cr0
  and eax, ~4
  mov cr0, eax
  call sse_probe                   ; runs again
  mov eax, cr4
  and eax, ~0x200
  mov cr4, eax
  PRINT "mmx without osfxsr: "
  mov eax, 0x01020304
  movd mm0, eax
  paddb mm0, mm0
  movd eax, mm0
  emms
  call hex8
  call newline
  mov eax, cr4
  or eax, 0x200
  mov cr4, eax

  ; CRC-32C check value.
  mov esi, digits
  mov eax, 0xFFFFFFFF
  mov ecx, 9
.crc:
  crc32 eax, byte [esi]
  inc esi
  loop .crc
  not eax
  PRINT "crc32c=" 
  call hex8
  call newline

  ; AESENC of a zero state with a zero round key: every byte is the S-box image of zero.
  pxor xmm0, xmm0
  pxor xmm1, xmm1
  aesenc xmm0, xmm1
  movd eax, xmm0
  PRINT "aesenc=" 
  call hex8
  call newline

  ; The first 'q' in the text, by PCMPISTRI (equal any, unsigned bytes).
  movdqu xmm1, [text]
  movdqu xmm2, [needle]
  pcmpistri xmm2, xmm1, 0x00
  PRINT "pcmpistri ecx="
  mov eax, ecx
  call hex2
  call newline

  ; FXSAVE / FXRSTOR round trip of XMM3 and MXCSR.
  mov dword [SCRATCH], 0x3F80      ; round down, all masked
  ldmxcsr [SCRATCH]
  movdqu xmm3, [text]
  fxsave [IMAGE]
  pxor xmm3, xmm3
  mov dword [SCRATCH], 0x1F80
  ldmxcsr [SCRATCH]
  fxrstor [IMAGE]
  movd eax, xmm3
  PRINT "fxrstor xmm3="
  call hex8
  stmxcsr [SCRATCH]
  PRINT " mxcsr="
  mov eax, [SCRATCH]
  call hex8
  call newline

  ; XSETBV, XGETBV and an XSAVE / XRSTOR round trip.
  mov eax, cr4
  or eax, 0x40000                  ; OSXSAVE
  mov cr4, eax
  xor ecx, ecx
  xor edx, edx
  mov eax, 3
  xsetbv
  xor eax, eax
  xgetbv
  PRINT "xcr0="
  call hex8
  call newline
  mov edi, IMAGE
  mov ecx, 576 / 4
  xor eax, eax
  rep stosd
  mov eax, 3
  xor edx, edx
  xsave [IMAGE]
  pxor xmm3, xmm3
  mov eax, 3
  xrstor [IMAGE]
  movd eax, xmm3
  PRINT "xrstor xmm3="
  call hex8
  PRINT " xstate_bv="
  mov eax, [IMAGE + 512]
  call hex2
  call newline
  call shutdown32

; Runs one SSE instruction at a fixed address and reports "sse ran" or the fault.
sse_probe:
  mov dword [FAULT_EIP], .insn
  mov dword [RESUME_EIP], .resume
.insn:
  paddd xmm0, xmm1
  LINE "sse ran"
.resume:
  ret

digits: db "123456789"
text:   db "the quick brown fox", 0
needle: db "q", 0
  times 14 db 0

CONSOLE32
SETGATE32
FAULT_HANDLERS32

ROM_END
