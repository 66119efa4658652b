#include "write/ScanWriter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "io/ParallelWork.h"

bool writeFileHeader(FILE* file, ScanLayout layout, const MSHeader& header, int binaryFileType) {
  switch (layout) {
    case ScanLayout::text:
      return writeTextFileHeader(file, header);
    case ScanLayout::binary:
    case ScanLayout::compressed:
      return writeBinaryFileHeader(file, binaryFileType, header);
    case ScanLayout::mgf:
      return writeMgfFileHeader(file, false);
    case ScanLayout::highResMgf:
      return writeMgfFileHeader(file, true);
  }
  return false;
}

double rTimeInMinutes(float rTime, const WriteSettings& settings) {
  const double t = rTime;
  return settings.rTimeInSeconds ? t / 60.0 : t;
}

double rTimeInSeconds(float rTime, const WriteSettings& settings) {
  const double t = rTime;
  return settings.rTimeInSeconds ? t : t * 60.0;
}

bool writeScan(FILE* file, ScanLayout layout, Spectrum& spec, const WriteSettings& settings) {
  switch (layout) {
    case ScanLayout::text:
      return writeTextScanHeader(file, spec, settings) && writePeakLines(file, spec, settings);
    case ScanLayout::binary:
      return writeBinaryScanHeader(file, spec, settings) && writeBinaryPeaks(file, spec);
    case ScanLayout::compressed:
      return writeBinaryScanHeader(file, spec, settings) && writeCompressedPeaks(file, spec);
    case ScanLayout::mgf:
      return writeMgfScan(file, spec, settings, false);
    case ScanLayout::highResMgf:
      return writeMgfScan(file, spec, settings, true);
  }
  return false;
}

namespace {

// Each scan's compressed peak streams, made before the scan is written.
struct EncodedScan {
  std::vector<unsigned char> peaks;
  bool ok = true;
};

// Scans encoded before they are written: enough that starting the threads
// costs little beside the work, few enough that a window stays small in
// memory (about a million peaks, or one scan).
constexpr int kWindowScans = 512;
constexpr size_t kWindowPeaks = 1 << 20;

void encode(Spectrum& spec, EncodedScan& e) {
  try {
    e.ok = encodeCompressedPeaks(spec, e.peaks);
  } catch (...) {  // memory ran out in a worker: the scan fails as a write would
    e.ok = false;
  }
}

}  // namespace

bool writeScans(FILE* file, ScanLayout layout, int count, const std::function<Spectrum&(int)>& scanAt,
                const WriteSettings& settings) {
  // Only deflate pays for the threads: text and MGF lines are made faster than
  // they can be handed from thread to thread (measured slower on 4 and 15 threads).
  if (settings.threads <= 1 || layout != ScanLayout::compressed || count < 2) {
    for (int i = 0; i < count; i++)
      if (!writeScan(file, layout, scanAt(i), settings)) return false;
    return true;
  }
  std::vector<EncodedScan> encoded(static_cast<size_t>(std::min(kWindowScans, count)));
  for (int start = 0; start < count;) {
    int n = 0;
    for (size_t peaks = 0; start + n < count && n < kWindowScans && (n == 0 || peaks < kWindowPeaks); n++)
      peaks += scanAt(start + n).getPeaks()->size();
    const auto encodeScan = [&](size_t k) { encode(scanAt(start + static_cast<int>(k)), encoded[k]); };
    if (settings.pool != nullptr)
      settings.pool->forEach(static_cast<size_t>(n), encodeScan);
    else
      forEachInParallel(static_cast<size_t>(n), settings.threads, encodeScan);
    for (int k = 0; k < n; k++) {
      Spectrum& spec = scanAt(start + k);
      const EncodedScan& e = encoded[static_cast<size_t>(k)];
      // As writeScan: the record is written before the peaks fail.
      if (!(writeBinaryScanHeader(file, spec, settings) && e.ok && writeEncodedPeaks(file, e.peaks))) return false;
    }
    start += n;
  }
  return true;
}
