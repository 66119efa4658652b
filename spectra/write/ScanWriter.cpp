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
  std::string lines;                 // text or MGF
  bool ok = true;
  bool direct = false;  // written by writeScan, not encoded
};

// Scans encoded before they are written: enough that starting the threads
// costs little beside the work, few enough that a window stays small in
// memory (about 25 MB of text at the most, or one scan).
constexpr int kWindowScans = 512;
constexpr size_t kWindowPeaks = 1 << 20;

// The peaks a scan's encoding holds: MGF repeats them in a block per charge.
size_t encodedPeaks(Spectrum& spec, ScanLayout layout) {
  const size_t blocks = layout == ScanLayout::highResMgf ? static_cast<size_t>(std::max(1, spec.sizeZ())) : 1;
  return spec.getPeaks()->size() * blocks;
}

void encode(Spectrum& spec, ScanLayout layout, const WriteSettings& settings, EncodedScan& e) {
  e.ok = true;
  e.direct = false;
  try {
    switch (layout) {
      case ScanLayout::compressed:
        e.ok = encodeCompressedPeaks(spec, e.peaks);
        break;
      case ScanLayout::text:
        // Written in blocks instead, so that its whole text is never in memory.
        if (spec.getPeaks()->size() > kWindowPeaks)
          e.direct = true;
        else
          encodeTextScan(spec, settings, e.lines);
        break;
      default:
        encodeMgfScan(spec, settings, layout == ScanLayout::highResMgf, e.lines);
        break;
    }
  } catch (...) {  // memory ran out in a worker: the scan fails as a write would
    e.ok = false;
  }
}

bool writeEncoded(FILE* file, ScanLayout layout, Spectrum& spec, const WriteSettings& settings,
                  const EncodedScan& e) {
  if (e.direct) return writeScan(file, layout, spec, settings);
  switch (layout) {
    case ScanLayout::compressed:
      // As writeScan: the record is written before the peaks fail.
      return writeBinaryScanHeader(file, spec, settings) && e.ok && writeEncodedPeaks(file, e.peaks);
    case ScanLayout::text:
      return e.ok && writeTextLines(file, e.lines);
    default:
      return e.ok && writeMgfText(file, e.lines);
  }
}

}  // namespace

bool writeScans(FILE* file, ScanLayout layout, int count, const std::function<Spectrum&(int)>& scanAt,
                const WriteSettings& settings) {
  if (settings.threads <= 1 || layout == ScanLayout::binary || count < 2) {
    for (int i = 0; i < count; i++)
      if (!writeScan(file, layout, scanAt(i), settings)) return false;
    return true;
  }
  std::vector<EncodedScan> encoded(static_cast<size_t>(std::min(kWindowScans, count)));
  for (int start = 0; start < count;) {
    int n = 0;
    for (size_t peaks = 0; start + n < count && n < kWindowScans && (n == 0 || peaks < kWindowPeaks); n++)
      peaks += encodedPeaks(scanAt(start + n), layout);
    forEachInParallel(static_cast<size_t>(n), settings.threads, [&](size_t k) {
      encode(scanAt(start + static_cast<int>(k)), layout, settings, encoded[k]);
    });
    for (int k = 0; k < n; k++)
      if (!writeEncoded(file, layout, scanAt(start + k), settings, encoded[static_cast<size_t>(k)])) return false;
    start += n;
  }
  return true;
}
