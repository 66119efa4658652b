// Feeds arbitrary bytes to the DV reader as a DV file, then runs the persistence
// finder over what was read. The store must stay consistent whatever the bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "features/PersistPep.h"
#include "FuzzOracle.h"

namespace {
std::string scratchPath;

bool sameScans(const std::vector<sScan>& a, const std::vector<sScan>& b) {
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    if (a[s].scanNumber != b[s].scanNumber || std::memcmp(&a[s].rTime, &b[s].rTime, sizeof(float)) != 0 ||
        a[s].fileName != b[s].fileName || a[s].peptides.size() != b[s].peptides.size())
      return false;
    for (size_t p = 0; p < a[s].peptides.size(); ++p) {
      const sPep& x = a[s].peptides[p];
      const sPep& y = b[s].peptides[p];
      if (std::memcmp(&x.monoMass, &y.monoMass, sizeof(double)) != 0 ||
          std::memcmp(&x.basePeak, &y.basePeak, sizeof(double)) != 0 ||
          std::memcmp(&x.correlation, &y.correlation, sizeof(double)) != 0 ||
          std::memcmp(&x.intensity, &y.intensity, sizeof(float)) != 0 || x.charge != y.charge ||
          !(x.modifications == y.modifications))
        return false;
    }
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratchPath = "/tmp/pelorin_dv_fuzz_" + std::to_string(getpid()) + ".dv";
  // The finder prints its counts on standard output.
  (void)!freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(scratchPath.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  cPersistPep store;
  store.readDV(scratchPath.c_str());
  // Every peptide kept has a charge of 1 to 100 and finite masses; so has every
  // feature made of them.
  for (const sScan& scan : store.getScans()) {
    for (const sPep& pep : scan.peptides) {
      checkCharge(pep.charge, 1);
      checkFinite(pep.monoMass);
      checkFinite(pep.basePeak);
    }
  }
  // Read on threads in small blocks, the file gives the same scans.
  cPersistPep onThreads;
  onThreads.setThreads(3, 1 + size % 61);
  onThreads.readDV(scratchPath.c_str());
  if (!sameScans(store.getScans(), onThreads.getScans())) __builtin_trap();
  store.findPeps("");
  for (int i = 0; i < store.size(); i++) {
    const realPep& feature = store.at(static_cast<unsigned int>(i));
    checkCharge(feature.charge, 1);
    checkFinite(feature.monoMass);
    checkFinite(feature.basePeak);
  }
  store.sortBasePeak();
  // NaN has no place in an order; without one the store must come out sorted.
  bool ordered = true;
  for (int i = 0; i < store.size(); i++) ordered = ordered && store.at(static_cast<unsigned int>(i)).basePeak == store.at(static_cast<unsigned int>(i)).basePeak;
  for (int i = 1; ordered && i < store.size(); i++) {
    if (store.at(static_cast<unsigned int>(i - 1)).basePeak > store.at(static_cast<unsigned int>(i)).basePeak)
      __builtin_trap();
  }
  std::remove(scratchPath.c_str());  // no file is left behind
  return 0;
}
