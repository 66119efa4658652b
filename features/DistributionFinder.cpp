#include "DistributionFinder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <queue>

namespace {

// Longest series followed from one monoisotopic peak; the model of a 20 kDa
// protein has fewer peaks above its tail share.
constexpr int kMaxSeries = 24;
// Model peaks past the end of the observed series count as missing (observed 0)
// while they are at least this share of the most intense model peak.
constexpr double kMissingShare = 0.1;
// The peak one spacing below the monoisotopic peak is strong when it holds at
// least this share of the height a monoisotopic peak would have there (and the
// series from it fits as well: see evaluate).
constexpr double kLowerPeakShare = 0.5;
// What is left of a peak after its explained intensity is taken off is kept only
// when it is at least this share of what was there: less is the model's misfit.
constexpr double kResidualShare = 0.15;
// Model peaks of at least this share fix the explained height.
constexpr double kScaleShare = 0.3;

struct Candidate {
  int mono = 0;
  int charge = 0;
  int count = 0;  // peaks in the series
  std::array<int, kMaxSeries> peaks{};
  double correlation = 0;
  double scale = 0;  // height of the model's most intense peak that the series explains
  bool passes = false;
  bool done = false;
  int version = 0;
};

struct QueueEntry {
  double correlation;
  int peakCount;
  int id;
  int version;
  bool operator<(const QueueEntry& other) const {
    if (correlation != other.correlation) return correlation < other.correlation;
    if (peakCount != other.peakCount) return peakCount < other.peakCount;
    return id > other.id;  // equal scores: the lower peak first
  }
};

class ScanSearch {
 public:
  ScanSearch(const std::vector<Peak_T>& peaks, const FinderSettings& settings,
             IsotopeModelCache& models);
  std::vector<FoundDistribution> run();

 private:
  bool evaluate(int mono, int charge, Candidate& c, std::vector<int>* touched);
  bool score(int mono, int charge, Candidate& c, std::vector<int>* touched);
  int peakAbove(double target, int from) const;
  int peakBelow(double target, int from) const;
  FoundDistribution describe(const Candidate& c) const;
  void takeExplained(const Candidate& c, std::vector<int>& changed);

  const FinderSettings& settings;
  IsotopeModelCache& models;
  std::vector<double> mz;
  std::vector<double> residual;
};

ScanSearch::ScanSearch(const std::vector<Peak_T>& peaks, const FinderSettings& s,
                       IsotopeModelCache& m)
    : settings(s), models(m) {
  std::vector<Peak_T> usable;
  usable.reserve(peaks.size());
  for (const Peak_T& p : peaks)
    if (std::isfinite(p.mz) && p.mz > 0 && std::isfinite(p.intensity) && p.intensity > 0)
      usable.push_back(p);
  std::stable_sort(usable.begin(), usable.end(),
                   [](const Peak_T& a, const Peak_T& b) { return a.mz < b.mz; });
  mz.reserve(usable.size());
  residual.reserve(usable.size());
  for (const Peak_T& p : usable) {
    mz.push_back(p.mz);
    residual.push_back(p.intensity);
  }
}

// The most intense peak within the tolerance of target that still holds
// intensity, looking from index from upwards; -1 when there is none. The most
// intense rather than the nearest: a noise peak a few ppm closer must not cut a
// series off its real peak.
int ScanSearch::peakAbove(double target, int from) const {
  const double tolerance = target * settings.ppm * 1e-6;
  const int n = static_cast<int>(mz.size());
  int j = std::max(from, 0);
  while (j < n && mz[j] < target - tolerance) ++j;
  int best = -1;
  for (; j < n && mz[j] <= target + tolerance; ++j) {
    if (residual[j] <= 0) continue;
    if (best < 0 || residual[j] > residual[best]) best = j;
  }
  return best;
}

int ScanSearch::peakBelow(double target, int from) const {
  const double tolerance = target * settings.ppm * 1e-6;
  int j = std::min(from, static_cast<int>(mz.size()) - 1);
  while (j >= 0 && mz[j] > target + tolerance) --j;
  int best = -1;
  for (; j >= 0 && mz[j] >= target - tolerance; --j) {
    if (residual[j] <= 0) continue;
    if (best < 0 || residual[j] > residual[best]) best = j;
  }
  return best;
}

// Follows the series from mono at one charge on the current intensities and
// scores it. False when the series is too short to be a candidate at all.
// touched, when given, receives every peak the score read.
bool ScanSearch::score(int mono, int charge, Candidate& c, std::vector<int>* touched) {
  c.mono = mono;
  c.charge = charge;
  c.passes = false;
  c.count = 0;
  if (residual[mono] <= 0) return false;
  const double step = kAveragineSpacing / charge;
  const double monoMz = mz[mono];
  int n = 1;
  c.peaks[0] = mono;
  for (int from = mono + 1; n < kMaxSeries; ++n) {
    const int j = peakAbove(monoMz + n * step, from);
    if (j < 0) break;
    c.peaks[n] = j;
    from = j + 1;
  }
  if (n < minimumPeaks(charge)) return false;
  const IsotopeShape& shape = models.shapeFor((monoMz - kProtonMass) * charge);
  const std::vector<double>& model = shape.share;
  n = std::min(n, static_cast<int>(model.size()));
  if (n < minimumPeaks(charge)) return false;
  c.count = n;
  if (touched) touched->insert(touched->end(), c.peaks.begin(), c.peaks.begin() + n);

  double observedSquares = 0, modelSquares = 0, product = 0;
  for (int k = 0; k < n; ++k) {
    const double o = residual[c.peaks[k]];
    observedSquares += o * o;
    modelSquares += model[k] * model[k];
    product += o * model[k];
  }
  // The height the model explains: the smallest that any of its main peaks
  // allows, since a peak that another distribution shares is only ever higher.
  c.scale = 0;
  for (int k = 0; k < n; ++k) {
    if (model[k] < kScaleShare) continue;
    const double allowed = residual[c.peaks[k]] / model[k];
    if (c.scale == 0 || allowed < c.scale) c.scale = allowed;
  }
  if (c.scale == 0) c.scale = product / modelSquares;
  for (size_t k = static_cast<size_t>(n); k < model.size() && model[k] >= kMissingShare; ++k)
    modelSquares += model[k] * model[k];

  c.correlation = product / std::sqrt(observedSquares * modelSquares);
  return true;
}

// score, then whether the candidate may be taken: c.passes.
bool ScanSearch::evaluate(int mono, int charge, Candidate& c, std::vector<int>* touched) {
  if (!score(mono, charge, c, touched)) return false;
  // A strong peak one spacing below means the distribution starts there: strong
  // when it holds a good share of the height a monoisotopic peak would have
  // there, and the series from it fits the model at least as well. A noise peak
  // below the small first peak of a heavy peptide is no reason to give it up.
  bool startsLower = false;
  const std::vector<double>& model = models.shapeFor((mz[mono] - kProtonMass) * charge).share;
  if (model.size() > 1 && mono > 0) {
    const int lower = peakBelow(mz[mono] - kAveragineSpacing / charge, mono - 1);
    if (lower >= 0) {
      if (touched) touched->push_back(lower);
      const double monoHeightThere = residual[mono] * model[0] / model[1];
      if (residual[lower] >= kLowerPeakShare * monoHeightThere) {
        Candidate below;
        startsLower = !score(lower, charge, below, nullptr) || below.correlation >= c.correlation;
      }
    }
  }
  c.passes = !startsLower && c.correlation >= settings.minCorrelation;
  if (!c.passes) return true;

  // Every other peak of a charge 2 distribution is a charge 1 series too (every
  // fifth of charge 5, ...): a series from the same peak at a multiple of the
  // charge that holds more peaks and fits the model takes precedence.
  for (int factor = 2; factor * charge <= settings.maxCharge; ++factor) {
    Candidate higher;
    if (score(mono, factor * charge, higher, touched) && higher.count > c.count &&
        higher.correlation >= settings.minCorrelation) {
      c.passes = false;
      break;
    }
  }
  return true;
}

FoundDistribution ScanSearch::describe(const Candidate& c) const {
  FoundDistribution d{};
  d.charge = c.charge;
  d.monoMz = mz[c.mono];
  d.monoMass = (d.monoMz - kProtonMass) * c.charge;
  d.correlation = c.correlation;
  d.peakCount = c.count;
  d.lowMz = mz[c.peaks[0]];
  d.highMz = mz[c.peaks[c.count - 1]];
  for (int k = 0; k < c.count; ++k) {
    const double height = residual[c.peaks[k]];
    d.intensity += height;
    if (height > d.bestPeakIntensity) {
      d.bestPeakIntensity = height;
      d.basePeakMz = mz[c.peaks[k]];
    }
  }
  return d;
}

void ScanSearch::takeExplained(const Candidate& c, std::vector<int>& changed) {
  const std::vector<double>& model =
      models.shapeFor((mz[c.mono] - kProtonMass) * c.charge).share;
  for (int k = 0; k < c.count; ++k) {
    double& height = residual[c.peaks[k]];
    const double left = height - std::min(height, c.scale * model[k]);
    height = left >= kResidualShare * height ? left : 0.0;
    changed.push_back(c.peaks[k]);
  }
}

std::vector<FoundDistribution> ScanSearch::run() {
  const int peakCount = static_cast<int>(mz.size());
  std::vector<Candidate> candidates;
  std::vector<int> touched;        // peaks read by each candidate, back to back
  std::vector<size_t> touchedEnd;  // end of each candidate's run in touched
  std::priority_queue<QueueEntry> queue;
  Candidate c;
  for (int mono = 0; mono < peakCount; ++mono) {
    for (int charge = settings.minCharge; charge <= settings.maxCharge; ++charge) {
      const size_t mark = touched.size();
      if (!evaluate(mono, charge, c, &touched)) {
        touched.resize(mark);
        continue;
      }
      const int id = static_cast<int>(candidates.size());
      candidates.push_back(c);
      touchedEnd.push_back(touched.size());
      if (c.passes) queue.push({c.correlation, c.count, id, 0});
    }
  }

  // For each peak, the candidates whose score read it, so that taking a
  // distribution rescores exactly those.
  std::vector<size_t> readersStart(static_cast<size_t>(peakCount) + 1, 0);
  for (int p : touched) ++readersStart[static_cast<size_t>(p) + 1];
  for (size_t i = 1; i < readersStart.size(); ++i) readersStart[i] += readersStart[i - 1];
  std::vector<int> readers(touched.size());
  {
    std::vector<size_t> fill(readersStart.begin(), readersStart.end() - 1);
    size_t begin = 0;
    for (size_t id = 0; id < candidates.size(); ++id) {
      for (size_t t = begin; t < touchedEnd[id]; ++t)
        readers[fill[static_cast<size_t>(touched[t])]++] = static_cast<int>(id);
      begin = touchedEnd[id];
    }
  }

  std::vector<FoundDistribution> found;
  std::vector<int> changed;
  std::vector<int> rescoredIn(candidates.size(), -1);
  int round = 0;
  while (!queue.empty()) {
    const QueueEntry top = queue.top();
    queue.pop();
    Candidate& best = candidates[static_cast<size_t>(top.id)];
    if (best.done || best.version != top.version) continue;
    best.done = true;
    found.push_back(describe(best));
    changed.clear();
    takeExplained(best, changed);
    ++round;
    for (int p : changed) {
      for (size_t r = readersStart[static_cast<size_t>(p)]; r < readersStart[static_cast<size_t>(p) + 1]; ++r) {
        const int id = readers[r];
        Candidate& other = candidates[static_cast<size_t>(id)];
        if (other.done || rescoredIn[static_cast<size_t>(id)] == round) continue;
        rescoredIn[static_cast<size_t>(id)] = round;
        ++other.version;
        if (evaluate(other.mono, other.charge, other, nullptr) && other.passes)
          queue.push({other.correlation, other.count, id, other.version});
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const FoundDistribution& a, const FoundDistribution& b) {
    if (a.monoMass != b.monoMass) return a.monoMass < b.monoMass;
    return a.charge < b.charge;
  });
  return found;
}

}  // namespace

int minimumPeaks(int charge) { return charge >= 3 ? 3 : 2; }

std::vector<FoundDistribution> findDistributions(const std::vector<Peak_T>& peaks,
                                                 const FinderSettings& settings,
                                                 IsotopeModelCache& models) {
  if (settings.minCharge < 1 || settings.maxCharge < settings.minCharge) return {};
  return ScanSearch(peaks, settings, models).run();
}
