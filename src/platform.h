// The few services the dump needs from the system underneath it.
#ifndef TAVLIK_PLATFORM_H
#define TAVLIK_PLATFORM_H

#include <cstddef>

// Length in bytes of the open file behind handle, or -1 on failure; the file
// position is not moved.  Anything but a regular file (a pipe, a FIFO, a
// terminal, a device) has no length known up front and reports 0, as the
// files under /proc do.
long long filelength(int handle);

// Nonzero when handle is a directory: it opens, but holds no bytes to show.
int isdir(int handle);

// One read of at most n bytes: the count read, 0 at the end of the data,
// -1 when the read failed.  An interrupted read is retried.
long rdblk(int handle, void *p, size_t n);

// Writes all n bytes: 0, or -1 when the output cannot take them.
int wrall(int handle, const void *p, size_t n);

// A reader that goes away ends the run at once and silently, even when the
// parent process had chosen to ignore the broken-pipe signal.
void pipeend();

#endif
