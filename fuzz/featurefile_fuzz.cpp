// Feeds arbitrary bytes to both feature-file readers (the Dinosaur/Biosaur2
// table reader and the featureXML reader), whatever the content looks like,
// and checks what every feature handed out must hold; a small input once more
// gzip-compressed, which must read the same.
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "features/FeatureSource.h"
#include "features/FeatureTableReader.h"
#include "features/FeatureXmlReader.h"

namespace {

char inputName[64];
char gzipName[80];

void removeFile() {
  std::remove(inputName);
  std::remove(gzipName);
}

// Charges as DV files allow them, and every value finite as the store holds it
// (single precision for times and intensities).
void check(const std::vector<realPep>& features, bool boundsOrdered) {
  for (const realPep& f : features) {
    if (f.charge < 1 || f.charge > 100) __builtin_trap();
    if (!std::isfinite(f.monoMass) || !std::isfinite(f.basePeak)) __builtin_trap();
    if (!std::isfinite(f.firstRTime) || !std::isfinite(f.bestRTime) || !std::isfinite(f.lastRTime)) __builtin_trap();
    if (!std::isfinite(f.bestIntensity) || !std::isfinite(f.summedIntensity)) __builtin_trap();
    if (boundsOrdered && f.lastRTime < f.firstRTime) __builtin_trap();
  }
}

bool same(const std::vector<realPep>& a, const std::vector<realPep>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i].charge != b[i].charge || a[i].monoMass != b[i].monoMass || a[i].lastRTime != b[i].lastRTime) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(inputName, sizeof(inputName), "/tmp/pelorin_featurefile_fuzz_%d", getpid());
  std::snprintf(gzipName, sizeof(gzipName), "/tmp/pelorin_featurefile_fuzz_%d.gz", getpid());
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

  const FeatureFileKind kind = recogniseFeatureFile(inputName);
  std::vector<realPep> table = readFeatureTable(inputName, 60.0);
  check(table, true);
  std::vector<realPep> xml = readFeatureXml(inputName, 1.0);
  check(xml, true);

  // gzip-compressed, the same file reads the same.
  if (size < 4096 && (size < 2 || data[0] != 0x1f || data[1] != 0x8b)) {
    gzFile out = gzopen(gzipName, "wb1");
    if (out != nullptr) {
      gzwrite(out, data, static_cast<unsigned>(size));
      gzclose(out);
      if (recogniseFeatureFile(gzipName) != kind) __builtin_trap();
      if (!same(readFeatureTable(gzipName, 60.0), table)) __builtin_trap();
      if (!same(readFeatureXml(gzipName, 1.0), xml)) __builtin_trap();
    }
  }

  cPersistPep store;
  store.takeFeatures(xml);
  if (store.size() > static_cast<int>(xml.size())) __builtin_trap();
  return 0;
}
