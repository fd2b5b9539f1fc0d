#pragma once
// Recognises disk-image files by their signatures, so that a file given in the wrong mode (or in
// none) is named as what it is instead of being measured as a flat disk.

#include <string>

struct hdimage_format_t {
  const char *name;  // for example "a VMware 4 disk image"
  const char *mode;  // the mode that reads it, or null: not a format this system reads
};

// The format of the file at `path` when it carries a known signature, else a null name (also
// when the file cannot be read).
hdimage_format_t hdimage_detect_format(const char *path);

// "'file' is NAME: use mode=MODE" or "'file' is NAME, not a format this system reads".
std::string hdimage_format_advice(const char *path, const hdimage_format_t &format);
