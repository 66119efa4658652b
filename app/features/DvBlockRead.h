// Reading a DV file on several threads: the file is read in windows of a few
// blocks, each block cut at a line end and read into records on a thread,
// and the blocks joined in file order.
#ifndef PELORIN_DVBLOCKREAD_H
#define PELORIN_DVBLOCKREAD_H

#include <cstddef>
#include <cstdio>

#include "features/DvScans.h"

// A block is taken as read only when it begins where the one-thread read of
// the blocks before it ends, and none of its records looked past the text in
// memory; otherwise that part is read again from where the one-thread read
// stands. So out receives exactly the records of one thread's read. Returns
// false when the file could not be read; out then holds some of its records.
bool readDvInBlocks(FILE* file, DvScans& out, int threads, int blocksAtOnce, size_t blockBytes);

#endif
