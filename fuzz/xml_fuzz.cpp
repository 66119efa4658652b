// Fuzzes mzXML/mzData reading: the input becomes a file, which is read through
// MSReader to its end (sequentially, then a few scans by number) and through the
// ramp layer at every index entry. Reads by number ask only for numbers whose
// header agrees. Every scan delivered must pass the oracle of FuzzOracle.h, and
// the sequential read on three threads (scans decoded ahead) must give the same
// scans and progress as on one. Memory stays in proportion to the input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzOracle.h"
#include "MSReader.h"
#include "ramp/Ramp.h"

namespace {

// The content, not the name, decides between mzXML and mzData.
const std::string& inputPath() {
  static const std::string path = "/tmp/pelorin_xml_fuzz_" + std::to_string(getpid()) + ".mzXML";
  return path;
}

// One sequential read's scan in full, and the progress after it.
std::string readSummary(Spectrum& spec, int percent) {
  std::string out = std::to_string(spec.getScanNumber()) + " " + std::to_string(spec.getMsLevel()) + " " +
                    std::to_string(percent) + " " + std::to_string(spec.getMZ()) + " " +
                    std::to_string(spec.getRTime()) + " " + std::to_string(spec.getIsolationWidth()) + " " +
                    std::to_string(spec.getActivationMethod()) + " " + std::to_string(spec.sizeZ()) + " ";
  for (int i = 0; i < spec.sizeZ(); ++i) out += std::to_string(spec.atZ(i).charge) + " ";
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  for (const Peak_T& p : peaks) {
    out.append(reinterpret_cast<const char*>(&p.mz), sizeof p.mz);
    out.append(reinterpret_cast<const char*>(&p.intensity), sizeof p.intensity);
  }
  return out;
}

std::vector<std::string> readAllOn(const std::string& path, int threads) {
  MSReader reader;
  std::vector<MSSpectrumType> types{MS1, MS2, MS3};
  reader.setFilter(types);
  reader.setThreads(threads);
  Spectrum spec;
  std::vector<std::string> reads;
  for (bool more = reader.readFile(path.c_str(), mzXML, spec); more && reads.size() < 100000;
       more = reader.readFile(nullptr, spec)) {
    reads.push_back(readSummary(spec, reader.getPercent()));
  }
  return reads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = inputPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // Messages about damaged scans are expected: keep them out of the fuzzer's log.
  static const int devNull = open("/dev/null", O_WRONLY);
  std::fflush(stderr);
  int savedStderr = dup(2);
  dup2(devNull, 2);

  const size_t atStart = allocatedBytes();
  RAMPFILE* file = rampOpenFile(path.c_str());
  std::vector<int> agreeing;
  if (file != nullptr) {
    int last = 0;
    ramp_fileoffset_t* offsets = readIndex(file, getIndexOffset(file), &last);
    for (int n = 1; offsets != nullptr && n <= last; ++n) {
      ScanHeaderStruct header;
      readHeader(file, offsets[n], &header);
      if (header.scanNumber == n || header.scanNumber == -1) agreeing.push_back(n);
      int pairs = 0;
      double* peaks = readPeaks(file, offsets[n], &pairs);
      if (peaks != nullptr && peaks[2 * pairs] != -1) std::abort();
      // Peaks come only as many as the scan announces.
      if (peaks != nullptr && header.scanNumber > 0 && pairs != header.peakCount) __builtin_trap();
      std::free(peaks);
      checkMemory(atStart, size);
    }
    std::free(offsets);
    rampCloseFile(file);
  }

  MSReader reader;
  std::vector<MSSpectrumType> types{MS1, MS2, MS3};
  reader.setFilter(types);
  Spectrum spec;
  MSFileFormat format = mzXML;
  int reads = 0;
  // Sequential reading visits scan numbers upwards: a number that does not
  // rise is a scan delivered twice.
  int previous = 0;
  for (bool more = reader.readFile(path.c_str(), format, spec); more && reads < 100000;
       more = reader.readFile(nullptr, spec)) {
    ++reads;
    int percent = reader.getPercent();
    if (percent < 0 || percent > 100) std::abort();
    checkScan(spec, 1);
    checkMemory(atStart, size);
    if (spec.getScanNumber() <= previous) __builtin_trap();
    previous = spec.getScanNumber();
  }
  for (size_t i = 0; i < agreeing.size() && i < 8; ++i) {
    if (reader.readFile(nullptr, format, spec, agreeing[i])) checkScan(spec, 1);
  }
  reader.closeFile();
  if (readAllOn(path, 1) != readAllOn(path, 3)) __builtin_trap();
  std::fflush(stderr);
  dup2(savedStderr, 2);
  close(savedStderr);
  std::remove(path.c_str());  // no file is left behind
  return 0;
}
