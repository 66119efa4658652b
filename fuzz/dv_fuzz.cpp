// Feeds arbitrary bytes to the DV reader as a DV file, then runs the persistence
// finder over what was read. The store must stay consistent whatever the bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzOracle.h"
#include "PersistPep.h"

namespace {
std::string scratchPath;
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
