// Internal to Velomar: the pieces of the bms1/bms2/cms1/cms2 files that the
// binary input and MSReader's public record functions share. Every field is
// little-endian (ByteOrder.h).
#ifndef VELOMAR_INPUT_BINARYRECORD_H
#define VELOMAR_INPUT_BINARYRECORD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ReaderTypes.h"
#include "Spectrum.h"
#include "io/HeaderBlock.h"

// The file type and version words, then the header block.
constexpr int64_t kFirstScanOffset = 8 + static_cast<int64_t>(kHeaderBlockSize);
constexpr size_t kRecordSizeV3 = 72;
constexpr int64_t kZStateSize = 12;
constexpr int64_t kEZStateSize = 20;
constexpr int64_t kPlainPeakSize = 12;

// The scan record's size in a file of the given version.
size_t recordSize(int version);
// The scan record of that version at p (recordSize(version) bytes).
void decodeScanRecord(const unsigned char* p, int version, MSScanInfo& info);
// Reads one scan record of that version; false when it is missing or cut off.
bool readScanRecord(FILE* file, int version, MSScanInfo& info);
// Reads one compressed peak block of peakCount peaks, with at most `remaining`
// bytes left in the file, adding the peaks behind those spec holds. Returns null,
// or what is wrong with the block.
const char* readCompressedBlock(FILE* file, int peakCount, int64_t remaining, Spectrum& spec);
// The same for the two streams of a block in memory, one after the other.
const char* decodeCompressedStreams(const unsigned char* streams, int32_t mzLength, int32_t intensityLength,
                                    int peakCount, Spectrum& spec);
// The bytes from the current position to the end of the file, or -1.
int64_t bytesLeft(FILE* file);

#endif
