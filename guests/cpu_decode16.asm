; Instruction corpus of the decoder test (16-bit code; 32-bit values are truncated): a spread of integer, system, x87,
[warning -number-overflow]
; MMX and SSE forms with every addressing shape.
bits 16
  add eax, ebx
  add [ebx+esi*4+0x12345678], ecx
  add byte [eax], 0x12
  add dword [esp+8], 0x12345678
  sub word [ebp-4], 0x1234
  adc eax, 0x11223344
  sbb al, 0x7f
  and ecx, [edx]
  or dword [0x1000], 5
  xor esi, esi
  cmp byte [edi+ecx], al
  test eax, 0x80000000
  test byte [esi], 1
  lock inc dword [eax]
  lock xadd [ebx], ecx
  lock cmpxchg [ecx], edx
  cmpxchg8b [eax]
  inc ax
  dec edi
  not dword [eax+4]
  neg bl
  mul ecx
  imul eax, [ebx], 12
  imul ecx, edx, 0x12345
  imul si, [bx], 0x1234
  div byte [eax]
  idiv dword [ecx*8+0x10]
  shl eax, 1
  shr dword [eax], cl
  sar bx, 5
  rol byte [ecx], 3
  rcr eax, cl
  shld eax, ebx, 4
  shrd [eax], ecx, cl
  bt eax, 5
  bts dword [eax], ecx
  btr word [bx+si], 3
  btc eax, ebx
  bsf eax, [ecx]
  bsr dx, ax
  bswap eax
  movzx eax, byte [ebx]
  movsx ecx, word [edx+2]
  movsx ax, bl
  mov eax, [0x12345678]
  mov [0x12345678], al
  mov ax, cs
  mov ds, ax
  mov cr0, eax
  mov eax, cr3
  mov dr7, eax
  mov eax, dr6
  mov byte [eax], 0x55
  mov dword [eax+ebx], 0x12345678
  mov esi, 0x87654321
  mov ah, 1
  lea eax, [eax+ebx*2+8]
  lea si, [bx+di+3]
  xchg eax, ecx
  xchg [eax], bl
  cbw
  cwde
  cdq
  push eax
  push dword [eax]
  push 0x12345678
  push byte -1
  push es
  push fs
  pop gs
  pop dword [ebx]
  pusha
  popad
  pushf
  popfd
  enter 16, 1
  leave
  call 0x1234
  call eax
  call [eax]
  call far [eax]
  call 0x10:0x12345678
  jmp short $+2
  jmp near $+0x100
  jmp far [ebx]
  jmp 0x08:0x1000
  jz $+0x20
  jnz near $+0x400
  jecxz $+5
  loop $-2
  loopne $+4
  ret
  ret 8
  retf
  retf 4
  int 0x21
  int3
  into
  iret
  hlt
  cmc
  clc
  stc
  cli
  sti
  cld
  std
  sahf
  lahf
  in al, 0x60
  in eax, dx
  out 0x80, al
  out dx, ax
  rep movsb
  rep movsd
  repe cmpsb
  repne scasw
  rep stosd
  lodsb
  insb
  outsd
  xlatb
  daa
  das
  aaa
  aas
  aam
  aad
  cpuid
  rdtsc
  rdmsr
  wrmsr
  invlpg [eax]
  invd
  wbinvd
  lgdt [eax]
  sidt [ebx]
  lldt ax
  ltr word [eax]
  sldt eax
  str ax
  verr word [eax]
  verw ax
  lar eax, ecx
  lsl eax, [ebx]
  arpl [eax], bx
  smsw eax
  lmsw ax
  clts
  bound eax, [ebx]
  les eax, [ebx]
  lds si, [bx]
  lss esp, [eax]
  lfs eax, [ecx]
  lgs eax, [edx]
  cmovz eax, ebx
  cmovnbe ecx, [edx]
  seto al
  setnz byte [eax]
  ud2
  nop
  pause
  fld dword [eax]
  fld qword [ebx]
  fld tword [ecx]
  fld st1
  fild word [eax]
  fild qword [eax]
  fistp dword [eax]
  fisttp word [eax]
  fstp st3
  fadd st0, st1
  fadd st2, st0
  faddp st1, st0
  fmul dword [eax]
  fsub qword [eax]
  fdivr st0, st5
  fcom st2
  fcompp
  fucomi st0, st1
  fcomip st0, st3
  fcmovb st0, st1
  fxch st1
  fchs
  fabs
  fsqrt
  fsin
  fldz
  fld1
  fldpi
  fninit
  fnclex
  fnstsw ax
  fnstcw [eax]
  fldcw [eax]
  fnsave [eax]
  frstor [eax]
  fwait
  emms
  movd mm0, eax
  movq mm1, [eax]
  movq [eax], mm2
  paddb mm0, mm1
  psrlw mm0, 3
  pxor mm1, [eax]
  movaps xmm0, [eax]
  movups [eax], xmm1
  movss xmm2, [ebx]
  movsd xmm3, xmm4
  movlps xmm0, [eax]
  movhps [eax], xmm1
  addps xmm0, xmm1
  mulsd xmm0, [eax]
  cvtsi2ss xmm0, eax
  cvttss2si eax, xmm1
  comiss xmm0, [eax]
  ucomisd xmm1, xmm2
  andps xmm0, xmm1
  xorpd xmm0, xmm0
  sqrtps xmm0, [eax]
  shufps xmm0, xmm1, 0x1b
  cmpps xmm0, xmm1, 2
  pshufd xmm0, xmm1, 0x4e
  pshuflw xmm0, [eax], 1
  pshufhw xmm0, xmm1, 2
  movdqa xmm0, [eax]
  movdqu [eax], xmm7
  movq xmm0, [eax]
  movq [eax], xmm0
  movd xmm0, eax
  movd eax, xmm0
  paddq xmm0, xmm1
  psrldq xmm0, 4
  pslldq xmm1, 8
  punpcklqdq xmm0, xmm1
  pmovmskb eax, xmm0
  movmskps eax, xmm1
  pextrw eax, xmm0, 3
  pinsrw xmm0, eax, 2
  ldmxcsr [eax]
  stmxcsr [eax]
  fxsave [eax]
  fxrstor [eax]
  clflush [eax]
  lfence
  mfence
  sfence
  prefetchnta [eax]
  prefetcht0 [eax]
  movnti [eax], ecx
  movntps [eax], xmm0
  movntdq [eax], xmm1
  maskmovq mm0, mm1
  maskmovdqu xmm0, xmm1
  haddps xmm0, xmm1
  addsubpd xmm0, [eax]
  lddqu xmm0, [eax]
  movddup xmm0, xmm1
  movshdup xmm0, [eax]
  pshufb xmm0, xmm1
  pshufb mm0, [eax]
  palignr xmm0, xmm1, 3
  pabsd mm0, mm1
  pmulhrsw xmm0, [eax]
  pblendvb xmm0, xmm1
  ptest xmm0, [eax]
  pmovzxbw xmm0, [eax]
  pmovsxdq xmm1, xmm2
  pminsd xmm0, xmm1
  pmulld xmm0, [eax]
  roundps xmm0, xmm1, 1
  roundsd xmm0, [eax], 2
  blendps xmm0, xmm1, 5
  pextrb eax, xmm0, 1
  pextrd [eax], xmm1, 2
  pinsrb xmm0, eax, 3
  pinsrd xmm0, [eax], 1
  insertps xmm0, xmm1, 0x10
  extractps eax, xmm0, 2
  dpps xmm0, xmm1, 0xff
  mpsadbw xmm0, xmm1, 0
  movntdqa xmm0, [eax]
  pcmpgtq xmm0, xmm1
  pcmpestri xmm0, [eax], 0x0c
  pcmpistrm xmm0, xmm1, 0x40
  crc32 eax, byte [ebx]
  crc32 eax, dword [ebx]
  crc32 eax, cx
  popcnt eax, [ebx]
  movbe eax, [ebx]
  movbe [ebx], cx
  aesenc xmm0, xmm1
  aeskeygenassist xmm0, xmm1, 1
  pclmulqdq xmm0, xmm1, 0x11
  xsave [eax]
  xrstor [eax]
  xgetbv
  xsetbv
  monitor
  mwait
  sysenter
  sysexit
  rsm
  rdpmc
  mov eax, [fs:ebx]
  mov eax, [gs:0x10]
  mov eax, [es:si]
  mov eax, [cs:bx+di]
  a16 mov eax, [bp+si+0x12]
  o16 add ax, 0x1234
