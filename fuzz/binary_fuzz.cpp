// Feeds arbitrary bytes to the bms/cms reader as a file: a sequential read to the
// end, beside a reader on three threads that reads ahead and must give the same
// scans and progress, then a search by a scan number taken from the input. Seed
// it with small valid bms2 and cms2 files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzOracle.h"
#include "MSReader.h"

static std::string scratchPath;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratchPath = "/tmp/binary_fuzz_" + std::to_string(getpid()) + ".bin";
  // The reader reports every damaged file on standard output.
  (void)!freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(scratchPath.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  MSReader reader, ahead;
  ahead.setThreads(3);
  Spectrum spec, aheadSpec;
  int count = 0;
  // A record takes at least 28 bytes after the 2056 of the file header.
  const size_t mostScans = size > 2056 ? (size - 2056) / 28 : 0;
  bool ok = reader.readFile(scratchPath.c_str(), spec);
  bool aheadOk = ahead.readFile(scratchPath.c_str(), aheadSpec);
  for (; count < 100000; ok = reader.readFile(nullptr, spec), aheadOk = ahead.readFile(nullptr, aheadSpec)) {
    if (ok != aheadOk || spec.getScanNumber() != aheadSpec.getScanNumber() || spec.size() != aheadSpec.size() ||
        spec.sizeZ() != aheadSpec.sizeZ() || reader.getPercent() != ahead.getPercent())
      __builtin_trap();
    for (int i = 0; i < spec.size(); i++)
      if (std::memcmp(&spec.at(i).mz, &aheadSpec.at(i).mz, sizeof(double)) != 0 ||
          std::memcmp(&spec.at(i).intensity, &aheadSpec.at(i).intensity, sizeof(float)) != 0)
        __builtin_trap();
    if (!ok) break;
    checkScan(spec, 0);
    if (static_cast<size_t>(++count) > mostScans) __builtin_trap();
  }
  // Both peak forms on the same bytes, whatever the type word says.
  if (reader.readFile(scratchPath.c_str(), cms2, spec, 0)) checkScan(spec, 0);
  if (reader.readFile(scratchPath.c_str(), bms2, spec, 0)) checkScan(spec, 0);
  int wanted = 1;
  if (size >= 2060) std::memcpy(&wanted, data + 2056, 4);
  if (wanted == 0) wanted = 1;
  if (reader.readFile(scratchPath.c_str(), cms2, spec, wanted)) checkScan(spec, 0);
  if (reader.readFile(scratchPath.c_str(), bms2, spec, wanted)) checkScan(spec, 0);
  reader.closeFile();
  std::remove(scratchPath.c_str());  // no file is left behind
  return 0;
}
