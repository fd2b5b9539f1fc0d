#pragma once
// The code map shared by guest memory and the processor's trace cache: one 128-byte-chunk mask
// per 4 KB page of the low 4 GB, the chunks that hold decoded instructions. The processor sets
// bits as it decodes; a write that meets a set bit has the processor drop the traces of those
// chunks (`qx_cpu_port.drop_code` from guest memory's writes).

#include "frame/types.h"

extern u32 *pageWriteStampTable;
#define QX_PAGE_STAMP_ENTRIES (1u << 20)
