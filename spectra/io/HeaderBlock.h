// Internal to Velomar: the block of 16 header lines of 128 bytes that MSHeader
// holds and the binary files store as is.
#ifndef VELOMAR_IO_HEADERBLOCK_H
#define VELOMAR_IO_HEADERBLOCK_H

#include <cstddef>

constexpr int kHeaderLines = 16;
constexpr size_t kHeaderLineSize = 128;
constexpr size_t kHeaderBlockSize = kHeaderLines * kHeaderLineSize;

// Copies each line of a block up to its terminator (127 characters at most) and
// fills the rest of the line with zeros: other writers leave garbage behind the
// terminator, and the same lines must always give the same bytes.
void copyHeaderBlock(char* to, const char* from);

#endif
