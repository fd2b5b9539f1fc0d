; SSE2 floating-point workload: a fragment of 64-bit code that the SSE floating-point tests run
; on the host processor and in the emulated processor (tests/cpu/ssefp_workload_test.cc); both
; must leave the same bytes in the output area and the same XMM registers and MXCSR.
;
; It runs without a stack and addresses only the test's data block (RESULTS) and its own constants
; (RIP-relative). It falls through at the end. Under each of the four rounding modes, with and
; without flush-to-zero and denormals-are-zero, it
;   - iterates Newton's square root and a logistic map in double precision,
;   - sums a harmonic series in single and double precision,
;   - runs a packed double and a packed single polynomial (Horner) over a ramp,
;   - converts between integers, singles and doubles (also out of range),
;   - takes minima, maxima, square roots, compares and rounds,
; and stores its results: the last ones as they are (the output area wraps), all of them folded
; into one hash per mode, so one wrong flag or bit anywhere shows in the output.
bits 64
default rel

RESULTS equ 0x00200800              ; output area in the test's data block (0x900 bytes)
HASHES equ RESULTS + 0xA00          ; a hash and the final MXCSR of each mode
SCRATCH equ RESULTS + 0xBF0

; Folds the `%1` bytes just stored at [RESULTS + r15] into the hash in r13 and moves on.
%macro stored 1
  %assign k 0
  %rep (%1 + 7) / 8
    xor r13, [RESULTS + r15 + k]
    rol r13, 5
    %assign k k + 8
  %endrep
  add r15d, %1
  and r15d, 0x7FF
%endmacro

  xor r15d, r15d                ; output offset
  xor r14d, r14d                ; mode index 0..15
  xor r13d, r13d                ; hash
mode_loop:
  ; MXCSR = all masked | RC (index & 3) << 13 | FZ (index bit 2) | DAZ (index bit 3)
  mov eax, r14d
  and eax, 3
  shl eax, 13
  or eax, 0x1F80
  test r14d, 4
  jz .no_fz
  or eax, 0x8000
.no_fz:
  test r14d, 8
  jz .no_daz
  or eax, 0x40
.no_daz:
  mov [abs SCRATCH], eax
  ldmxcsr [abs SCRATCH]

  ; Newton's square root of 2, 3, ..., 9 (8 steps each) in double precision.
  mov ecx, 2
newton:
  cvtsi2sd xmm0, ecx            ; a
  movsd xmm1, [one]             ; x
  mov edx, 8
.step:
  movsd xmm2, xmm0
  divsd xmm2, xmm1
  addsd xmm1, xmm2
  mulsd xmm1, [half]
  dec edx
  jnz .step
  movsd xmm3, xmm0
  sqrtsd xmm3, xmm3
  subsd xmm3, xmm1              ; error against sqrtsd
  movsd [RESULTS + r15], xmm1
  movsd [RESULTS + r15 + 8], xmm3
  stored 16
  inc ecx
  cmp ecx, 10
  jne newton

  ; Logistic map x = r x (1 - x), 40 steps, r = 3.9.
  movsd xmm0, [logistic_r]
  movsd xmm1, [logistic_x0]
  mov ecx, 40
logistic:
  movsd xmm2, [one]
  subsd xmm2, xmm1
  mulsd xmm2, xmm1
  mulsd xmm2, xmm0
  movsd xmm1, xmm2
  dec ecx
  jnz logistic
  movsd [RESULTS + r15], xmm1
  stored 8

  ; Harmonic sums to 300 in single and double precision, and products of tiny values.
  xorps xmm4, xmm4
  xorpd xmm5, xmm5
  movss xmm6, [tiny_s]
  movsd xmm7, [tiny_d]
  mov ecx, 1
harmonic:
  cvtsi2ss xmm0, ecx
  rcpss xmm8, xmm0              ; table approximation, host may differ: not stored
  movss xmm1, [one_s]
  divss xmm1, xmm0
  addss xmm4, xmm1
  cvtsi2sd xmm2, ecx
  movsd xmm3, [one]
  divsd xmm3, xmm2
  addsd xmm5, xmm3
  mulss xmm6, [three_quarters_s] ; into the denormal range and below
  mulsd xmm7, [three_quarters]
  inc ecx
  cmp ecx, 300
  jne harmonic
  movss [RESULTS + r15], xmm4
  movsd [RESULTS + r15 + 4], xmm5
  movss [RESULTS + r15 + 12], xmm6
  movsd [RESULTS + r15 + 16], xmm7
  stored 24

  ; Horner over a ramp: packed double p(t) = ((c3 t + c2) t + c1) t + c0 and the same in
  ; packed single, for t = k / 7.
  movupd xmm8, [ramp_d]
  movupd xmm9, [step_d]
  movups xmm10, [ramp_s]
  movups xmm11, [step_s]
  mov ecx, 24
horner:
  movupd xmm0, [coef_d + 48]
  movupd xmm2, [coef_d + 32]
  movupd xmm3, [coef_d + 16]
  movupd xmm4, [coef_d]
  mulpd xmm0, xmm8
  addpd xmm0, xmm2
  mulpd xmm0, xmm8
  addpd xmm0, xmm3
  mulpd xmm0, xmm8
  addpd xmm0, xmm4
  movups xmm1, [coef_s + 48]
  movups xmm2, [coef_s + 32]
  movups xmm3, [coef_s + 16]
  movups xmm4, [coef_s]
  mulps xmm1, xmm10
  addps xmm1, xmm2
  mulps xmm1, xmm10
  addps xmm1, xmm3
  mulps xmm1, xmm10
  addps xmm1, xmm4
  movupd [RESULTS + r15], xmm0
  movups [RESULTS + r15 + 16], xmm1
  stored 32
  addpd xmm8, xmm9
  addps xmm10, xmm11
  dec ecx
  jnz horner

  ; Conversions: doubles and singles to integers (in and out of range), back and across.
  movupd xmm0, [conv_d]
  cvtpd2dq xmm1, xmm0
  cvttpd2dq xmm2, xmm0
  cvtpd2ps xmm3, xmm0
  cvtps2pd xmm4, xmm3
  movups xmm5, [conv_s]
  cvtps2dq xmm6, xmm5
  cvttps2dq xmm7, xmm5
  cvtdq2ps xmm12, xmm6
  cvtdq2pd xmm13, xmm7
  cvtsd2si rax, xmm0
  cvttsd2si edx, xmm0
  cvtss2si r8d, xmm5
  cvttss2si r9, xmm5
  mov r10, 0x7FFFFFFFFFFFFC01
  cvtsi2sd xmm14, r10
  cvtsi2ss xmm15, r10
  cvtsd2ss xmm15, xmm0
  cvtss2sd xmm14, xmm5
  movq [RESULTS + r15], xmm1
  movq [RESULTS + r15 + 8], xmm2
  movq [RESULTS + r15 + 16], xmm3
  movupd [RESULTS + r15 + 24], xmm4
  movups [RESULTS + r15 + 40], xmm6
  movups [RESULTS + r15 + 56], xmm7
  movups [RESULTS + r15 + 72], xmm12
  movupd [RESULTS + r15 + 88], xmm13
  mov [RESULTS + r15 + 104], rax
  mov [RESULTS + r15 + 112], edx
  mov [RESULTS + r15 + 116], r8d
  mov [RESULTS + r15 + 120], r9
  movsd [RESULTS + r15 + 128], xmm14
  movss [RESULTS + r15 + 136], xmm15
  stored 140

  ; Minima, maxima, square roots, compares and rounding.
  movupd xmm0, [conv_d]
  movupd xmm1, [coef_d]
  movapd xmm2, xmm0
  minpd xmm2, xmm1
  movapd xmm3, xmm0
  maxpd xmm3, xmm1
  sqrtpd xmm4, xmm1
  movapd xmm5, xmm0
  cmppd xmm5, xmm1, 1
  movups xmm6, [conv_s]
  roundps xmm7, xmm6, 4
  roundpd xmm8, xmm0, 1
  haddpd xmm9, xmm1
  addsubpd xmm9, xmm1
  comisd xmm0, xmm1
  setb al
  seta ah
  ucomisd xmm1, xmm1
  setp dl
  movupd [RESULTS + r15], xmm2
  movupd [RESULTS + r15 + 16], xmm3
  movupd [RESULTS + r15 + 32], xmm4
  movupd [RESULTS + r15 + 48], xmm5
  movups [RESULTS + r15 + 64], xmm7
  movupd [RESULTS + r15 + 80], xmm8
  movupd [RESULTS + r15 + 96], xmm9
  mov [RESULTS + r15 + 112], ax
  mov [RESULTS + r15 + 114], dl
  stored 116

  mov [abs HASHES + r14 * 8], r13
  stmxcsr [abs HASHES + 0x80 + r14 * 4] ; the flags each mode raised
  inc r14d
  cmp r14d, 16
  jne mode_loop
  jmp done

; Constants: the fragment runs at whatever address the test gives it, so nothing here is
; assumed aligned and packed operands are loaded with the unaligned moves.
ramp_d:           dq 0.0, 0.125
step_d:           dq 0.142857142857142857, 0.142857142857142857
ramp_s:           dd 0.0, 0.0625, 0.125, 0.1875
step_s:           dd 0.142857142857, 0.142857142857, 0.142857142857, 0.142857142857
coef_d:           dq 1.0, -2.5, 0.333333333333333333, 7.25, -0.1, 1.0e-3, 0.0625, -3.0
coef_s:           dd 1.0, -2.5, 0.333333, 7.25, -0.1, 1.0e-3, 0.0625, -3.0
                  dd 0.5, 0.5, 0.5, 0.5, 1.5, 1.5, 1.5, 1.5
conv_d:           dq 2.5e9, -1234.5
conv_s:           dd 2.5, -3.5, 1.0e10, 0.49999997
one:              dq 1.0
half:             dq 0.5
logistic_r:       dq 3.9
logistic_x0:      dq 0.2
three_quarters:   dq 0.75
tiny_d:           dq 1.0e-280
one_s:            dd 1.0
three_quarters_s: dd 0.75
tiny_s:           dd 1.0e-10
done:
