; Instruction corpus of the decoder test (64-bit code).
bits 64
  add rax, rbx
  add [rbx+rsi*4+0x12345678], rcx
  add qword [rsp+8], 0x12345678
  add r8, [r9+r10*8]
  add r12d, [r13]
  add [r12], r11b
  sub rsp, 8
  adc rax, -5
  and rcx, [rel $+0x100]
  or qword [rel $+0x1000], 5
  xor r15, r15
  cmp byte [rdi+rcx], sil
  test rax, 0x12345678
  lock inc qword [rax]
  lock xadd [rbx], r9
  lock cmpxchg [rcx], rdx
  cmpxchg16b [rax]
  not qword [rax+4]
  neg r10
  mul rcx
  imul rax, [rbx], 12
  imul rcx, rdx, 0x12345
  div qword [rax]
  idiv r11
  shl rax, 1
  shr qword [rax], cl
  sar r9, 5
  rol r10b, 3
  shld rax, rbx, 4
  shrd [rax], rcx, cl
  bt rax, 60
  bts qword [rax], rcx
  bsf rax, [rcx]
  bsr r8, r9
  bswap r12
  bswap eax
  movzx rax, byte [rbx]
  movzx r8d, word [rdx]
  movsx rcx, word [rdx+2]
  movsxd rax, dword [rbx]
  movsxd rax, ecx
  mov rax, 0x123456789abcdef0
  mov eax, 0x12345678
  mov r15, [0x12345678]
  mov rax, [qword 0x123456789]
  mov [qword 0x123456789], eax
  mov al, [qword 0x1000]
  mov cr4, rax
  mov rax, cr2
  mov cr8, rax
  mov dr7, rax
  mov rax, dr1
  mov byte [rax], 0x55
  mov qword [rax+rbx], -1
  mov spl, 1
  mov ah, 2
  lea rax, [rax+rbx*2+8]
  lea eax, [rel $+0x10]
  lea r8, [r12+r13]
  xchg rax, rcx
  xchg r8, rax
  xchg [rax], bl
  cdqe
  cqo
  cdq
  push rax
  push r15
  push qword [rax]
  push 0x12345678
  push byte -1
  push fs
  pop gs
  pop qword [rbx]
  pushfq
  popfq
  enter 16, 1
  leave
  call $+0x1234
  call rax
  call [rax]
  call far [rax]
  jmp short $+2
  jmp near $+0x100
  jmp r11
  jmp far [rbx]
  jz $+0x20
  jnz near $+0x400
  jrcxz $+5
  loop $-2
  ret
  ret 8
  retf
  o64 retf
  int 0x80
  int3
  iretq
  iretd
  hlt
  in al, 0x60
  out dx, eax
  rep movsq
  rep stosb
  repe cmpsq
  lodsq
  scasd
  insw
  outsb
  cpuid
  rdtsc
  rdtscp
  swapgs
  syscall
  sysret
  invlpg [rax]
  lgdt [rax]
  sidt [rbx]
  lldt ax
  ltr word [rax]
  sldt eax
  smsw rax
  lmsw ax
  lar rax, rcx
  lsl eax, [rbx]
  lss rsp, [rax]
  lfs rax, [rcx]
  lgs eax, [rdx]
  cmovz rax, rbx
  cmovnbe r8, [rdx]
  seto r9b
  setnz byte [rax]
  ud2
  nop
  pause
  fld dword [rax]
  fild qword [rax]
  fstp st3
  faddp st1, st0
  fxch st1
  fninit
  movq mm0, rax
  movq rax, mm0
  movq xmm0, rax
  movq rax, xmm0
  movq xmm0, [rax]
  movd xmm0, [rax]
  movaps xmm8, [rax]
  movups [r9], xmm15
  addps xmm9, xmm10
  cvtsi2ss xmm0, rax
  cvtsi2sd xmm1, qword [rax]
  cvttsd2si rax, xmm1
  cvtss2si r8, [rax]
  pshufd xmm10, xmm11, 0x4e
  pextrw eax, xmm8, 3
  pinsrw xmm9, eax, 2
  movnti [rax], rcx
  movnti [rax], ecx
  popcnt rax, [rbx]
  crc32 rax, qword [rbx]
  crc32 eax, byte [rbx]
  movbe rax, [rbx]
  movbe [rbx], rcx
  rdfsbase rax
  wrgsbase rbx
  fxsave64 [rax]
  xsave [rax]
  vmread rax, rbx
  vmwrite rax, [rbx]
  mov eax, [fs:rbx]
  mov rax, [gs:0x10]
  mov eax, [fs:rax+8]
  a32 mov eax, [eax+ecx]
  a32 mov eax, [rel $+0x10]
  o16 add ax, 0x1234
  o16 push word 0x1234
