// Sequential reads of a binary scan file decoded a block ahead on a pool's
// threads. The records of a block are found in order on the calling thread (a
// few fields each), and their states and peaks are decoded on the pool, each
// into a slot kept from block to block. A result is used only by the call that
// starts at the offset it was read from, and only when it is clean: the record
// whole within the block, which ends at the file's size; nothing in its counts
// or values that stops the sequential read; its streams inflated to exactly the
// record's peaks; its content plausible. Otherwise the call reads the file the
// usual way and says what it meets, so that scans, messages and positions are
// the same for any number of threads.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "input/BinaryInput.h"
#include "input/BinaryRecord.h"
#include "io/ParallelWork.h"

using namespace byteorder;

namespace {

// A block is about this much of the file a thread, and no more than
// kAheadBytesMost in all: enough that a round's cost does not show, little
// enough for memory.
constexpr size_t kAheadBytesPerThread = 256 * 1024;
constexpr size_t kAheadBytesMost = 4 << 20;

}  // namespace

void BinaryInput::readAheadOn(WorkerPool* threads) {
  dropAhead();
  pool = threads != nullptr && threads->threads() > 1 ? threads : nullptr;
}

bool BinaryInput::takeAhead(Spectrum& spec) {
  FILE* f = file.get();
  const int64_t here = ftello(f);
  if (here < 0) return false;
  // Results the reading has passed are of no use.
  while (aheadNext < aheadCount && aheadScans[aheadNext].start < here) aheadNext++;
  if (aheadNext == aheadCount || aheadScans[aheadNext].start != here) {
    bool decoded = false;
    try {
      decoded = decodeAhead();
    } catch (...) {  // no room for a block: the sequential read goes on alone
      decoded = false;
    }
    if (!decoded) {
      dropAhead();
      return false;
    }
  }
  AheadScan& scan = aheadScans[aheadNext];
  if (scan.start != here || !scan.clean) return false;
  if (fseeko(f, scan.end, SEEK_SET) != 0) {
    fseeko(f, here, SEEK_SET);
    return false;
  }
  aheadNext++;
  // The call's record gets what the sequential read sets, by the same code,
  // and the peaks by a swap: its emptied list is the slot's for the next block.
  fillRecord(spec, scan.info, aheadBlock.data() + scan.at + recordSize(fileVersion));
  std::swap(*spec.getPeaks(), *scan.spec.getPeaks());
  return true;
}

size_t BinaryInput::aheadRecordEnd(size_t at, MSScanInfo& info) const {
  const size_t recSize = recordSize(fileVersion);
  const unsigned char* block = aheadBlock.data();
  int64_t left = static_cast<int64_t>(aheadBlock.size() - at);
  if (left < static_cast<int64_t>(recSize)) return 0;
  decodeScanRecord(block + at, fileVersion, info);
  if (info.zStateCount < 0 || info.ezStateCount < 0 || info.peakCount < 0) return 0;
  left -= static_cast<int64_t>(recSize);
  const int64_t states = statesSize(info);
  if (states > left || info.scanNumbers[0] <= 0 || implausibleRecord(info) != nullptr) return 0;
  left -= states;
  const size_t peaksAt = at + recSize + static_cast<size_t>(states);
  if (!compressed) {
    const int64_t peaks = info.peakCount * kPlainPeakSize;
    return peaks <= left ? peaksAt + static_cast<size_t>(peaks) : 0;
  }
  if (left < 8) return 0;
  const int32_t mzLength = getInt32(block + peaksAt);
  const int32_t intensityLength = getInt32(block + peaksAt + 4);
  if (mzLength < 0 || intensityLength < 0) return 0;
  const int64_t streams = static_cast<int64_t>(mzLength) + intensityLength;
  return streams <= left - 8 ? peaksAt + 8 + static_cast<size_t>(streams) : 0;
}

bool BinaryInput::decodeAhead() {
  dropAhead();
  FILE* f = file.get();
  const int64_t here = ftello(f);
  if (here < kFirstScanOffset || size < kFirstScanOffset || here >= size) return false;
  const size_t wanted = std::min({pool->threads() * kAheadBytesPerThread, kAheadBytesMost,
                                  static_cast<size_t>(size - here)});
  // Read beside the stream, which stays where it is. A stream with no file
  // under it (a gzip file's, which seeks back only by inflating again) reads
  // every scan at its call.
  const int descriptor = fileno(f);
  if (descriptor < 0) return false;
  aheadBlock.resize(wanted);
  size_t got = 0;
  while (got < wanted) {
    const ssize_t n =
        pread(descriptor, aheadBlock.data() + got, wanted - got, static_cast<off_t>(here + static_cast<int64_t>(got)));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  aheadBlock.resize(got);
  for (size_t at = 0;;) {
    MSScanInfo info;
    const size_t end = aheadRecordEnd(at, info);
    if (end == 0) break;
    if (aheadCount == aheadScans.size()) aheadScans.emplace_back();
    AheadScan& scan = aheadScans[aheadCount++];
    scan.start = here + static_cast<int64_t>(at);
    scan.end = here + static_cast<int64_t>(end);
    scan.at = at;
    scan.info = info;
    at = end;
  }
  if (aheadCount == 0) return false;
  pool->forEach(aheadCount, [this](size_t i) { decodeAheadScan(aheadScans[i]); });
  return true;
}

void BinaryInput::decodeAheadScan(AheadScan& scan) const {
  scan.clean = false;
  // A pool's work must not throw: without memory for it the scan is left to
  // the sequential read, which meets the shortage itself.
  try {
    Spectrum& spec = scan.spec;
    spec.clear();
    const unsigned char* states = aheadBlock.data() + scan.at + recordSize(fileVersion);
    fillRecord(spec, scan.info, states);
    const unsigned char* peaksAt = states + statesSize(scan.info);
    const size_t n = static_cast<size_t>(scan.info.peakCount);
    if (compressed) {
      if (decodeCompressedStreams(peaksAt + 8, getInt32(peaksAt), getInt32(peaksAt + 4), scan.info.peakCount,
                                  spec) != nullptr)
        return;
    } else {
      std::vector<Peak_T>& peaks = *spec.getPeaks();
      peaks.resize(n);
      for (size_t i = 0; i < n; i++) {
        peaks[i].mz = getFloat64(peaksAt + i * kPlainPeakSize);
        peaks[i].intensity = getFloat32(peaksAt + i * kPlainPeakSize + 8);
      }
    }
    scan.clean = implausibleContent(spec) == nullptr;
  } catch (...) {
    scan.clean = false;
  }
}
