#pragma once
// Model-specific registers defined by the user's MSR file (`cpu.msrs`): records kept in the
// processor's `msrs` table, indexed by MSR number 0..FFFh.

#include "frame/types.h"

class qx_list_c;

#define QX_MSR_TYPE_PLAIN 0
#define QX_MSR_TYPE_LINEAR 1    // value must be canonical
#define QX_MSR_TYPE_PHYSICAL 2  // bits 40..63 must be 0

struct user_msr_t {
  u32 index;
  u32 type;
  u64 val64;
  u64 reset;
  u64 reserved;  // bits a plain write may not change
  u64 ignored;   // bits a write leaves unchanged
};

// Memory-type checks of the MTRR and PAT writes.
bool isMemTypeValidMTRR(unsigned type);
bool isValidMSR_PAT(u64 pat);
bool isValidMSR_FixedMTRR(u64 fixed);

// Loads an MSR file into qx_cpu.msrs; -1 when the file cannot be opened or a line cannot be
// parsed, else the field count of the last scanned line (0 when there was none).
int qx_load_msr_file(const char *path);
// Copies every user MSR's reset value into its current value (hardware reset).
void qx_reset_user_msrs();
// Saved state of the user MSRs: the list "USER_MSR" under `parent`, one sub-list "msr_0x%03x"
// per defined register; nothing when the MSR file defined none.
void qx_register_user_msr_state(qx_list_c *parent);
