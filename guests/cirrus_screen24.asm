; The VESA guest on SeaVGABIOS's Cirrus image with a 1024x768 mode of 24 bits per pixel, holding
; its picture on the screen for a display to show (vesa_mode.inc has the body and the picture).
%define VESA_BPP 24
%define VESA_HOLD
%include "vesa_mode.inc"
