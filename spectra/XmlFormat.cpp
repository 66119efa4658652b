// mzXML and mzData input: one scan per call through the ramp/ layer, either the
// next scan in scan-number order that passes the filter or one scan by number.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MSReader.h"
#include "ramp/Ramp.h"

namespace {

constexpr double kProtonMass = 1.00727649;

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

[[noreturn]] void indexCorrupted() {
  std::fputs("ERROR: Failure reading scan, index corrupted.  Line endings may have changed during transfer.",
             stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

void MSReader::closeXmlFile() {
  if (rampActive) {
    rampCloseFile(rampHandle);
    std::free(rampOffsets);
  }
  rampHandle = nullptr;
  rampOffsets = nullptr;
  rampActive = false;
  rampLastIndex = 0;
  rampPosition = 0;
}

bool MSReader::readXmlScan(const char* fileName, Spectrum& spec, int wantedScan) {
  if (fileName != nullptr) {
    closeXmlFile();
    rampHandle = rampOpenFile(fileName);
    if (rampHandle == nullptr) {
      std::fprintf(stderr, "ERROR: Failure reading input file %s\n", fileName);
      return false;
    }
    rampActive = true;
    rampOffsets = readIndex(rampHandle, getIndexOffset(rampHandle), &rampLastIndex);
    reportDamage(rampHandle, fileName, 0);
    rampPosition = 0;
    inputFileName = fileName;
  } else if (rampHandle == nullptr) {
    return false;
  }
  const char* name = inputFileName.c_str();
  spec.clear();

  // Positions outside the index read as "no scan" rather than past the array.
  auto offsetOf = [this](int scan) -> ramp_fileoffset_t {
    if (rampOffsets == nullptr || scan < 1 || scan > rampLastIndex) return -1;
    return rampOffsets[scan];
  };

  // The peaks are decoded before the spectrum is filled, so that a scan whose
  // peaks cannot be decoded is refused whole; a sequential read then goes on.
  ScanHeaderStruct header;
  double* peaks = nullptr;
  int pairCount = 0;
  if (wantedScan != 0) {
    // A negative number would make the next sequential read walk up from it.
    rampPosition = std::max(wantedScan, 0);
    ramp_fileoffset_t offset = offsetOf(wantedScan);
    readHeader(rampHandle, offset, &header);
    if (header.scanNumber != wantedScan && header.scanNumber != -1) indexCorrupted();
    reportDamage(rampHandle, name, wantedScan);
    if (!levelPasses(filter, header.msLevel)) return false;
    peaks = readPeaks(rampHandle, offset, &pairCount);
    if (peaks == nullptr) {
      reportDamage(rampHandle, name, wantedScan);
      return false;
    }
  } else {
    while (peaks == nullptr) {
      if (rampPosition < INT_MAX) ++rampPosition;
      if (rampPosition > rampLastIndex) return false;
      ramp_fileoffset_t offset = offsetOf(rampPosition);
      if (offset < 1) continue;
      readHeader(rampHandle, offset, &header);
      reportDamage(rampHandle, name, rampPosition);
      if (!levelPasses(filter, header.msLevel)) continue;
      peaks = readPeaks(rampHandle, offset, &pairCount);
      if (peaks == nullptr) reportDamage(rampHandle, name, rampPosition);
    }
  }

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
