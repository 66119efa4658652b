// Sequential reads of a text scan file decoded a block ahead on a pool's
// threads. The buffer is split at scan lines into a few slices a thread, and each
// slice is read call after call by the same line code over memory. A result is
// used only by the call that starts at the offset it was read from, and only
// when it is clean: no message, its scan found, no header line. Otherwise the
// call reads the file the usual way.
//
// Why a clean result is the call's: the slice holds the same bytes from the
// same line start, and nothing the line code reads depends on how much lies
// buffered ahead. Line pieces end at the first line feed within 255 characters;
// a number is read from at most its first 1 MB; plain peak lines, taken in a
// loop while 128 bytes lie ahead, read as the general peak line would. A slice
// ends at a line feed followed by an S (or at the end of the stream), and a
// call there that has found its scan returns, whether it meets the end of the
// memory or the next S line.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "input/TextInput.h"
#include "io/ParallelWork.h"

namespace {

// A block is about this much text a thread, and no more than kAheadBytesMost
// in all: enough that a round's cost does not show, little enough for memory.
constexpr size_t kAheadBytesPerThread = 256 * 1024;
constexpr size_t kAheadBytesMost = 4 << 20;
// Slices a thread: a thread that the system holds up delays a round by less.
constexpr size_t kSlicesPerThread = 4;

// Scan lines: an S right after a line feed.
bool scanStartsAt(const char* p, const char* begin) { return p > begin && *p == 'S' && p[-1] == '\n'; }

// The first scan line at or after from and before end; end when none.
const char* nextScanStart(const char* from, const char* begin, const char* end) {
  for (const char* p = from; p < end; p++) {
    p = static_cast<const char*>(std::memchr(p, 'S', static_cast<size_t>(end - p)));
    if (p == nullptr) return end;
    if (scanStartsAt(p, begin)) return p;
  }
  return end;
}

// The last scan line after begin and before end; begin when none.
const char* lastScanStart(const char* begin, const char* end) {
  for (const char* p = end; p > begin + 1;) {
    p = static_cast<const char*>(memrchr(begin + 1, 'S', static_cast<size_t>(p - (begin + 1))));
    if (p == nullptr) return begin;
    if (scanStartsAt(p, begin)) return p;
  }
  return begin;
}

}  // namespace

TextInput::TextInput(const char* data, size_t length, int64_t startOffset, ReaderMessages& said)
    : messages(said), size(startOffset + static_cast<int64_t>(length)), source(data, length, startOffset) {
  clearHeaderLines(headerLines);
  inMemory = true;
}

void TextInput::readAheadOn(WorkerPool* threads) {
  dropAhead();
  pool = threads != nullptr && threads->threads() > 1 ? threads : nullptr;
}

void TextInput::dropAhead() {
  aheadSlice = aheadSlices.size();
  aheadScan = 0;
}

bool TextInput::takeAhead(Spectrum& spec) {
  const int64_t here = source.position();
  bool decoded = false;
  // Results the reading has passed are of no use.
  for (;;) {
    if (aheadSlice >= aheadSlices.size()) {
      if (decoded || !decodeAheadIfMemory(spec.getFileType())) return false;
      decoded = true;
      continue;
    }
    AheadSlice& slice = aheadSlices[aheadSlice];
    if (aheadScan >= slice.count) {
      aheadSlice++;
      aheadScan = 0;
    } else if (slice.scans[aheadScan].start < here) {
      aheadScan++;
    } else {
      break;
    }
  }
  AheadScan& scan = aheadSlices[aheadSlice].scans[aheadScan];
  if (scan.start != here || !scan.clean || aheadType != spec.getFileType()) return false;
  // After a seek the bytes may no longer be buffered; the position moves over them.
  const size_t length = static_cast<size_t>(scan.end - here);
  if (!source.fill(length)) return false;
  // The record's scan ID and filter are the caller's, which a read leaves alone.
  std::swap(spec, scan.spec);
  spec.setScanID(scan.spec.getScanID());
  char filter[257];
  if (scan.spec.getRawFilter(filter, sizeof filter - 1)) spec.setRawFilter(filter);
  source.advance(length);
  aheadScan++;
  return true;
}

bool TextInput::decodeAheadIfMemory(MSSpectrumType type) {
  try {
    return decodeAhead(type);
  } catch (...) {  // no room for a block: the sequential read goes on alone
    dropAhead();
    return false;
  }
}

bool TextInput::decodeAhead(MSSpectrumType type) {
  dropAhead();
  // The first call reads the header lines, and a cut last line is the file's own.
  if (!source.fill(1) || source.peek() != 'S') return false;
  if (cutLineStart >= 0 && source.position() >= cutLineStart) return false;
  const size_t threads = pool->threads();
  source.fill(std::min(threads * kAheadBytesPerThread, kAheadBytesMost));
  const int64_t offset = source.position();
  const char* begin = source.next();
  const char* end = source.end();
  const bool toCutLine = cutLineStart >= 0 && cutLineStart - offset <= static_cast<int64_t>(source.available());
  if (toCutLine) end = begin + (cutLineStart - offset);
  // Unless the block ends the file, it ends before a scan line, where the file
  // goes on with the next scan.
  if (toCutLine || !source.streamEnded()) end = lastScanStart(begin, end);
  if (end == begin) return false;
  std::vector<const char*> cuts{begin};
  const size_t wanted = threads * kSlicesPerThread;
  const size_t share = static_cast<size_t>(end - begin) / wanted;
  for (size_t k = 1; k < wanted; k++) {
    const char* from = std::max(begin + k * share, cuts.back() + 1);
    const char* cut = nextScanStart(from, begin, end);
    if (cut >= end) break;
    cuts.push_back(cut);
  }
  cuts.push_back(end);
  const size_t slices = cuts.size() - 1;
  if (aheadSlices.size() < slices) aheadSlices.resize(slices);
  pool->forEach(slices, [&](size_t i) {
    decodeSlice(aheadSlices[i], cuts[i], static_cast<size_t>(cuts[i + 1] - cuts[i]), offset + (cuts[i] - begin), type);
  });
  for (size_t i = slices; i < aheadSlices.size(); i++) aheadSlices[i].count = 0;
  aheadType = type;
  aheadSlice = 0;
  aheadScan = 0;
  return true;
}

void TextInput::decodeSlice(AheadSlice& slice, const char* data, size_t length, int64_t offset,
                            MSSpectrumType type) {
  slice.count = 0;
  // A pool's work must not throw: without memory for them the slice's scans are
  // left to the sequential read, which meets the shortage itself.
  try {
    readSliceScans(slice, data, length, offset, type);
  } catch (...) {
    slice.count = 0;
  }
}

void TextInput::readSliceScans(AheadSlice& slice, const char* data, size_t length, int64_t offset,
                               MSSpectrumType type) {
  ReaderMessages said;
  said.hold(true);
  TextInput part(data, length, offset, said);
  while (!part.source.atEnd()) {
    if (slice.count == slice.scans.size()) slice.scans.emplace_back();
    AheadScan& scan = slice.scans[slice.count++];
    scan.spec.clear();
    scan.spec.setFileType(type);
    scan.start = part.source.position();
    part.metHeaderLine = false;
    Read read{scan.spec, 0, type};
    const Step step = part.readLines(read);
    scan.end = part.source.position();
    // A call that met the slice's end before its scan began would go on in the file.
    scan.clean = step == Step::found && read.found && said.empty() && !part.metHeaderLine;
    said.take();
    if (scan.end == scan.start) {  // cannot happen: every call takes its S line
      scan.clean = false;
      break;
    }
  }
}
