#include "input/XmlReadAhead.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "input/ScanInput.h"
#include "io/ParallelWork.h"

namespace {

// A block is this many entries for each thread once the reads go on in order;
// it starts smaller, so that a reader that jumps about decodes little in vain.
constexpr size_t kBlockPerThread = 128;
constexpr size_t kFirstBlockPerThread = 4;
// A block also ends once its scans span this much of the file for each thread
// (at most kMostBlockBytes), so that large scans are not held by the thousand:
// only the last scan of a block can be larger than the gap to the next.
constexpr int64_t kBlockBytesPerThread = int64_t{1} << 20;
constexpr int64_t kMostBlockBytes = int64_t{8} << 20;
// Entries handed to a thread at once: neighbours in the file, read through one
// window of its handle.
constexpr size_t kItemEntries = 32;
constexpr size_t kTwinWindow = size_t{256} << 10;

// The steps of XmlInput's sequential read of one index entry, for the case
// where none of them has anything to say: the header there is that scan's,
// and when its level passes the filter its peaks decode and are finite.
void readClean(RAMPFILE* handle, const std::vector<MSSpectrumType>& filter, XmlReadAhead::Scan& scan) {
  scan.clean = false;
  scan.peaksRead = false;
  readHeader(handle, scan.offset, &scan.header);
  // Only a complete parse carries the number; it leaves no error behind. A
  // capped text may be cut elsewhere by the reader's own handle.
  if (scan.header.scanNumber != scan.number || rampLastHeaderWasCapped(handle)) return;
  if (!levelPasses(filter, scan.header.msLevel)) {
    scan.clean = true;
    return;
  }
  if (!rampReadPeaks(handle, scan.offset, &scan.peaks)) return;
  const PeakFaults faults = peakFaults(scan.peaks);
  if (faults.firstNotFinite != 0 || faults.negativeMz != 0) return;  // something to say
  scan.peaksRead = true;
  scan.clean = true;
}

}  // namespace

PeakFaults peakFaults(const std::vector<Peak_T>& peaks) {
  // One branch-free pass, as every scan pays it; the first bad peak is looked
  // for only when there is one.
  PeakFaults faults;
  unsigned bad = 0;
  for (const Peak_T& peak : peaks) {
    faults.negativeMz += peak.mz < 0 ? 1 : 0;
    const unsigned mzBad = std::fabs(peak.mz) <= std::numeric_limits<double>::max() ? 0 : 1;
    const unsigned intensityBad = std::fabs(peak.intensity) <= std::numeric_limits<float>::max() ? 0 : 1;
    bad |= mzBad | intensityBad;
  }
  for (size_t i = 0; bad != 0 && i < peaks.size(); ++i) {
    if (!std::isfinite(peaks[i].mz) || !std::isfinite(peaks[i].intensity)) {
      faults.firstNotFinite = i + 1;
      break;
    }
  }
  return faults;
}

std::unique_ptr<XmlReadAhead> XmlReadAhead::open(RAMPFILE* file, WorkerPool& pool) {
  RAMPFILE* twin = rampOpenTwin(file, kTwinWindow);
  if (twin == nullptr) return nullptr;
  return std::unique_ptr<XmlReadAhead>(new XmlReadAhead(file, pool, twin));
}

XmlReadAhead::XmlReadAhead(RAMPFILE* f, WorkerPool& p, RAMPFILE* firstTwin) : file(f), pool(p) {
  // Room for every thread's handle, so that keeping one never needs memory.
  allHandles.reserve(pool.threads());
  idleHandles.reserve(pool.threads());
  allHandles.push_back(firstTwin);
  idleHandles.push_back(firstTwin);
}

XmlReadAhead::~XmlReadAhead() {
  for (RAMPFILE* handle : allHandles) rampCloseFile(handle);
}

RAMPFILE* XmlReadAhead::takeHandle() {
  {
    std::lock_guard<std::mutex> lock(handlesGuard);
    if (!idleHandles.empty()) {
      RAMPFILE* handle = idleHandles.back();
      idleHandles.pop_back();
      return handle;
    }
  }
  RAMPFILE* handle = rampOpenTwin(file, kTwinWindow);
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(handlesGuard);
  allHandles.push_back(handle);
  return handle;
}

void XmlReadAhead::giveBack(RAMPFILE* handle) {
  std::lock_guard<std::mutex> lock(handlesGuard);
  idleHandles.push_back(handle);
}

void XmlReadAhead::decodeFrom(int number, const ramp_fileoffset_t* offsets, int lastIndex,
                              const std::vector<MSSpectrumType>& filter) {
  if (scans.size() < blockSize) scans.resize(blockSize);
  used = 0;
  next = 0;
  const size_t threads = pool.threads();
  const int64_t span = std::min(kBlockBytesPerThread * static_cast<int64_t>(threads), kMostBlockBytes);
  int64_t lowest = 0;
  int64_t highest = 0;
  // The entries the sequential walk visits from number on: those with an offset.
  for (int n = number; n <= lastIndex && used < blockSize; ++n) {
    if (offsets[n] < 1) continue;
    const int64_t low = used == 0 ? offsets[n] : std::min(lowest, offsets[n]);
    const int64_t high = used == 0 ? offsets[n] : std::max(highest, offsets[n]);
    if (high - low > span) break;
    lowest = low;
    highest = high;
    scans[used].number = n;
    scans[used].offset = offsets[n];
    scans[used].clean = false;
    ++used;
  }
  const size_t perItem = std::max<size_t>(1, std::min(kItemEntries, used / (2 * threads)));
  const size_t items = (used + perItem - 1) / perItem;
  pool.forEach(items, [&](size_t item) {
    const size_t first = item * perItem;
    const size_t end = std::min(used, first + perItem);
    try {
      RAMPFILE* handle = takeHandle();
      if (handle == nullptr) return;  // left unclean: the sequential read reads them
      for (size_t i = first; i < end; ++i) {
        try {
          readClean(handle, filter, scans[i]);
        } catch (...) {  // out of memory: the sequential read meets it itself
          scans[i].clean = false;
        }
      }
      giveBack(handle);
    } catch (...) {
    }
  });
}

XmlReadAhead::Scan* XmlReadAhead::find(int number, const ramp_fileoffset_t* offsets, int lastIndex,
                                       const std::vector<MSSpectrumType>& filter) {
  while (next < used && scans[next].number < number) ++next;
  if (next == used || scans[next].number != number) {
    // Reads in order grow the block; a jump back or a fresh start begins small.
    const bool inOrder = used > 0 && next == used;
    const size_t threads = pool.threads();
    blockSize = inOrder ? std::min(blockSize * 2, kBlockPerThread * threads) : kFirstBlockPerThread * threads;
    try {
      decodeFrom(number, offsets, lastIndex, filter);
    } catch (...) {  // no memory for the block: the sequential read goes on alone
      used = 0;
      next = 0;
    }
  }
  if (next == used || scans[next].number != number) return nullptr;
  Scan& scan = scans[next++];
  return scan.offset == offsets[number] ? &scan : nullptr;
}
