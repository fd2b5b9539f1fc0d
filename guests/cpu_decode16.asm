; Instruction corpus of the decoder test (16-bit code; 32-bit values are truncated): a spread of
; integer, system, x87, MMX and SSE forms with every addressing shape.
[warning -number-overflow]
bits 16
%include "cpu_decode_body.inc"
