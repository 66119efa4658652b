// Placeholder: the store operations and the DV reader.
#include "PersistPep.h"

#include <stdexcept>

void cPersistPep::readDV(const char*) {}
void cPersistPep::findPeps(const char*) {}
realPep& cPersistPep::at(unsigned int i) {
  if (i >= peps.size()) throw std::out_of_range("cPersistPep::at: index out of range");
  return peps[i];
}
void cPersistPep::clear() {
  scans.clear();
  peps.clear();
}
void cPersistPep::sortBasePeak() {}
void cPersistPep::sortMonoMass() {}
int cPersistPep::compareBP(const void*, const void*) { return 0; }
int cPersistPep::compareMM(const void*, const void*) { return 0; }
