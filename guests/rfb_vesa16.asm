; The VESA guest with a 640x480 mode of 16 bits per pixel on the PCI VGA, holding its picture on
; the screen for an RFB viewer that cannot resize (vesa_mode.inc has the body and the picture).
%define VESA_BPP 16
%define VESA_WIDTH 640
%define VESA_HEIGHT 480
%define VESA_HOLD
%include "vesa_mode.inc"
