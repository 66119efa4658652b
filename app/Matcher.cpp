#include "Matcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

double ppmTolerance = 0;
double rtTolerance = 0;
bool bMatchPrecursorOnly = false;

bool wideWindow(int charge, double monoMass, double& low, double& high) {
  if (charge == 0) return false;
  const double z = charge;
  const double theo = (monoMass + kProtonMass * z) / z;
  low = theo - 0.05;
  switch (charge) {
    case 1: high = theo + 3.1; break;
    case 2: high = theo + 2.1; break;
    default: high = theo + (4 / charge) + 0.05; break;
  }
  return true;
}

void PrecursorMatcher::buildLookupTable(cPersistPep& store) {
  const int count = store.size();
  features.clear();
  features.reserve(static_cast<size_t>(count));
  for (int p = 0; p < count; p++) {
    const realPep& r = store.at(static_cast<unsigned int>(p));
    features.push_back({r.basePeak, r.monoMass, r.bestIntensity, r.firstRTime, r.lastRTime, r.charge});
  }

  lookupTable.assign(kLookupTableSize, 0);
  if (count > 0) {
    int j = 0;
    const int last = count - 1;
    for (int k = 0; k < kLookupTableSize; k++) {
      while (k > features[static_cast<size_t>(j)].basePeak && j < last) j++;
      lookupTable[static_cast<size_t>(k)] = j;
    }
  }

  // Group the wide windows by charge; a window that can never hold a precursor
  // (no window, a NaN bound, or low not below high) is left out.
  windowsByCharge.clear();
  std::vector<int> order;
  std::vector<double> lows(static_cast<size_t>(count)), highs(static_cast<size_t>(count));
  for (int p = 0; p < count; p++) {
    const Feature& f = features[static_cast<size_t>(p)];
    double low = 0, high = 0;
    if (!wideWindow(f.charge, f.monoMass, low, high) || !(low < high)) continue;
    lows[static_cast<size_t>(p)] = low;
    highs[static_cast<size_t>(p)] = high;
    order.push_back(p);
  }
  // By charge, then by window: with one charge both bounds are non-decreasing
  // functions of the monoisotopic m/z, so sorting by (low, high) sorts both.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const Feature& fa = features[static_cast<size_t>(a)];
    const Feature& fb = features[static_cast<size_t>(b)];
    if (fa.charge != fb.charge) return fa.charge < fb.charge;
    if (lows[static_cast<size_t>(a)] != lows[static_cast<size_t>(b)])
      return lows[static_cast<size_t>(a)] < lows[static_cast<size_t>(b)];
    if (highs[static_cast<size_t>(a)] != highs[static_cast<size_t>(b)])
      return highs[static_cast<size_t>(a)] < highs[static_cast<size_t>(b)];
    return a < b;
  });
  for (int p : order) {
    const int z = features[static_cast<size_t>(p)].charge;
    if (windowsByCharge.empty() || windowsByCharge.back().charge != z)
      windowsByCharge.push_back({z, {}, {}, {}, {}, {}});
    ChargeWindows& w = windowsByCharge.back();
    w.low.push_back(lows[static_cast<size_t>(p)]);
    w.high.push_back(highs[static_cast<size_t>(p)]);
    w.firstRTime.push_back(features[static_cast<size_t>(p)].firstRTime);
    w.lastRTime.push_back(features[static_cast<size_t>(p)].lastRTime);
    w.position.push_back(p);
  }
}

bool PrecursorMatcher::retentionTimeFits(float firstRTime, float lastRTime, double rt) {
  return rt > static_cast<double>(firstRTime) - rtTolerance && rt < static_cast<double>(lastRTime) + rtTolerance;
}

void PrecursorMatcher::exactSearch(double mz, double rt, std::vector<int>& candidates) const {
  // The key is mz + 0.5 cut toward zero; keys outside the table clamp to its ends
  // (converting an out-of-range double to int would be undefined).
  const double shifted = mz + 0.5;
  int key;
  if (shifted >= kLookupTableSize + 1.0) key = kLookupTableSize + 1;
  else if (shifted > -2.0) key = static_cast<int>(shifted);
  else key = -2;  // also NaN
  const int loKey = std::clamp(key - 1, 0, kLookupTableSize - 1);
  const int hiKey = std::clamp(key + 1, 0, kLookupTableSize - 1);
  const int lo = lookupTable[static_cast<size_t>(loKey)];
  const int hi = lookupTable[static_cast<size_t>(hiKey)];
  for (int p = lo; p <= hi; p++) {
    const Feature& f = features[static_cast<size_t>(p)];
    const double deviation = std::fabs((f.basePeak - mz) / mz * 1000000.0);
    if (deviation < ppmTolerance && retentionTimeFits(f.firstRTime, f.lastRTime, rt)) candidates.push_back(p);
  }
}

void PrecursorMatcher::wideSearch(double mz, double rt, std::vector<int>& candidates) {
  wideScratch.clear();
  for (const ChargeWindows& w : windowsByCharge) {
    // First window whose high bound lies above mz, and first whose low bound is
    // not below it: the windows between hold mz. A NaN mz gives an empty run.
    const size_t from = static_cast<size_t>(
        std::partition_point(w.high.begin(), w.high.end(), [mz](double h) { return !(mz < h); }) - w.high.begin());
    const size_t to = static_cast<size_t>(
        std::partition_point(w.low.begin(), w.low.end(), [mz](double l) { return l < mz; }) - w.low.begin());
    for (size_t i = from; i < to; i++)
      if (retentionTimeFits(w.firstRTime[i], w.lastRTime[i], rt)) wideScratch.push_back(w.position[i]);
  }
  // The full walk lists the matches by ascending position.
  std::sort(wideScratch.begin(), wideScratch.end());
  candidates.insert(candidates.end(), wideScratch.begin(), wideScratch.end());
}

namespace {

// The duplicate test compares M+H as "%.2f" texts. The largest double needs
// 309 digits before the point.
struct MassText {
  char text[320];
};

void formatMass(const double monoMass, MassText& out) {
  std::snprintf(out.text, sizeof out.text, "%.2f\n", monoMass + kProtonMass);
}

}  // namespace

void PrecursorMatcher::collapse(std::vector<int>& candidates) {
  if (candidates.size() < 2) return;
  std::vector<MassText> texts(candidates.size());
  for (size_t i = 0; i < candidates.size(); i++)
    formatMass(features[static_cast<size_t>(candidates[i])].monoMass, texts[i]);
  for (size_t i = 0; i + 1 < candidates.size(); i++) {
    for (size_t k = i + 1; k < candidates.size();) {
      const Feature& fi = features[static_cast<size_t>(candidates[i])];
      const Feature& fk = features[static_cast<size_t>(candidates[k])];
      if (fi.charge == fk.charge && std::strcmp(texts[i].text, texts[k].text) == 0) {
        if (fk.bestIntensity > fi.bestIntensity) candidates[i] = candidates[k];
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(k));
        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(k));
      } else {
        k++;
      }
    }
  }
}

int PrecursorMatcher::findCandidates(double mz, float rTime, std::vector<int>& candidates) {
  candidates.clear();
  if (features.empty()) return 0;
  const double rt = rTime;
  exactSearch(mz, rt, candidates);
  if (!bMatchPrecursorOnly) wideSearch(mz, rt, candidates);
  const int matchCount = static_cast<int>(candidates.size());
  collapse(candidates);
  return matchCount;
}

void setChargeStates(Spectrum& spec, cPersistPep& store, const std::vector<int>& candidates,
                     MSFileFormat posFormat) {
  // One erase of the whole range: erasing from the front one state at a time
  // moves the rest each time, quadratic in a scan with many Z lines.
  if (spec.sizeZ() > 0) spec.eraseZ(0, static_cast<unsigned int>(spec.sizeZ() - 1));
  for (int position : candidates) {
    const realPep& f = store.at(static_cast<unsigned int>(position));
    const int z = f.charge;
    const double m = f.monoMass;
    if (posFormat == mgf) {
      spec.addZState(z, (m + kProtonMass * z) / z);
    } else {
      spec.addZState(z, m + kProtonMass);
      spec.addEZState(z, m + kProtonMass, f.bestRTime, f.summedIntensity);
    }
  }
}
