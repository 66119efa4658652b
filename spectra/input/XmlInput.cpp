#include "input/XmlInput.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Mass.h"
#include "input/Plausible.h"
#include "ramp/RampFile.h"

namespace {

MSActivation activationFromText(const char* text) {
  static const struct {
    const char* name;
    MSActivation method;
  } kMethods[] = {{"CID", CID}, {"ECD", ECD}, {"ETD", ETD}, {"PQD", PQD}, {"HCD", HCD}};
  for (const auto& m : kMethods) {
    if (std::strcmp(text, m.name) == 0) return m.method;
  }
  return UnknownActivation;
}

// Damage that the layer met: the scan is refused, reading goes on.
void reportDamage(ReaderMessages& messages, RAMPFILE* file, const char* fileName, int scan) {
  const char* why = rampLastError(file);
  if (why[0] == '\0') return;
  if (scan > 0) {
    messages.print(stderr, "ERROR: Failure reading scan %d of %s: %s\n", scan, fileName, why);
  } else {
    messages.print(stderr, "ERROR: Failure indexing %s: %s\n", fileName, why);
  }
}

void reportIndexCorrupted(ReaderMessages& messages) {
  messages.print(stderr, "ERROR: Failure reading scan, index corrupted.  Line endings may have changed during transfer.");
}

// Whether a header read through the index for scan `number` is that scan's. A
// scan that starts there but cannot be read still names itself in its start tag.
bool headerIsScan(RAMPFILE* file, const ScanHeaderStruct& header, int number) {
  if (header.scanNumber == number) return true;
  if (header.scanNumber != -1) return false;  // another scan, or none (0) starts there
  const int named = rampLastScanNumber(file);
  return named == 0 || named == number;
}

void reportMisplaced(ReaderMessages& messages, RAMPFILE* file, const char* fileName, int number, ramp_fileoffset_t offset,
                     const ScanHeaderStruct& header, const char* consequence) {
  const int found = header.scanNumber == -1 ? rampLastScanNumber(file) : header.scanNumber;
  if (found > 0) {
    messages.print(stderr, "ERROR: Failure reading scan %d of %s: its index entry points at scan %d (byte %lld)%s\n",
                   number, fileName, found, static_cast<long long>(offset), consequence);
  } else {
    messages.print(stderr,
                   "ERROR: Failure reading scan %d of %s: its index entry points at byte %lld, where no scan starts%s\n",
                   number, fileName, static_cast<long long>(offset), consequence);
  }
}

}  // namespace

std::unique_ptr<ScanInput> XmlInput::open(const char* fileName, const InputSettings& settings) {
  RAMPFILE* handle = rampOpenFile(fileName);
  if (handle == nullptr) {
    settings.messages->print(stderr, "ERROR: Failure reading input file %s\n", fileName);
    return nullptr;
  }
  handle->source->reportTo(settings.messages);  // damaged gzip data, met at open
  return std::unique_ptr<ScanInput>(new XmlInput(handle, fileName, *settings.filter, *settings.messages));
}

XmlInput::XmlInput(RAMPFILE* h, const char* name, const std::vector<MSSpectrumType>& scanFilter,
                   ReaderMessages& said)
    : handle(h), fileName(name), filter(scanFilter), messages(said) {
  offsets = readIndex(handle, getIndexOffset(handle), &lastIndex);
  reportDamage(messages, handle, name, 0);
}

XmlInput::~XmlInput() {
  ahead.reset();
  rampCloseFile(handle);
  std::free(offsets);
}

void XmlInput::readAheadOn(WorkerPool* pool) {
  ahead.reset();
  if (pool != nullptr) ahead = XmlReadAhead::open(handle, *pool);
}

bool XmlInput::readsFormat(MSFileFormat format) const { return format == mzXML || format == mzData; }

int XmlInput::percent() const {
  if (lastIndex <= 0) return 100;
  return percentOf(static_cast<double>(position) / static_cast<double>(lastIndex));
}

// Positions outside the index read as "no scan" rather than past the array.
ramp_fileoffset_t XmlInput::offsetOf(int scan) const {
  if (offsets == nullptr || scan < 1 || scan > lastIndex) return -1;
  return offsets[scan];
}

bool XmlInput::readWantedScan(int wantedScan, ScanHeaderStruct& header, std::vector<Peak_T>& peaks) {
  // A negative number would make the next sequential read walk up from it.
  position = std::max(wantedScan, 0);
  ramp_fileoffset_t offset = offsetOf(wantedScan);
  readHeader(handle, offset, &header);
  if (header.scanNumber != wantedScan && header.scanNumber != -1) {
    reportIndexCorrupted(messages);
    readState = ReadState::indexCorrupted;
    return false;
  }
  return readScanPeaks(wantedScan, offset, header, peaks);
}

// After the header: the filter, then the peaks, which must decode and be finite.
bool XmlInput::readScanPeaks(int number, ramp_fileoffset_t offset, const ScanHeaderStruct& header,
                             std::vector<Peak_T>& peaks) {
  reportDamage(messages, handle, fileName.c_str(), number);
  if (!levelPasses(filter, header.msLevel)) return false;
  if (!rampReadPeaks(handle, offset, &peaks)) {
    reportDamage(messages, handle, fileName.c_str(), number);
    return false;
  }
  const PeakFaults faults = peakFaults(peaks);
  if (faults.firstNotFinite != 0) {
    messages.print(stderr, "ERROR: Failure reading scan %d of %s: peak %zu is not a finite number\n", number,
                   fileName.c_str(), faults.firstNotFinite);
    peaks.clear();
    return false;
  }
  if (faults.negativeMz != 0) reportNegativeMz(messages, faults.negativeMz, number, fileName.c_str());
  return true;
}

// A header that does not carry the number it was looked up by means the index
// does not match the file: the file is then indexed by reading it, once, and the
// header read again, so that no scan is lost or delivered twice.
bool XmlInput::readIndexedHeader(int number, ramp_fileoffset_t& offset, ScanHeaderStruct& header) {
  readHeader(handle, offset, &header);
  if (headerIsScan(handle, header, number)) return true;
  if (rampIndexWasScanned(handle)) {
    reportMisplaced(messages, handle, fileName.c_str(), number, offset, header, "");
    return false;
  }
  reportMisplaced(messages, handle, fileName.c_str(), number, offset, header, "; the file is indexed by reading it instead");
  std::free(offsets);
  offsets = readIndex(handle, -1, &lastIndex);
  reportDamage(messages, handle, fileName.c_str(), 0);
  offset = offsetOf(number);
  if (offset < 1) return false;
  readHeader(handle, offset, &header);
  if (headerIsScan(handle, header, number)) return true;
  reportMisplaced(messages, handle, fileName.c_str(), number, offset, header, "");
  return false;
}

bool XmlInput::readNextScan(ScanHeaderStruct& header, std::vector<Peak_T>& peaks) {
  for (;;) {
    if (position < INT_MAX) ++position;
    if (position > lastIndex) return false;
    ramp_fileoffset_t offset = offsetOf(position);
    if (offset < 1) continue;
    if (ahead != nullptr) {
      // A scan read ahead cleanly is what the steps below give it.
      XmlReadAhead::Scan* early = ahead->find(position, offsets, lastIndex, filter);
      if (early != nullptr && early->clean) {
        if (!levelPasses(filter, early->header.msLevel)) continue;
        if (early->peaksRead) {
          header = early->header;
          peaks.swap(early->peaks);
          return true;
        }
      }
    }
    if (!readIndexedHeader(position, offset, header)) continue;
    if (readScanPeaks(position, offset, header, peaks)) return true;
  }
}

bool XmlInput::readScan(Spectrum& spec, int wantedScan) {
  readState = ReadState::ok;
  // The peaks are decoded into the spectrum before the rest is filled; a scan
  // whose peaks cannot be decoded is refused whole, leaving no peaks behind, and
  // a sequential read then goes on.
  ScanHeaderStruct header;
  std::vector<Peak_T>& peaks = *spec.getPeaks();
  bool found = wantedScan != 0 ? readWantedScan(wantedScan, header, peaks) : readNextScan(header, peaks);
  if (!found) return false;

  spec.setMsLevel(header.msLevel);
  spec.setScanNumber(header.scanNumber, false);
  spec.setScanNumber(header.scanNumber, true);
  spec.setRTime(retentionTimeAsFloat(header.retentionTime));
  spec.setActivationMethod(activationFromText(header.activationMethod));
  // A precursor m/z that is not a number of 0 or more (NaN from the layer) is
  // damage: the scan is kept, without that m/z and without a charge state.
  const bool precursorBad = std::isnan(header.precursorMz) || !mzInRange(header.precursorMz);
  const int z = header.precursorCharge;
  if (std::isnan(header.precursorMz)) {
    messages.print(stderr,
                   "ERROR: Scan %d of %s: its precursor m/z is not a number of 0 or more; the scan is kept without "
                   "precursor m/z and charge\n",
                   header.scanNumber, fileName.c_str());
  } else if (precursorBad) {
    messages.print(stderr,
                   "ERROR: Scan %d of %s: its precursor m/z %g is not a number from 0 to 10000000; the scan is kept "
                   "without precursor m/z and charge\n",
                   header.scanNumber, fileName.c_str(), header.precursorMz);
  } else if (z > kMostCharge || (z > 0 && header.precursorMz <= 0)) {
    messages.print(stderr, "ERROR: Scan %d of %s: precursor charge %d %s; the scan is kept without a charge state\n",
                   header.scanNumber, fileName.c_str(), z,
                   z > kMostCharge ? "is above 100" : "comes without a precursor m/z");
  }
  if (header.msLevel > 1 && !precursorBad) spec.setMZ(header.precursorMz);
  spec.setIsolationWidth(header.isolationWidth);
  spec.setCentroid(!header.profile);
  if (!precursorBad && z > 0 && z <= kMostCharge && header.precursorMz > 0) {
    spec.addZState(z, z * header.precursorMz - (z - 1) * kProtonMass);
  }
  return true;
}
