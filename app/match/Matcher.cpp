#include "match/Matcher.h"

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
  std::vector<float> firstRTime(static_cast<size_t>(count)), lastRTime(static_cast<size_t>(count));
  std::vector<double> peaks(static_cast<size_t>(count));
  basePeaksAscend = true;
  for (int p = 0; p < count; p++) {
    const realPep& r = store.at(static_cast<unsigned int>(p));
    features.push_back({r.monoMass, r.bestIntensity, r.charge});
    peaks[static_cast<size_t>(p)] = r.basePeak;
    firstRTime[static_cast<size_t>(p)] = r.firstRTime;
    lastRTime[static_cast<size_t>(p)] = r.lastRTime;
    if (std::isnan(r.basePeak) || (p > 0 && r.basePeak < peaks[static_cast<size_t>(p) - 1])) basePeaksAscend = false;
  }
  basePeaks.assign(std::move(peaks));
  // The elution indexes are shaped for the tolerance set now; any other is
  // searched exactly too.
  exactElution.build(firstRTime, lastRTime, rtTolerance);

  lookupTable.assign(kLookupTableSize, 0);
  if (count > 0) {
    int j = 0;
    const int last = count - 1;
    for (int k = 0; k < kLookupTableSize; k++) {
      while (k > basePeaks[static_cast<size_t>(j)] && j < last) j++;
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
  std::vector<double> low, high;
  std::vector<float> first, last;
  for (size_t i = 0; i < order.size(); i++) {
    const int p = order[i];
    const int z = features[static_cast<size_t>(p)].charge;
    if (windowsByCharge.empty() || windowsByCharge.back().charge != z) windowsByCharge.push_back({z, {}, {}, {}, {}});
    ChargeWindows& w = windowsByCharge.back();
    low.push_back(lows[static_cast<size_t>(p)]);
    high.push_back(highs[static_cast<size_t>(p)]);
    w.position.push_back(p);
    first.push_back(firstRTime[static_cast<size_t>(p)]);
    last.push_back(lastRTime[static_cast<size_t>(p)]);
    if (i + 1 == order.size() || features[static_cast<size_t>(order[i + 1])].charge != z) {
      w.position.shrink_to_fit();
      w.low.assign(std::move(low));
      w.high.assign(std::move(high));
      w.elution.build(first, last, rtTolerance);
      low.clear();
      high.clear();
      first.clear();
      last.clear();
    }
  }
}

size_t PrecursorMatcher::bytesUsed() const {
  size_t bytes = lookupTable.capacity() * sizeof(int32_t) + features.capacity() * sizeof(Feature) +
                 basePeaks.bytesUsed() + exactElution.bytesUsed();
  for (const ChargeWindows& w : windowsByCharge)
    bytes += w.low.bytesUsed() + w.high.bytesUsed() + w.position.capacity() * sizeof(int) + w.elution.bytesUsed();
  return bytes;
}

void PrecursorMatcher::exactSearch(double mz, double rt, std::vector<int>& candidates) {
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
  if (!basePeaksAscend || !(mz > 0) || !std::isfinite(mz)) {
    for (int p = lo; p <= hi; p++) {
      const double deviation = std::fabs((basePeaks[static_cast<size_t>(p)] - mz) / mz * 1000000.0);
      if (deviation < ppmTolerance && exactElution.elutesAt(static_cast<size_t>(p), rt, rtTolerance))
        candidates.push_back(p);
    }
    return;
  }
  // With a finite positive mz the signed deviation never falls as basePeak grows
  // and is never NaN, so |deviation| < ppm, that is -ppm < deviation < ppm, holds
  // on one stretch of the table's positions: found by two binary searches.
  const auto deviation = [mz](double basePeak) { return (basePeak - mz) / mz * 1000000.0; };
  const double ppm = ppmTolerance;
  const double reach = mz * ppm / 1000000.0;  // where to start looking only
  const size_t from = basePeaks.firstFailing(static_cast<size_t>(lo), static_cast<size_t>(hi) + 1, mz - reach,
                                             [&](double b) { return !(deviation(b) > -ppm); });
  const size_t end = basePeaks.firstFailing(from, static_cast<size_t>(hi) + 1, mz + reach,
                                            [&](double b) { return deviation(b) < ppm; });
  const size_t before = candidates.size();
  exactElution.find(from, end, rt, rtTolerance, candidates);
  std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(before), candidates.end());
}

void PrecursorMatcher::wideSearch(double mz, double rt, std::vector<int>& candidates) {
  wideScratch.clear();
  for (const ChargeWindows& w : windowsByCharge) {
    // First window whose high bound lies above mz, and first whose low bound is
    // not below it: the windows between hold mz. A NaN mz gives an empty run.
    const size_t from = w.high.firstFailing(0, w.high.size(), mz, [mz](double h) { return !(mz < h); });
    const size_t to = w.low.firstFailing(0, w.low.size(), mz, [mz](double l) { return l < mz; });
    foundScratch.clear();
    w.elution.find(from, to, rt, rtTolerance, foundScratch);
    for (int i : foundScratch) wideScratch.push_back(w.position[static_cast<size_t>(i)]);
  }
  // The full walk lists the matches by ascending position.
  std::sort(wideScratch.begin(), wideScratch.end());
  candidates.insert(candidates.end(), wideScratch.begin(), wideScratch.end());
}

// Two candidates' "%.2f" texts of M+H, each made only when needed: masses more
// than 0.02 apart cannot round to one text, as each text lies within 0.005 of
// its mass, and one mass (a feature both searches found) has one text.
bool PrecursorMatcher::sameMassText(size_t a, size_t b) {
  const double massA = collapseMass[a], massB = collapseMass[b];
  if (std::isfinite(massA) && std::isfinite(massB) && std::fabs(massA - massB) > 0.02) return false;
  if (std::memcmp(&massA, &massB, sizeof massA) == 0) return true;
  for (size_t i : {a, b}) {
    if (collapseTextReady[i]) continue;
    std::snprintf(collapseText[i].text, sizeof collapseText[i].text, "%.2f\n", collapseMass[i]);
    collapseTextReady[i] = 1;
  }
  return std::strcmp(collapseText[a].text, collapseText[b].text) == 0;
}

void PrecursorMatcher::collapse(std::vector<int>& candidates) {
  const size_t n = candidates.size();
  if (n < 2) return;
  collapseMass.resize(n);
  collapseText.resize(n);
  collapseTextReady.assign(n, 0);
  collapseRemoved.assign(n, 0);
  // Each entry keeps the mass it came with: a duplicate that replaces it has the
  // same text.
  for (size_t i = 0; i < n; i++) collapseMass[i] = features[static_cast<size_t>(candidates[i])].monoMass + kProtonMass;
  for (size_t i = 0; i + 1 < n; i++) {
    if (collapseRemoved[i]) continue;
    for (size_t k = i + 1; k < n; k++) {
      if (collapseRemoved[k]) continue;
      const Feature& fi = features[static_cast<size_t>(candidates[i])];
      const Feature& fk = features[static_cast<size_t>(candidates[k])];
      if (fi.charge != fk.charge || !sameMassText(i, k)) continue;
      if (fk.bestIntensity > fi.bestIntensity) candidates[i] = candidates[k];
      collapseRemoved[k] = 1;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < n; i++)
    if (!collapseRemoved[i]) candidates[kept++] = candidates[i];
  candidates.resize(kept);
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
