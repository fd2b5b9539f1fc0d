; SeaVGABIOS sets a 1024x768 mode with 32 bits per pixel on the PCI VGA; the body, with what it
; does and reports, is vesa_mode.inc.
%define VESA_BPP 32
%include "vesa_mode.inc"
