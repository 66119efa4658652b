// Checks the plain featureXML reading against expat: whenever it takes a
// document, expat must find in it the same features and the same problems.
// Memory stays in proportion to the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "features/FeatureXmlHandler.h"
#include "FuzzOracle.h"

namespace {

char inputName[64];

void removeFile() { std::remove(inputName); }

// Compares with ==, so a NaN in a floating-point field counts as a difference even when both
// readings hold it.
bool same(const realPep& a, const realPep& b) {
  return a.charge == b.charge && a.monoMass == b.monoMass && a.basePeak == b.basePeak &&
         a.firstRTime == b.firstRTime && a.bestRTime == b.bestRTime && a.lastRTime == b.lastRTime &&
         a.bestIntensity == b.bestIntensity && a.summedIntensity == b.summedIntensity && a.numScans == b.numScans;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The process id keeps fuzzers running side by side from overwriting each other's input.
  std::snprintf(inputName, sizeof(inputName), "/tmp/pelorin_featurexml_fuzz_%d.featureXML", getpid());
  std::atexit(removeFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(inputName, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  f = std::fopen(inputName, "rb");
  if (f == nullptr) return 0;
  // Taken before the vectors and handlers exist, so what they allocate counts against the limit.
  const size_t atStart = allocatedBytes();
  std::vector<realPep> plain, full;
  FeatureXmlHandler plainHandler(inputName, 1.0, plain);
  // When the plain reading declines a document, nothing is compared; only the memory check still
  // applies.
  const bool taken = readFeatureXmlPlain(f, plainHandler);
  if (taken) {
    // Both readings share one FILE, so expat needs the position back at the first byte.
    std::rewind(f);
    FeatureXmlHandler fullHandler(inputName, 1.0, full);
    readFeatureXmlWithExpat(f, fullHandler);
    if (plain.size() != full.size()) __builtin_trap();
    for (size_t i = 0; i < plain.size(); ++i)
      if (!same(plain[i], full[i])) __builtin_trap();
    if (plainHandler.problems.heldMessages() != fullHandler.problems.heldMessages()) __builtin_trap();
  }
  // The features of both readings widen the allowance beyond the input's own size. With 1000 bytes
  // and no features, growth may reach 32 MiB plus 64000 bytes.
  checkMemory(atStart, size + plain.size() * sizeof(realPep) + full.size() * sizeof(realPep));
  std::fclose(f);
  return 0;
}
