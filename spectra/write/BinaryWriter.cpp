// The bms1/bms2/cms1/cms2 records of a scan, every field little-endian and
// written on its own (ByteOrder.h), so a file means the same on every host.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "input/BinaryRecord.h"
#include "io/Deflate.h"
#include "write/ScanWriter.h"

using namespace byteorder;

namespace {

constexpr int32_t kWrittenVersion = 3;
// An array buffer grown past this by an unusually large scan is given back.
constexpr size_t kKeptArrayBytes = 4 << 20;

// An empty write passes without calling fwrite, since the data pointer of an empty vector may be
// null. ferror is still checked then, so a failure left on the stream by an earlier write is
// reported here too.
bool writeAll(FILE* file, const void* from, size_t n) {
  return (n == 0 || fwrite(from, 1, n, file) == n) && !ferror(file);
}

}  // namespace

bool writeBinaryFileHeader(FILE* file, int binaryFileType, const MSHeader& h) {
  unsigned char block[kFirstScanOffset];
  putInt32(block, binaryFileType);
  putInt32(block + 4, kWrittenVersion);
  copyHeaderBlock(reinterpret_cast<char*>(block + 8), &h.lines[0][0]);
  return writeAll(file, block, sizeof(block));
}

bool writeBinaryScanHeader(FILE* file, Spectrum& spec, const WriteSettings& settings) {
  const int zCount = spec.sizeZ();
  const int ezCount = spec.sizeEZ();
  // The buffer is sized for the fixed record and both state tables before anything is stored. The
  // loops below advance p unchecked, so they must use these same two counts.
  std::vector<unsigned char> out(kRecordSizeV3 + static_cast<size_t>(zCount) * kZStateSize +
                                 static_cast<size_t>(ezCount) * kEZStateSize);
  unsigned char* p = out.data();
  putInt32(p, spec.getScanNumber(false));
  putInt32(p + 4, spec.getScanNumber(true));
  putFloat64(p + 8, spec.getMZ());
  putFloat32(p + 16, static_cast<float>(rTimeInMinutes(spec.getRTime(), settings)));
  putFloat32(p + 20, spec.getBPI());
  putFloat64(p + 24, spec.getBPM());
  putFloat64(p + 32, spec.getConversionA());
  putFloat64(p + 40, spec.getConversionB());
  putFloat64(p + 48, spec.getTIC());
  putFloat32(p + 56, spec.getIonInjectionTime());
  putInt32(p + 60, zCount);
  putInt32(p + 64, ezCount);
  // The compressed peak block stores byte lengths but no peak count, so this field is what tells
  // how many values its arrays hold.
  putInt32(p + 68, spec.size());
  p += kRecordSizeV3;
  for (int i = 0; i < zCount; i++, p += kZStateSize) {
    ZState& z = spec.atZ(i);
    putInt32(p, z.charge);
    putFloat64(p + 4, z.mPlusH);
  }
  for (int i = 0; i < ezCount; i++, p += kEZStateSize) {
    EZState& z = spec.atEZ(i);
    putInt32(p, z.charge);
    putFloat64(p + 4, z.mPlusH);
    putFloat32(p + 12, static_cast<float>(rTimeInMinutes(z.precursorRTime, settings)));
    // The last field of an EZ entry ends at byte 20: charge 4, mass 8, time 4, area 4.
    putFloat32(p + 16, z.precursorArea);
  }
  return writeAll(file, out.data(), out.size());
}

bool writeBinaryPeaks(FILE* file, Spectrum& spec) {
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  std::vector<unsigned char> out(peaks.size() * kPlainPeakSize);
  unsigned char* p = out.data();
  for (const Peak_T& peak : peaks) {
    putFloat64(p, peak.mz);
    putFloat32(p + 8, peak.intensity);
    p += kPlainPeakSize;
  }
  return writeAll(file, out.data(), out.size());
}

// Builds the whole block in memory: two int32 lengths, the deflated m/z array, then the deflated
// intensity array. Nothing reaches a file here, and out holds a usable block only when the result
// is true.
bool encodeCompressedPeaks(Spectrum& spec, const WriteSettings& settings, std::vector<unsigned char>& out) {
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  const size_t n = peaks.size();
  // The arrays in the byte order of the file, in a buffer the thread keeps: a
  // writer's threads encode scan after scan. +1: never a null source.
  thread_local std::vector<unsigned char> arrays;
  // For 3 peaks the m/z values take bytes 0 to 23, the intensities 24 to 35, and byte 36 is spare.
  arrays.resize(n * 12 + 1);
  unsigned char* mzBytes = arrays.data();
  unsigned char* intensityBytes = arrays.data() + n * 8;
  for (size_t i = 0; i < n; i++) {
    putFloat64(mzBytes + i * 8, peaks[i].mz);
    putFloat32(intensityBytes + i * 4, peaks[i].intensity);
  }
  const bool fast = settings.fastCompression;
  const size_t mzBound = deflateBound(n * 8, fast);
  const size_t intensityBound = deflateBound(n * 4, fast);
  out.resize(8 + mzBound + intensityBound);
  size_t mzLength = 0, intensityLength = 0;
  // The second stream starts where the first really ended, not at its bound, so no gap is left:
  // with mzLength 60 it begins at byte 68. It still fits, as out has room for both bounds.
  const bool ok = deflateArray(mzBytes, n * 8, out.data() + 8, mzBound, mzLength, fast) &&
                  deflateArray(intensityBytes, n * 4, out.data() + 8 + mzLength, intensityBound, intensityLength,
                               fast);
  // Clearing would keep the capacity, so the buffer is swapped with an empty one. A scan of more
  // than 349,525 peaks passes the limit at 12 bytes each. This comes before the return below, so a
  // failed scan gives its memory back too.
  if (arrays.capacity() > kKeptArrayBytes) std::vector<unsigned char>().swap(arrays);
  if (!ok || mzLength > INT32_MAX || intensityLength > INT32_MAX) return false;
  // The lengths are known only after deflating, hence the 8 bytes kept free at the front.
  putInt32(out.data(), static_cast<int32_t>(mzLength));
  putInt32(out.data() + 4, static_cast<int32_t>(intensityLength));
  out.resize(8 + mzLength + intensityLength);
  return true;
}

bool writeEncodedPeaks(FILE* file, const std::vector<unsigned char>& encoded) {
  return writeAll(file, encoded.data(), encoded.size());
}

bool writeCompressedPeaks(FILE* file, Spectrum& spec, const WriteSettings& settings) {
  // Kept by the thread, as the arrays are: a one-thread writer writes scan after scan.
  thread_local std::vector<unsigned char> out;
  const bool ok = encodeCompressedPeaks(spec, settings, out) && writeEncodedPeaks(file, out);
  // Only now, after the write, may the buffer be released.
  if (out.capacity() > kKeptArrayBytes) std::vector<unsigned char>().swap(out);
  return ok;
}
