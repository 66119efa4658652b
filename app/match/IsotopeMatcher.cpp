#include "match/IsotopeMatcher.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "match/Matcher.h"

namespace {

// Deviations closer than this share of the tolerance count as equally good.
constexpr double kEqualDeviationShare = 0.1;
// A feature this much weaker than the best one is not co-isolated with it.
constexpr double kEqualIntensityShare = 0.5;
// Even a peptide of 8000 Da (the default -m) has its most intense peak near k = 4;
// a cap also keeps a corrupt charge from asking for billions of peaks.
constexpr int kMostIsotopes = 8;

// The features taken for a scan, by charge and monoisotopic m/z, so that a second
// sighting of one of them is found in logarithmic time however many there are.
class TakenPeptides {
 public:
  explicit TakenPeptides(double ppm) : ppm(ppm) {}
  // False, and nothing taken, when a feature of the same charge lies within the
  // tolerance of this monoisotopic m/z.
  bool take(int charge, double monoMZ) {
    const double reach = monoMZ * ppm / 1e6;
    auto next = taken.upper_bound({charge, monoMZ - reach});
    if (next != taken.end() && next->first == charge && next->second < monoMZ + reach) return false;
    taken.insert({charge, monoMZ});
    return true;
  }

 private:
  double ppm;
  std::set<std::pair<int, double>> taken;
};

}  // namespace

int highestIsotope(int charge) {
  return std::min(std::max(3, charge), kMostIsotopes);
}

void IsotopeMatcher::build(cPersistPep& store, const IsotopeMatchSettings& chosen) {
  settings = chosen;
  features.clear();
  byMonoMZ.clear();
  struct PlacedPeak {
    double mz;
    IsotopePeak peak;
  };
  std::vector<PlacedPeak> placed;
  for (int i = 0; i < store.size(); i++) {
    const realPep& p = store.at(static_cast<unsigned int>(i));
    // A feature without a readable, positive intensity ranks as the weakest.
    const float intensity = std::isfinite(p.bestIntensity) && p.bestIntensity > 0 ? p.bestIntensity : 0.0f;
    Feature f{p.charge, 0.0, intensity, p.firstRTime, p.lastRTime};
    if (p.charge > 0) f.monoMZ = (p.monoMass + kProtonMass * p.charge) / p.charge;
    features.push_back(f);
    if (p.charge <= 0 || !std::isfinite(f.monoMZ)) continue;
    byMonoMZ.push_back(i);
    for (int k = 0; k <= highestIsotope(p.charge); k++)
      placed.push_back(PlacedPeak{f.monoMZ + k * kIsotopeStep / p.charge, IsotopePeak{i, k}});
  }
  std::sort(placed.begin(), placed.end(), [](const PlacedPeak& a, const PlacedPeak& b) {
    return a.mz < b.mz || (a.mz == b.mz && a.peak.feature < b.peak.feature);
  });
  std::vector<double> mzs(placed.size());
  peaks.resize(placed.size());
  for (size_t i = 0; i < placed.size(); i++) {
    mzs[i] = placed[i].mz;
    peaks[i] = placed[i].peak;
  }
  placed = {};
  peakMZ.assign(std::move(mzs));
  std::sort(byMonoMZ.begin(), byMonoMZ.end(), [this](int a, int b) {
    return features[a].monoMZ < features[b].monoMZ || (features[a].monoMZ == features[b].monoMZ && a < b);
  });
  std::vector<float> first(peaks.size()), last(peaks.size());
  for (size_t i = 0; i < peaks.size(); i++) {
    first[i] = features[static_cast<size_t>(peaks[i].feature)].firstRTime;
    last[i] = features[static_cast<size_t>(peaks[i].feature)].lastRTime;
  }
  peakElution.build(first, last, settings.rtTolerance);
}

size_t IsotopeMatcher::bytesUsed() const {
  return features.capacity() * sizeof(Feature) + peakMZ.bytesUsed() + peaks.capacity() * sizeof(IsotopePeak) +
         peakElution.bytesUsed() + byMonoMZ.capacity() * sizeof(int);
}

bool IsotopeMatcher::elutesAt(const Feature& f, double rt) const {
  return ::elutesAt(f.firstRTime, f.lastRTime, rt, settings.rtTolerance);
}

// Every feature with an isotope peak within the tolerance, once, at its closest peak.
void IsotopeMatcher::explain(double mz, double rt, std::vector<Explanation>& found) {
  found.clear();
  const double reach = std::fabs(mz) * settings.ppmTolerance / 1e6;
  const double low = mz - reach, high = mz + reach;
  const size_t from = peakMZ.firstFailing(0, peakMZ.size(), low, [low](double peak) { return peak < low; });
  const size_t to = peakMZ.firstFailing(from, peakMZ.size(), high, [high](double peak) { return peak <= high; });
  // The peaks of features eluting at the scan, taken in m/z order as a walk
  // would: the sort below then sees them as it always did.
  peaksInReach.clear();
  peakElution.find(from, to, rt, settings.rtTolerance, peaksInReach);
  std::sort(peaksInReach.begin(), peaksInReach.end());
  for (int i : peaksInReach) {
    const IsotopePeak& peak = peaks[static_cast<size_t>(i)];
    const double deviation = std::fabs((peakMZ[static_cast<size_t>(i)] - mz) / mz * 1e6);
    if (deviation < settings.ppmTolerance) found.push_back(Explanation{peak.feature, deviation, peak.isotope});
  }
  std::sort(found.begin(), found.end(), [](const Explanation& a, const Explanation& b) {
    return a.feature < b.feature || (a.feature == b.feature && a.deviation < b.deviation);
  });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Explanation& a, const Explanation& b) { return a.feature == b.feature; }),
              found.end());
}

int IsotopeMatcher::findCandidates(double mz, float rTime, double isolationWidth, std::vector<int>& candidates,
                                   std::vector<double>& monoMZ) {
  candidates.clear();
  monoMZ.clear();
  const double rt = static_cast<double>(rTime);
  explain(mz, rt, scratch);
  if (scratch.empty()) return 0;

  // Most intense first, so that of one peptide seen as two features the more
  // intense one speaks for both.
  std::sort(scratch.begin(), scratch.end(), [this](const Explanation& a, const Explanation& b) {
    const float ia = features[a.feature].bestIntensity, ib = features[b.feature].bestIntensity;
    if (ia != ib) return ia > ib;
    if (a.deviation != b.deviation) return a.deviation < b.deviation;
    return a.feature < b.feature;
  });
  TakenPeptides peptides(settings.ppmTolerance);
  distinct.clear();
  for (const Explanation& e : scratch)
    if (peptides.take(features[e.feature].charge, features[e.feature].monoMZ)) distinct.push_back(e);
  double closest = distinct.front().deviation;
  for (const Explanation& e : distinct) closest = std::min(closest, e.deviation);

  // Those as close as the closest one (within a share of the tolerance), most
  // intense first; the ones at least half as intense as the first are kept.
  const double equalReach = closest + kEqualDeviationShare * settings.ppmTolerance;
  float leading = 0;
  for (const Explanation& e : distinct) {
    if (e.deviation > equalReach) continue;
    const float intensity = features[e.feature].bestIntensity;
    if (candidates.empty()) leading = intensity;
    else if (intensity < kEqualIntensityShare * leading) break;
    candidates.push_back(e.feature);
    monoMZ.push_back(mz - e.isotope * kIsotopeStep / features[e.feature].charge);
  }
  if (settings.coIsolationFraction > 0 && isolationWidth > 0) addCoIsolated(mz, rt, isolationWidth, candidates, monoMZ);
  return static_cast<int>(candidates.size());
}

// A feature of the window that is a second sighting of a chosen one is not added.
void IsotopeMatcher::addCoIsolated(double mz, double rt, double isolationWidth, std::vector<int>& candidates,
                                   std::vector<double>& monoMZ) const {
  TakenPeptides peptides(settings.ppmTolerance);
  for (int c : candidates) peptides.take(features[c].charge, features[c].monoMZ);
  const double floor = settings.coIsolationFraction * features[candidates.front()].bestIntensity;
  const double low = mz - isolationWidth / 2, high = mz + isolationWidth / 2;
  auto it = std::lower_bound(byMonoMZ.begin(), byMonoMZ.end(), low,
                             [this](int f, double value) { return features[f].monoMZ < value; });
  std::vector<int> added;
  for (; it != byMonoMZ.end() && features[*it].monoMZ <= high; ++it) {
    const Feature& f = features[*it];
    if (elutesAt(f, rt) && f.bestIntensity >= floor) added.push_back(*it);
  }
  std::sort(added.begin(), added.end(), [this](int a, int b) {
    return features[a].bestIntensity > features[b].bestIntensity ||
           (features[a].bestIntensity == features[b].bestIntensity && a < b);
  });
  for (int f : added) {
    if (!peptides.take(features[f].charge, features[f].monoMZ)) continue;
    candidates.push_back(f);
    monoMZ.push_back(features[f].monoMZ);
  }
}

void setIsotopeChargeStates(Spectrum& spec, cPersistPep& store, const std::vector<int>& candidates,
                            const std::vector<double>& monoMZ, MSFileFormat posFormat) {
  if (spec.sizeZ() > 0) spec.eraseZ(0, static_cast<unsigned int>(spec.sizeZ() - 1));
  for (size_t i = 0; i < candidates.size(); i++) {
    const realPep& f = store.at(static_cast<unsigned int>(candidates[i]));
    const int z = f.charge;
    if (posFormat == mgf) {
      spec.addZState(z, monoMZ[i]);
    } else {
      const double mPlusH = monoMZ[i] * z - kProtonMass * (z - 1);
      spec.addZState(z, mPlusH);
      spec.addEZState(z, mPlusH, f.bestRTime, f.summedIntensity);
    }
  }
}
