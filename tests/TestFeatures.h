// The persistent feature that the whole-run tests match against.
#ifndef PELORIN_TESTS_TESTFEATURES_H
#define PELORIN_TESTS_TESTFEATURES_H

#include "features/PersistPep.h"

// Charge 2, M+H 1001.0073, base peak 501.5 (a scan there is found by both
// searches), eluting from 10 to 12.
inline realPep runFeature(int charge = 2, double monoMass = 1000.0, double basePeak = 501.5) {
  realPep r;
  r.charge = charge;
  r.monoMass = monoMass;
  r.basePeak = basePeak;
  r.firstRTime = 10.0f;
  r.lastRTime = 12.0f;
  r.bestRTime = 11.0f;
  r.bestIntensity = 5000.0f;
  r.summedIntensity = 15000.0f;
  return r;
}

#endif
