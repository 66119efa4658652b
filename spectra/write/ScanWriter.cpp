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

struct EncodedScan {
  std::vector<unsigned char> peaks;  // compressed
  std::string blocks;                // MGF
  bool ok = true;
};

// Scans encoded before they are written: enough that starting the threads
// costs little beside the work, few enough that a window of large scans stays
// small in memory.
constexpr int kWindowScans = 512;

}  // namespace

bool writeScans(FILE* file, ScanLayout layout, int count, const std::function<Spectrum&(int)>& scanAt,
                const WriteSettings& settings) {
  const bool encodedApart =
      layout == ScanLayout::compressed || layout == ScanLayout::mgf || layout == ScanLayout::highResMgf;
  if (settings.threads <= 1 || !encodedApart || count < 2) {
    for (int i = 0; i < count; i++)
      if (!writeScan(file, layout, scanAt(i), settings)) return false;
    return true;
  }
  const int window = kWindowScans;
  std::vector<EncodedScan> encoded(static_cast<size_t>(std::min(window, count)));
  for (int start = 0; start < count; start += window) {
    const int n = std::min(window, count - start);
    forEachInParallel(static_cast<size_t>(n), settings.threads, [&](size_t k) {
      EncodedScan& e = encoded[k];
      Spectrum& spec = scanAt(start + static_cast<int>(k));
      try {
        if (layout == ScanLayout::compressed)
          e.ok = encodeCompressedPeaks(spec, e.peaks);
        else
          encodeMgfScan(spec, settings, layout == ScanLayout::highResMgf, e.blocks);
      } catch (...) {  // memory ran out in a worker: the scan fails as a write would
        e.ok = false;
      }
    });
    for (int k = 0; k < n; k++) {
      EncodedScan& e = encoded[static_cast<size_t>(k)];
      if (layout == ScanLayout::compressed) {
        // As writeScan: the record is written before the peaks fail.
        if (!writeBinaryScanHeader(file, scanAt(start + k), settings)) return false;
        if (!e.ok || !writeEncodedPeaks(file, e.peaks)) return false;
      } else if (!e.ok || !writeMgfText(file, e.blocks)) {
        return false;
      }
    }
  }
  return true;
}
