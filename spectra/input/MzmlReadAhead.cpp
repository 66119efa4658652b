#include "input/MzmlReadAhead.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "input/MzmlParse.h"
#include "input/MzmlPeaks.h"
#include "input/MzmlQuickScan.h"
#include "input/Plausible.h"
#include "input/ScanInput.h"
#include "io/ParallelWork.h"

namespace {

// Items a block is cut into for each thread, so that threads that finish
// early take more; an item is no smaller than this, so that a small block
// does not cost a round of waking threads for nothing.
constexpr size_t kItemsPerThread = 8;
constexpr size_t kLeastItemBytes = 8 << 10;
// "<spectrum" and the byte after it, which tells it from "<spectrumList".
constexpr size_t kTagHead = 10;

bool endsSpectrumName(char c) { return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool mzmlPrecursorUsable(const MzmlSpectrum& s) {
  const double mz = s.precursorMz();
  return mz >= 0 && mzInRange(mz);
}

struct MzmlReadAhead::Decoder {
  MzmlParser parser;
  MzmlQuickBuffers quick;
  MzmlPeakBuffers peakBuffers;
  Spectrum scratch;
  std::vector<std::unique_ptr<MzmlAheadSpectrum>> held;
  size_t count = 0;

  ~Decoder() { mzmlFreeParser(parser); }
  MzmlAheadSpectrum& slot() {
    if (count == held.size()) held.emplace_back(new MzmlAheadSpectrum);
    return *held[count++];
  }
};

MzmlReadAhead::MzmlReadAhead(WorkerPool& workers, const MzmlParamGroups& paramGroups)
    : pool(workers), groups(paramGroups) {}

MzmlReadAhead::~MzmlReadAhead() = default;

void MzmlReadAhead::clear() {
  blockStart = -1;
  claim = 0;
  order.clear();
  offsets.clear();
  next = 0;
}

bool MzmlReadAhead::covers(int64_t position, const std::vector<MSSpectrumType>& filter) const {
  return blockStart >= 0 && position >= blockStart && position < blockStart + static_cast<int64_t>(claim) &&
         filter == blockFilter;
}

MzmlAheadSpectrum* MzmlReadAhead::at(int64_t position) {
  while (next < offsets.size() && offsets[next] < position) ++next;
  return next < offsets.size() && offsets[next] == position ? order[next] : nullptr;
}

void MzmlReadAhead::decode(const char* bytes, size_t size, int64_t offset, const std::vector<MSSpectrumType>& filter) {
  clear();
  if (size <= kTagHead) return;
  blockFilter = filter;
  data = bytes;
  length = size;
  claim = size - kTagHead;
  const size_t items =
      std::max<size_t>(1, std::min(pool.threads() * kItemsPerThread, claim / kLeastItemBytes));
  itemBytes = (claim + items - 1) / items;
  while (decoders.size() < items) decoders.emplace_back(new Decoder);
  blockStart = offset;
  pool.forEach(items, [this](size_t item) {
    Decoder& decoder = *decoders[item];
    try {
      decodeRange(decoder, item);
    } catch (...) {  // out of memory: the input reads these spectra itself
      decoder.count = 0;
    }
  });
  data = nullptr;
  size_t total = 0;
  for (size_t item = 0; item < items; ++item) total += decoders[item]->count;
  order.reserve(total);
  offsets.reserve(total);
  for (size_t item = 0; item < items; ++item) {
    Decoder& decoder = *decoders[item];
    for (size_t k = 0; k < decoder.count; ++k) {
      order.push_back(decoder.held[k].get());
      offsets.push_back(decoder.held[k]->offset);
    }
  }
}

// Every spectrum whose start tag lies in the item's share of the block. A
// spectrum read whole holds no other start tag, so the search goes on past it.
void MzmlReadAhead::decodeRange(Decoder& d, size_t item) {
  d.count = 0;
  const size_t to = std::min(claim, (item + 1) * itemBytes);
  MzmlParser& p = d.parser;
  // The groups are only looked up inside a spectrum.
  p.groups = const_cast<MzmlParamGroups*>(&groups);
  p.filter = &blockFilter;
  for (size_t from = item * itemBytes; from < to;) {
    // A tag that starts before `to` has its name and the byte after it before to + kTagHead - 1.
    const void* hit = memmem(data + from, to + kTagHead - 2 - from, "<spectrum", 9);
    if (hit == nullptr) return;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
    if (!endsSpectrumName(data[at + 9])) {
      from = at + 1;
      continue;
    }
    MzmlAheadSpectrum& h = d.slot();
    h.offset = blockStart + static_cast<int64_t>(at);
    h.clean = false;
    h.peaksRead = false;
    h.length = 0;
    p.spectrum = &h.spectrum;
    size_t scanned = 0;
    if (mzmlQuickScan(p, d.quick, data + at, length - at, h.offset, &scanned) != MzmlQuick::done) {
      from = at + 1;
      continue;
    }
    h.length = scanned;
    from = at + scanned;
    // Decoded here or not at all: no text is kept in the block.
    struct Forget {
      MzmlSpectrum& s;
      ~Forget() { s.forgetInPlaceTexts(); }
    } forget{h.spectrum};
    // What MzmlInput's delivery checks, in its order; any message leaves the
    // spectrum to the input.
    const MzmlSpectrum& s = h.spectrum;
    if (!s.problem.empty()) continue;
    if (!levelPasses(blockFilter, s.msLevel)) {
      h.clean = true;
      continue;
    }
    if (s.msLevel > 1 && !mzmlPrecursorUsable(s)) continue;
    std::vector<Peak_T>& peaks = *d.scratch.getPeaks();
    peaks.clear();
    std::string why;
    if (!mzmlAddPeaks(s, d.peakBuffers, d.scratch, &why)) continue;
    size_t negative = 0;
    for (const Peak_T& peak : peaks) negative += peak.mz < 0 ? 1 : 0;
    if (negative != 0) continue;
    h.peaks.swap(peaks);
    h.peaksRead = true;
    h.clean = true;
  }
}
