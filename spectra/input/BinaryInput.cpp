/*
 * Decodes binary scan files whose scans lie end to end after a fixed-size file header, keeping the
 * file position as the only cursor between calls. nextRecord reads and vets the fixed part of a
 * record and leaves the position at its charge states; the caller must then consume the states and
 * the peaks, by readScan's decoding, skipScan's seeking or timeSpan's checking, before the next
 * record can be read. Failures in readScan and its helpers go through damaged, which empties the
 * spectrum and moves to the end of the file. The sequential path first tries scans decoded ahead,
 * while a search by number walks from the first scan.
 */
#include "input/BinaryInput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "input/BinaryRecord.h"
#include "input/Plausible.h"
#include "input/TextInput.h"
#include "io/InflatedStream.h"

using namespace byteorder;

namespace {
// The item size is 1, so fread's result is a byte count and a short read fails. Zero bytes succeed
// without touching the pointer, which may be null for an empty vector.
bool readExactly(FILE* file, void* to, size_t n) { return n == 0 || fread(to, 1, n, file) == n; }
}  // namespace

const char* implausibleRecord(const MSScanInfo& info) {
  if (!mzInRange(info.mz)) return "precursor m/z out of range";
  // isfinite turns away NaN as well as both infinities; a NaN retention time would otherwise make
  // the comparisons in timeSpan meaningless.
  const double values[] = {info.rTime, info.bpi, info.bpm, info.conversionA, info.conversionB, info.tic,
                           info.ionInjectionTime};
  for (double v : values)
    if (!std::isfinite(v)) return "a value that is not a finite number";
  return nullptr;
}

int64_t statesSize(const MSScanInfo& info) {
  return info.zStateCount * kZStateSize + info.ezStateCount * kEZStateSize;
}

// Appends the states, so a spectrum that is reused has to be cleared first, as timeSpan does. The
// pointer runs on from the first loop into the second because the EZ states directly follow the Z
// states in the buffer.
void fillRecord(Spectrum& spec, const MSScanInfo& info, const unsigned char* states) {
  const unsigned char* p = states;
  for (int i = 0; i < info.zStateCount; i++, p += kZStateSize) spec.addZState(getInt32(p), getFloat64(p + 4));
  for (int i = 0; i < info.ezStateCount; i++, p += kEZStateSize)
    spec.addEZState(getInt32(p), getFloat64(p + 4), getFloat32(p + 12), getFloat32(p + 16));
  spec.setScanNumber(info.scanNumbers[0], false);
  spec.setScanNumber(info.scanNumbers[1], true);
  spec.setRTime(info.rTime);
  spec.setMZ(info.mz);
  spec.setBPI(info.bpi);
  spec.setBPM(info.bpm);
  spec.setConversionA(info.conversionA);
  spec.setConversionB(info.conversionB);
  spec.setIonInjectionTime(info.ionInjectionTime);
  spec.setTIC(info.tic);
}

// Lists that are empty pass, which lets timeSpan use this on a spectrum that holds states but no
// peaks.
const char* implausibleContent(Spectrum& spec) {
  for (int i = 0; i < spec.sizeZ(); i++) {
    const ZState& z = spec.atZ(i);
    if (!chargeInRange(z.charge)) return "charge out of range";
    if (!std::isfinite(z.mPlusH)) return "charge state mass that is not a finite number";
  }
  for (int i = 0; i < spec.sizeEZ(); i++) {
    const EZState& z = spec.atEZ(i);
    if (!chargeInRange(z.charge)) return "charge out of range";
    if (!std::isfinite(z.mPlusH) || !std::isfinite(z.precursorRTime) || !std::isfinite(z.precursorArea))
      return "charge state value that is not a finite number";
  }
  for (const Peak_T& p : *spec.getPeaks()) {
    if (!mzInRange(p.mz)) return "peak m/z out of range";
    if (!std::isfinite(p.intensity)) return "peak intensity that is not a finite number";
  }
  return nullptr;
}

BinaryInput::BinaryInput(FileHandle f, int64_t fileSize, const char* name, bool isCompressed, ReaderMessages& said)
    : messages(said),
      file(std::move(f)), size(fileSize), fileName(name), compressed(isCompressed) {
  search.reset(fileSize);
  clearHeaderLines(headerLines);  // a short file has no lines
  unsigned char block[kFirstScanOffset];
  size_t got = fread(block, 1, sizeof(block), file.get());
  // The two leading words are kept even when the rest of the header is cut off, whereas the text
  // lines are copied only from a whole block. A full read leaves the position at the first scan,
  // where sequential reading begins.
  if (got >= 8) {
    typeWordsRead = true;
    binaryFileType = getInt32(block);
    fileVersion = getInt32(block + 4);
  }
  if (got == sizeof(block))
    copyHeaderBlock(&headerLines.lines[0][0], reinterpret_cast<const char*>(block + 8));
}

bool BinaryInput::readsFormat(MSFileFormat format) const { return isScanFileFormat(format); }

int BinaryInput::percent() const {
  // An empty file counts as fully read, which also avoids a division by zero.
  if (size <= 0) return 100;
  return percentOf(static_cast<double>(ftello(file.get())) / static_cast<double>(size));
}

bool BinaryInput::findSpectrum(int direction) {
  bool goOn = search.move(direction);
  fseeko(file.get(), search.offset, SEEK_SET);
  return goOn;
}

// The result is always false so that callers can report and return in one statement. The
// spectrum's file type is carried across the clear; everything decoded so far is dropped.
bool BinaryInput::damaged(Spectrum& spec, int64_t recordStart, const char* what) {
  messages.print(stdout, "Error! Damaged scan record in %s at byte %lld: %s. Reading stops here.\n",
                 fileName.c_str(), static_cast<long long>(recordStart), what);
  MSSpectrumType type = spec.getFileType();
  spec.clear();
  spec.setFileType(type);
  fseeko(file.get(), 0, SEEK_END);  // later calls end as at the end of the file
  return false;
}

int BinaryInput::nextRecord(Spectrum& spec, MSScanInfo& info, int64_t& recordStart) {
  FILE* f = file.get();
  const int64_t recSize = static_cast<int64_t>(recordSize(fileVersion));
  auto fail = [&](const char* what) {
    damaged(spec, recordStart, what);
    return -1;
  };
  recordStart = ftello(f);
  if (recordStart < 0) return fail("cannot tell the position in the file");
  // Must precede the test for a clean end: the constructor has already read such a short file to
  // its end, so nothing would be left and the truncation would pass for an ordinary end.
  if (size < kFirstScanOffset) {
    recordStart = 0;
    return fail("file header cut off");
  }
  int64_t left = size - recordStart;
  if (left <= 0) return 0;
  if (left < recSize || !readScanRecord(f, fileVersion, info)) return fail("scan record cut off");
  // Negative counts are refused before any size is computed from them. A negative size would pass
  // the comparisons with the remaining bytes and become enormous once cast to size_t for an
  // allocation.
  if (info.zStateCount < 0 || info.ezStateCount < 0 || info.peakCount < 0)
    return fail("negative count");
  left -= recSize;
  int64_t states = statesSize(info);
  if (states > left) return fail("charge states run past the end of the file");
  // Only plain peaks have a size that follows from their count. Compressed ones are held against
  // the file later, by the stream lengths stored in front of them.
  if (!compressed && info.peakCount * kPlainPeakSize > left - states)
    return fail("peaks run past the end of the file");
  // A scan number of 0 or less is where a reader stops: say so, with what is left.
  if (info.scanNumbers[0] <= 0) {
    std::string why = "scan number " + std::to_string(info.scanNumbers[0]) + ", with " +
                      std::to_string(size - recordStart) + " bytes from the record to the end of the file";
    return fail(why.c_str());
  }
  if (const char* what = implausibleRecord(info)) return fail(what);
  return 1;
}

const char* BinaryInput::skipScan(const MSScanInfo& info) {
  FILE* f = file.get();
  int64_t skip = info.zStateCount * kZStateSize + info.ezStateCount * kEZStateSize;
  if (compressed) {
    if (fseeko(f, skip, SEEK_CUR) != 0) return "cannot skip charge states";
    unsigned char lengths[8];
    // Measured after the states are passed, so it covers the two length words and the streams
    // behind them; hence the 8 subtracted below.
    int64_t left = size - ftello(f);
    if (left < 8 || !readExactly(f, lengths, 8)) return "peak block cut off";
    int32_t mzLength = getInt32(lengths);
    int32_t intensityLength = getInt32(lengths + 4);
    if (mzLength < 0 || intensityLength < 0) return "negative peak stream length";
    // Widened before adding, since two valid lengths can exceed 32 bits together: 2000000000 and
    // 2000000000 make 4000000000.
    skip = static_cast<int64_t>(mzLength) + intensityLength;
    if (skip > left - 8) return "peak streams run past the end of the file";
  } else {
    // nextRecord has already checked that these bytes lie within the file. That matters because
    // seeking past the end does not fail by itself.
    skip += info.peakCount * kPlainPeakSize;
  }
  if (fseeko(f, skip, SEEK_CUR) != 0) return "cannot skip the scan";
  return nullptr;
}

bool BinaryInput::readScan(Spectrum& spec, int wantedScan) {
  // Scans read ahead serve sequential calls only; a search by number always goes to the file.
  if (wantedScan == 0 && pool != nullptr && takeAhead(spec)) return true;
  FILE* f = file.get();
  int64_t recordStart = ftello(f);
  MSScanInfo info;
  int found;
  if (wantedScan == 0) {
    found = nextRecord(spec, info, recordStart);
  } else {
    // Records vary in length, so a numbered scan is found by walking from the first one. The first
    // match wins, and a later sequential call continues right behind it.
    if (fseeko(f, kFirstScanOffset, SEEK_SET) != 0) return false;
    for (;;) {
      found = nextRecord(spec, info, recordStart);
      if (found != 1 || info.scanNumbers[0] == wantedScan) break;
      if (const char* what = skipScan(info)) return damaged(spec, recordStart, what);
    }
  }
  // Either the file ended, or nextRecord has already reported the damage, so nothing more is
  // printed here.
  if (found != 1) return false;

  // The allocation cannot exceed the file's size, because nextRecord compared the states with the
  // bytes left.
  std::vector<unsigned char> states(static_cast<size_t>(statesSize(info)));
  if (!readExactly(f, states.data(), states.size()))
    return damaged(spec, recordStart, "charge states cut off");
  fillRecord(spec, info, states.data());
  if (!readPeaks(spec, info, recordStart)) return false;
  // Runs last because it needs both states and peaks in place; a single bad value discards the
  // whole scan.
  if (const char* what = implausibleContent(spec)) return damaged(spec, recordStart, what);
  return true;
}

bool BinaryInput::readPeaks(Spectrum& spec, const MSScanInfo& info, int64_t recordStart) {
  FILE* f = file.get();
  if (compressed) {
    int64_t left = size - ftello(f);
    if (const char* what = readCompressedBlock(f, info.peakCount, left, spec))
      return damaged(spec, recordStart, what);
    return true;
  }
  const size_t n = static_cast<size_t>(info.peakCount);
  std::vector<unsigned char> block(n * kPlainPeakSize);
  if (!readExactly(f, block.data(), block.size())) return damaged(spec, recordStart, "peaks cut off");
  std::vector<Peak_T>& peaks = *spec.getPeaks();
  // Sized once and then overwritten by index, so peaks already in the spectrum are replaced
  // instead of added to.
  peaks.resize(n);
  for (size_t i = 0; i < n; i++) {
    peaks[i].mz = getFloat64(block.data() + i * kPlainPeakSize);
    peaks[i].intensity = getFloat32(block.data() + i * kPlainPeakSize + 8);
  }
  return true;
}

namespace {
// Deflate makes at most 1032 bytes of one: a stream shorter than that share of
// the array it should hold cannot hold it.
constexpr int64_t kMostInflation = 1032;

// Whether a compressed peak block could hold its peaks, by the lengths alone.
bool streamsCanHold(int32_t mzLength, int32_t intensityLength, int peakCount) {
  // Each peak needs 8 bytes of m/z and 4 of intensity once inflated. For 1000 peaks that is 8000
  // and 4000 bytes, so the streams need at least 8 and 4 bytes: 7 * 1032 is 7224, too little,
  // while 8 * 1032 is 8256. The 64-bit copy keeps the products from overflowing.
  const int64_t n = peakCount;
  return n * 8 <= kMostInflation * mzLength && n * 4 <= kMostInflation * intensityLength;
}
}  // namespace

bool BinaryInput::timeSpan(float& least, float& most) {
  FILE* f = file.get();
  if (fseeko(f, kFirstScanOffset, SEEK_SET) != 0) return false;
  // The position has moved to the first scan, so scans decoded ahead from the old place are given
  // up.
  dropAhead();
  Spectrum spec;
  std::vector<unsigned char> bytes;
  bool any = false;
  for (;;) {
    MSScanInfo info;
    int64_t recordStart = 0;
    const int found = nextRecord(spec, info, recordStart);
    // Reaching the end cleanly is success only if at least one scan was seen.
    if (found == 0) return any;
    if (found < 0) return false;
    bytes.resize(static_cast<size_t>(statesSize(info)));
    if (!readExactly(f, bytes.data(), bytes.size())) return false;
    // One spectrum serves all records; without this the states of earlier scans would pile up and
    // be checked again.
    spec.clear();
    fillRecord(spec, info, bytes.data());
    if (implausibleContent(spec) != nullptr) return false;  // the states: spec holds no peaks
    if (compressed) {
      unsigned char lengths[8];
      const int64_t left = size - ftello(f);
      if (left < 8 || !readExactly(f, lengths, 8)) return false;
      const int32_t mzLength = getInt32(lengths);
      const int32_t intensityLength = getInt32(lengths + 4);
      if (mzLength < 0 || intensityLength < 0) return false;
      const int64_t streams = static_cast<int64_t>(mzLength) + intensityLength;
      if (streams > left - 8 || !streamsCanHold(mzLength, intensityLength, info.peakCount)) return false;
      if (fseeko(f, streams, SEEK_CUR) != 0) return false;
    } else {
      bytes.resize(static_cast<size_t>(info.peakCount) * kPlainPeakSize);
      if (!readExactly(f, bytes.data(), bytes.size())) return false;
      for (size_t at = 0; at < bytes.size(); at += kPlainPeakSize) {
        const double mz = getFloat64(bytes.data() + at);
        const float intensity = getFloat32(bytes.data() + at + 8);
        if (!mzInRange(mz) || !std::isfinite(intensity)) return false;
      }
    }
    const float t = info.rTime;
    // The first scan sets both bounds, so the caller's initial values do not matter: times 5.0,
    // 3.5 and 7.0 give 5.0/5.0, 3.5/5.0 and 3.5/7.0. Both may already have been changed when a
    // later record makes the result false.
    least = any ? std::min(least, t) : t;
    most = any ? std::max(most, t) : t;
    any = true;
  }
}

bool binaryFileTimeSpan(const char* fileName, bool compressed, float& least, float& most) {
  FileHandle file(openMaybeInflated(fileName, "rb", false));
  if (!file.isOpen()) return false;
  FILE* f = file.get();
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  const int64_t size = ftello(f);
  // The constructor reads the header from the current position, so the file has to be rewound
  // after measuring it.
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) return false;
  // The reader keeps a reference to this object, so it is declared first and outlives the reader.
  ReaderMessages quiet;
  quiet.hold(true);
  BinaryInput input(std::move(file), size, fileName, compressed, quiet);
  return input.timeSpan(least, most);
}
