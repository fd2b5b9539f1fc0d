; SeaVGABIOS's Cirrus image sets a 1024x768 mode with 16 bits per pixel on the PCI Cirrus; the
; body, with what it does and reports, is vesa_mode.inc.
%define VESA_BPP 16
%include "vesa_mode.inc"
