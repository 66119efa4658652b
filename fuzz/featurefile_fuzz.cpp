// Feeds arbitrary bytes to both feature-file readers (the Dinosaur/Biosaur2
// table reader and the featureXML reader), whatever the content looks like,
// and checks what every feature handed out must hold.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FeatureSource.h"
#include "FeatureTableReader.h"
#include "FeatureXmlReader.h"

namespace {

char inputName[64];

void removeFile() { std::remove(inputName); }

void check(const std::vector<realPep>& features, bool boundsOrdered) {
  for (const realPep& f : features) {
    if (f.charge < 1) __builtin_trap();
    if (std::isnan(f.monoMass) || std::isnan(f.basePeak)) __builtin_trap();
    if (std::isnan(f.firstRTime) || std::isnan(f.bestRTime) || std::isnan(f.lastRTime)) __builtin_trap();
    if (std::isnan(f.bestIntensity) || std::isnan(f.summedIntensity)) __builtin_trap();
    if (boundsOrdered && f.lastRTime < f.firstRTime) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(inputName, sizeof(inputName), "/tmp/pelorin_featurefile_fuzz_%d", getpid());
  std::atexit(removeFile);
  // The readers report every unusable row; the fuzzer needs none of it.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(inputName, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  recogniseFeatureFile(inputName);
  check(readFeatureTable(inputName, 60.0), true);
  std::vector<realPep> xml = readFeatureXml(inputName, 1.0);
  check(xml, true);

  cPersistPep store;
  store.takeFeatures(xml);
  if (store.size() > static_cast<int>(xml.size())) __builtin_trap();
  return 0;
}
