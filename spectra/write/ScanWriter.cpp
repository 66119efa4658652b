#include "write/ScanWriter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "NumberText.h"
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
      return writeBinaryScanHeader(file, spec, settings) && writeCompressedPeaks(file, spec, settings);
    case ScanLayout::mgf:
      return writeMgfScan(file, spec, settings, false);
    case ScanLayout::highResMgf:
      return writeMgfScan(file, spec, settings, true);
  }
  return false;
}

namespace {

// Scans encoded before they are written: enough that a round of the threads
// costs little beside the work, few enough that a window stays small in
// memory (about a million peaks, or one scan).
constexpr int kWindowScans = 512;
constexpr size_t kWindowPeaks = 1 << 20;
// A buffer grown past this by an unusually large scan is given back after
// the scan is written, so that the kept buffers stay about a window's size.
constexpr size_t kKeptBufferBytes = 64 << 10;

bool encodesOnThreads(ScanLayout layout) { return layout != ScanLayout::binary; }

// The peaks a scan's encoding holds: high-resolution MGF repeats them in a
// block per charge.
size_t encodedPeaks(Spectrum& spec, ScanLayout layout) {
  const size_t blocks = layout == ScanLayout::highResMgf ? static_cast<size_t>(std::max(1, spec.sizeZ())) : 1;
  return spec.getPeaks()->size() * blocks;
}

void encode(Spectrum& spec, ScanLayout layout, const WriteSettings& settings, EncodedScan& e) {
  e.ok = true;
  e.atItsPlace = false;
  try {
    switch (layout) {
      case ScanLayout::compressed:
        e.ok = encodeCompressedPeaks(spec, settings, e.peaks);
        break;
      case ScanLayout::text: {
        // Larger than a window: written in blocks instead, so that its whole
        // text is never held.
        const std::vector<Peak_T>& peaks = *spec.getPeaks();
        if (peaks.size() > kWindowPeaks) {
          e.atItsPlace = true;
          break;
        }
        e.text.clear();
        appendTextScanHeader(e.text, spec, settings);
        appendPeakLines(e.text, peaks.data(), peaks.size(), settings.intensityPrecision, settings.mzPrecision);
        break;
      }
      case ScanLayout::mgf:
      case ScanLayout::highResMgf:
        if (encodedPeaks(spec, layout) > kWindowPeaks)
          e.atItsPlace = true;
        else
          encodeMgfScan(spec, settings, layout == ScanLayout::highResMgf, e.text);
        break;
      case ScanLayout::binary:
        e.atItsPlace = true;
        break;
    }
  } catch (...) {
    // Memory ran out in a worker: the scan is made again at its place, where
    // the sequential writer would meet the same shortage, or none.
    e.atItsPlace = true;
  }
}

bool writeEncoded(FILE* file, ScanLayout layout, Spectrum& spec, const WriteSettings& settings,
                  const EncodedScan& e) {
  if (e.atItsPlace) return writeScan(file, layout, spec, settings);
  switch (layout) {
    case ScanLayout::compressed:
      // As writeScan: the record is written before the peaks fail.
      return writeBinaryScanHeader(file, spec, settings) && e.ok && writeEncodedPeaks(file, e.peaks);
    case ScanLayout::text:
      return e.text.empty() || std::fwrite(e.text.data(), 1, e.text.size(), file) == e.text.size();
    default:
      return writeMgfText(file, e.text);
  }
}

template <typename Buffer>
void keepSmall(Buffer& buffer) {
  if (buffer.capacity() > kKeptBufferBytes) Buffer().swap(buffer);
}

}  // namespace

bool writeScans(FILE* file, ScanLayout layout, int count, const std::function<Spectrum&(int)>& scanAt,
                const WriteSettings& settings) {
  if (settings.threads <= 1 || !encodesOnThreads(layout) || count < 2) {
    for (int i = 0; i < count; i++)
      if (!writeScan(file, layout, scanAt(i), settings)) return false;
    return true;
  }
  EncodedWindow ownWindow;
  std::vector<EncodedScan>& encoded = (settings.window != nullptr ? *settings.window : ownWindow).scans;
  if (encoded.size() < static_cast<size_t>(std::min(kWindowScans, count)))
    encoded.resize(static_cast<size_t>(std::min(kWindowScans, count)));
  // Text and MGF scans go to the file a megabyte at a time straight from their
  // buffers: the one thread that writes copies nothing.
  GatheredText gathered(file);
  const bool gathers = gathered.usable() && layout != ScanLayout::compressed;
  for (int start = 0; start < count;) {
    int n = 0;
    for (size_t peaks = 0; start + n < count && n < kWindowScans && (n == 0 || peaks < kWindowPeaks); n++)
      peaks += encodedPeaks(scanAt(start + n), layout);
    const auto encodeScan = [&](size_t k) {
      encode(scanAt(start + static_cast<int>(k)), layout, settings, encoded[k]);
    };
    const auto writeEncodedScan = [&](size_t k) {
      EncodedScan& e = encoded[k];
      return gathers && !e.atItsPlace
                 ? gathered.add(e.text)
                 : gathered.flush() && writeEncoded(file, layout, scanAt(start + static_cast<int>(k)), settings, e);
    };
    // With kept threads each scan is written as soon as it and those before it
    // are encoded, while the helpers go on with the next ones.
    if (settings.pool != nullptr) {
      if (!settings.pool->forEachInOrder(static_cast<size_t>(n), encodeScan, writeEncodedScan)) return false;
    } else {
      forEachInParallel(static_cast<size_t>(n), settings.threads, encodeScan);
      for (size_t k = 0; k < static_cast<size_t>(n); k++)
        if (!writeEncodedScan(k)) return false;
    }
    // The texts are written before their buffers are used again.
    if (!gathered.flush()) return false;
    for (int k = 0; k < n; k++) {
      keepSmall(encoded[static_cast<size_t>(k)].text);
      keepSmall(encoded[static_cast<size_t>(k)].peaks);
    }
    start += n;
  }
  return true;
}
