/*
 * Reads the first 512 bytes of a file, and the start of its last 512, and matches them against
 * known signatures. hdimage_detect_format closes the file before judging what it got, and returns
 * two constant strings: a name and the mode to use. hdimage_format_advice turns that pair into a
 * sentence for the user, so it needs a result whose name is not null.
 */
#include "storage/images/hdimage_detect.h"

#include <string.h>

#include "host/osdep_disk.h"
#include "storage/images/hdimage_redolog.h"
#include "storage/images/hdimage_sparse.h"

namespace {

bool starts_with(const char *data, size_t size, const char *text) {
  size_t n = strlen(text);
  return size >= n && memcmp(data, text, n) == 0;
}

}  // namespace

hdimage_format_t hdimage_detect_format(const char *path) {
  hdimage_format_t none = {nullptr, nullptr};
  int fd = qx_disk_open(path, QX_DISK_READ);
  if (fd < 0) return none;
  char head[512] = {};
  s64 got = qx_disk_pread(fd, head, sizeof(head), 0);
  qx_disk_info_t info;
  char tail[8] = {};
  bool has_tail = false;
  if (qx_disk_stat(fd, &info) == 0 && info.size >= 512) {
    // A fixed-size VHD is the disk followed by a 512-byte footer.
    has_tail = qx_disk_pread(fd, tail, sizeof(tail), info.size - 512) == (s64)sizeof(tail);
  }
  qx_disk_close(fd);
  // A failed read counts as 0 bytes, so no signature at the start can match; the tail test has its
  // own flag.
  size_t n = got > 0 ? (size_t)got : 0;
  u32 magic = 0;
  if (n >= 4) memcpy(&magic, head, 4);
  if (starts_with(head, n, "KDMV"))
    return {"a VMware 4 disk image (VMDK sparse extent)", "vmware4"};
  if (starts_with(head, n, "COWD")) return {"a VMware 3 disk image (COWD)", "vmware3"};
  if (starts_with(head, n, "# Disk DescriptorFile"))
    return {"a VMDK text descriptor (give the extent file it names instead)", nullptr};
  if (starts_with(head, n, "QFI\xfb")) return {"a QEMU qcow image", nullptr};
  if (starts_with(head, n, "conectix") || (has_tail && memcmp(tail, "conectix", 8) == 0))
    return {"a VHD image", nullptr};
  if (magic == SPARSE_HEADER_MAGIC) return {"a sparse disk image", "sparse"};
  if (starts_with(head, n, STANDARD_HEADER_MAGIC)) {
    const redolog_header_t *h = reinterpret_cast<const redolog_header_t *>(head);
    // The subtype is looked at only when a whole header was read; a shorter file gets the plain
    // journal answer below.
    if (n == sizeof(*h) && strncmp(h->subtype, REDOLOG_SUBTYPE_GROWING, sizeof(h->subtype)) == 0)
      return {"a growing disk image", "growing"};
    return {"a disk journal (the changes of an undoable or volatile disk)", nullptr};
  }
  return none;
}

std::string hdimage_format_advice(const char *path, const hdimage_format_t &format) {
  std::string text = std::string("'") + path + "' is " + format.name;
  if (format.mode) return text + ": use mode=" + format.mode;
  return text + ", not a format this system reads";
}
