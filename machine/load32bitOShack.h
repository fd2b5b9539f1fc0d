#pragma once
// Direct start of a 32-bit kernel image (boot_params.load32bitos), run once after the machine is
// built and reset.

void qx_load32bitOSimagehack();
