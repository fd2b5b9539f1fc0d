; The VESA guest on SeaVGABIOS's Cirrus image at 32 bits per pixel, holding its picture on the
; screen for a display to show (vesa_mode.inc has the body and the picture). The BIOS offers no
; 32-bit mode, and a 1024-pixel line of them is longer than the Cirrus's longest pitch: the guest
; sets 800x600 at 24 bits and then switches the adapter's depth and pitch itself.
%define VESA_BPP 32
%define VESA_LIST_BPP 24
%define VESA_WIDTH 800
%define VESA_HEIGHT 600
%define VESA_CIRRUS_DEPTH
%define VESA_HOLD
%include "vesa_mode.inc"
