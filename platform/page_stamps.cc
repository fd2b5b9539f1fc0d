#include "platform/page_stamps.h"

#include <cstdlib>

u32 *pageWriteStampTable = nullptr;

// The write stamps exist before any processor or memory object runs and live to the end.
namespace {
struct qx_page_stamps_owner {
  qx_page_stamps_owner() {
    pageWriteStampTable = (u32 *)calloc(QX_PAGE_STAMP_ENTRIES, sizeof(u32));
  }
  ~qx_page_stamps_owner() {
    free(pageWriteStampTable);
    pageWriteStampTable = nullptr;
  }
};
qx_page_stamps_owner qx_page_stamps __attribute__((init_priority(101)));
}  // namespace
