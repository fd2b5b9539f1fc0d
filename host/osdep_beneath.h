#pragma once
// Opening a file that an outside party names (a guest's TFTP request) inside a folder the user
// chose. The name is resolved beneath the folder only: no component of it may be a symbolic link
// (whatever it points at), and an absolute name or a ".." component is refused before anything is
// looked up, so no name can reach a file outside the folder. Results follow the C library: -1 or
// null with errno set (ELOOP for a link on the way, EXDEV for a name that would leave the folder).

#include <sys/types.h>

#include <cstdio>

// Opens `name`, relative to the folder `root`, with the open(2) `flags` (O_CLOEXEC is added;
// O_CREAT uses `mode`). Uses the kernel's own beneath-resolution where it has one, and walks the
// name one component at a time otherwise.
int qx_open_beneath(const char *root, const char *name, int flags, mode_t mode = 0644);

// The same as a stdio stream. `how` is "rb" (read), "r+b" (read and write an existing file) or
// "wbx" (create a new, empty file; fails with EEXIST when the name exists in any form).
FILE *qx_fopen_beneath(const char *root, const char *name, const char *how);

// The component walk alone, for hosts without the kernel's resolution (and for the tests of both).
int qx_open_beneath_walk(const char *root, const char *name, int flags, mode_t mode = 0644);
