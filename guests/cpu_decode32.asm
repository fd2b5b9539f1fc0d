; Instruction corpus of the decoder test (32-bit code): a spread of integer, system, x87,
; MMX and SSE forms with every addressing shape.
bits 32
%include "cpu_decode_body.inc"
