// Internal to Velomar: deflating one array into a zlib stream, with a deflate
// state a thread kept for the thread's life, so that the many small arrays of a
// run pay for setting a state up once.
#ifndef VELOMAR_IO_DEFLATE_H
#define VELOMAR_IO_DEFLATE_H

#include <cstddef>

// The libdeflate levels of fast deflating: the fastest rule whose output on real
// and generated peak arrays stays within 1% of zlib's default level
// (bench/compression_levels prints the table behind it). Level 3 first; an
// array it shrinks below an eighth of its size is deflated again at level 6,
// whose lazy matching pays on such very regular peaks, and the smaller kept
// (profile arrays of about a sixth are left to level 3, smaller and faster there).
constexpr int kFastDeflateLevel = 3;
constexpr int kDenseDeflateLevel = 6;
constexpr size_t kDenseShareDivisor = 8;
// Arrays shorter than this go to zlib even when fast: libdeflate makes larger
// streams of a few peaks, and zlib takes little time over them.
constexpr size_t kFastDeflateSmallest = 128;

// The most bytes deflateArray may write for n bytes of input.
size_t deflateBound(size_t n, bool fast);

// Deflates [src, src + n) into [out, out + room) as one zlib stream and sets
// written. Not fast: the bytes of zlib's compress() at its default level. Fast:
// libdeflate by the rule above. False when the deflater refuses (no memory
// for a state, or room too small; deflateBound is always enough).
bool deflateArray(const unsigned char* src, size_t n, unsigned char* out, size_t room, size_t& written,
                  bool fast);

#endif
