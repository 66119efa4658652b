#include "input/XmlInput.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Mass.h"

namespace {

// MS levels 1 to 3 have a scan type; any other level passes no filter.
bool levelPasses(const std::vector<MSSpectrumType>& filter, int msLevel) {
  MSSpectrumType type;
  switch (msLevel) {
    case 1: type = MS1; break;
    case 2: type = MS2; break;
    case 3: type = MS3; break;
    default: return false;
  }
  return std::find(filter.begin(), filter.end(), type) != filter.end();
}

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
void reportDamage(RAMPFILE* file, const char* fileName, int scan) {
  const char* why = rampLastError(file);
  if (why[0] == '\0') return;
  if (scan > 0) {
    std::fprintf(stderr, "ERROR: Failure reading scan %d of %s: %s\n", scan, fileName, why);
  } else {
    std::fprintf(stderr, "ERROR: Failure indexing %s: %s\n", fileName, why);
  }
}

void reportIndexCorrupted() {
  std::fputs("ERROR: Failure reading scan, index corrupted.  Line endings may have changed during transfer.",
             stderr);
  std::fflush(stderr);
}

}  // namespace

std::unique_ptr<ScanInput> XmlInput::open(const char* fileName, const InputSettings& settings) {
  RAMPFILE* handle = rampOpenFile(fileName);
  if (handle == nullptr) {
    std::fprintf(stderr, "ERROR: Failure reading input file %s\n", fileName);
    return nullptr;
  }
  return std::unique_ptr<ScanInput>(new XmlInput(handle, fileName, *settings.filter));
}

XmlInput::XmlInput(RAMPFILE* h, const char* name, const std::vector<MSSpectrumType>& scanFilter)
    : handle(h), fileName(name), filter(scanFilter) {
  offsets = readIndex(handle, getIndexOffset(handle), &lastIndex);
  reportDamage(handle, name, 0);
}

XmlInput::~XmlInput() {
  rampCloseFile(handle);
  std::free(offsets);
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

bool XmlInput::readWantedScan(int wantedScan, ScanHeaderStruct& header, double*& peaks,
                              int& pairCount) {
  // A negative number would make the next sequential read walk up from it.
  position = std::max(wantedScan, 0);
  ramp_fileoffset_t offset = offsetOf(wantedScan);
  readHeader(handle, offset, &header);
  if (header.scanNumber != wantedScan && header.scanNumber != -1) {
    reportIndexCorrupted();
    readState = ReadState::indexCorrupted;
    return false;
  }
  reportDamage(handle, fileName.c_str(), wantedScan);
  if (!levelPasses(filter, header.msLevel)) return false;
  peaks = readPeaks(handle, offset, &pairCount);
  if (peaks == nullptr) {
    reportDamage(handle, fileName.c_str(), wantedScan);
    return false;
  }
  return true;
}

bool XmlInput::readNextScan(ScanHeaderStruct& header, double*& peaks, int& pairCount) {
  while (peaks == nullptr) {
    if (position < INT_MAX) ++position;
    if (position > lastIndex) return false;
    ramp_fileoffset_t offset = offsetOf(position);
    if (offset < 1) continue;
    readHeader(handle, offset, &header);
    reportDamage(handle, fileName.c_str(), position);
    if (!levelPasses(filter, header.msLevel)) continue;
    peaks = readPeaks(handle, offset, &pairCount);
    if (peaks == nullptr) reportDamage(handle, fileName.c_str(), position);
  }
  return true;
}

bool XmlInput::readScan(Spectrum& spec, int wantedScan) {
  readState = ReadState::ok;
  // The peaks are decoded before the spectrum is filled, so that a scan whose
  // peaks cannot be decoded is refused whole; a sequential read then goes on.
  ScanHeaderStruct header;
  double* peaks = nullptr;
  int pairCount = 0;
  bool found = wantedScan != 0 ? readWantedScan(wantedScan, header, peaks, pairCount)
                               : readNextScan(header, peaks, pairCount);
  if (!found) return false;

  spec.setMsLevel(header.msLevel);
  spec.setScanNumber(header.scanNumber, false);
  spec.setScanNumber(header.scanNumber, true);
  spec.setRTime(static_cast<float>(header.retentionTime));
  spec.setActivationMethod(activationFromText(header.activationMethod));
  if (header.msLevel > 1) spec.setMZ(header.precursorMz);
  spec.setIsolationWidth(header.isolationWidth);
  if (header.precursorCharge > 0) {
    int z = header.precursorCharge;
    spec.addZState(z, z * header.precursorMz - (z - 1) * kProtonMass);
  }
  spec.getPeaks()->reserve(static_cast<size_t>(pairCount));
  for (int i = 0; i < pairCount; ++i) {
    spec.add(peaks[2 * i], static_cast<float>(peaks[2 * i + 1]));
  }
  std::free(peaks);
  return true;
}
