/*
 * Decodes scan records and compressed peak blocks of a binary scan file, from an open file or from
 * memory. The functions that take a file fetch the bytes, then hand them to the in-memory
 * decoders, so both routes give the same values. The record has to come first: its peakCount fixes
 * how many bytes the two streams after it must inflate to. Failure is told by the return value:
 * false, -1 or a constant text.
 */
#include "input/BinaryRecord.h"

#include <vector>

#include "ByteOrder.h"
#include "io/Inflate.h"

using namespace byteorder;

namespace {
// An array buffer grown past this by an unusually large scan is given back.
constexpr size_t kKeptArrayBytes = 4 << 20;
}  // namespace

// Fields that an older layout lacks keep the values of MSScanInfo{}. Counts are passed on as
// stored, negative ones included, so a caller has to check them before using them as sizes.
void decodeScanRecord(const unsigned char* p, int version, MSScanInfo& info) {
  info = MSScanInfo{};
  info.scanNumbers[0] = getInt32(p);
  info.scanNumbers[1] = getInt32(p + 4);
  info.mz = getFloat64(p + 8);
  info.rTime = getFloat32(p + 16);
  if (version <= 1) {
    info.zStateCount = getInt32(p + 20);
    info.peakCount = getInt32(p + 24);
    return;
  }
  info.bpi = getFloat32(p + 20);
  info.bpm = getFloat64(p + 24);
  info.conversionA = getFloat64(p + 32);
  info.conversionB = getFloat64(p + 40);
  info.tic = getFloat64(p + 48);
  info.ionInjectionTime = getFloat32(p + 56);
  info.zStateCount = getInt32(p + 60);
  // Version 2 has no ezStateCount, so its peakCount takes that place and the record ends at 64 + 4
  // = 68 bytes.
  if (version == 2) {
    info.peakCount = getInt32(p + 64);
  } else {
    info.ezStateCount = getInt32(p + 64);
    info.peakCount = getInt32(p + 68);
  }
}

namespace {

bool readExactly(FILE* file, void* to, size_t n) { return n == 0 || fread(to, 1, n, file) == n; }

}  // namespace

size_t recordSize(int version) {
  if (version <= 1) return 28;
  if (version == 2) return 68;
  return kRecordSizeV3;
}

bool readScanRecord(FILE* file, int version, MSScanInfo& info) {
  unsigned char record[kRecordSizeV3];
  size_t size = recordSize(version);
  info = MSScanInfo{};
  if (file == nullptr || fread(record, 1, size, file) != size) return false;
  decodeScanRecord(record, version, info);
  return true;
}

const char* readCompressedBlock(FILE* file, int peakCount, int64_t remaining, Spectrum& spec) {
  unsigned char lengths[8];
  if (remaining < 8 || !readExactly(file, lengths, 8)) return "peak block cut off";
  int32_t mzLength = getInt32(lengths);
  int32_t intensityLength = getInt32(lengths + 4);
  if (mzLength < 0 || intensityLength < 0) return "negative peak stream length";
  // Added in 64 bits, as two lengths near 2147483647 would overflow an int32_t. The sum is checked
  // against the file before memory is allocated, so a damaged length cannot ask for more than the
  // file holds.
  int64_t streams = static_cast<int64_t>(mzLength) + intensityLength;
  if (streams > remaining - 8) return "peak streams run past the end of the file";
  std::vector<unsigned char> packed(static_cast<size_t>(streams));
  if (!readExactly(file, packed.data(), packed.size())) return "peak streams cut off";

  return decodeCompressedStreams(packed.data(), mzLength, intensityLength, peakCount, spec);
}

const char* decodeCompressedStreams(const unsigned char* streams, int32_t mzLength, int32_t intensityLength,
                                    int peakCount, Spectrum& spec) {
  // The inflated arrays in buffers the thread keeps: a reader's threads decode
  // scan after scan.
  thread_local std::vector<unsigned char> mzBytes;
  thread_local std::vector<unsigned char> intensityBytes;
  // peakCount must not be negative here. For 100 peaks the streams have to give 800 and 400 bytes.
  const size_t n = static_cast<size_t>(peakCount);
  const char* what = nullptr;
  if (!inflateExactly(streams, static_cast<size_t>(mzLength), n * 8, mzBytes))
    what = "m/z stream does not hold the record's peaks";
  else if (!inflateExactly(streams + mzLength, static_cast<size_t>(intensityLength), n * 4, intensityBytes))
    what = "intensity stream does not hold the record's peaks";
  // Peaks are added only once both streams have inflated, so a failure leaves the list in spec as
  // it was.
  if (what == nullptr) {
    std::vector<Peak_T>& peaks = *spec.getPeaks();
    const size_t base = peaks.size();  // added behind any peaks already there
    peaks.resize(base + n);
    for (size_t i = 0; i < n; i++) {
      peaks[base + i].mz = getFloat64(mzBytes.data() + i * 8);
      peaks[base + i].intensity = getFloat32(intensityBytes.data() + i * 4);
    }
  }
  // Swapping with an empty vector frees the memory, which clear() would keep. This runs after a
  // failure too.
  for (std::vector<unsigned char>* kept : {&mzBytes, &intensityBytes})
    if (kept->capacity() > kKeptArrayBytes) std::vector<unsigned char>().swap(*kept);
  return what;
}

int64_t bytesLeft(FILE* file) {
  int64_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  int64_t end = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0) return -1;
  return end - here;
}
