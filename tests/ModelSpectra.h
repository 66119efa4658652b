// Scans made from the averagine model: known isotope distributions (m/z from
// the averagine spacing, heights from the model), noise peaks, and profile
// versions of them. Shared by the finder's tests and its benchmark.
#ifndef PELORIN_TESTS_MODELSPECTRA_H
#define PELORIN_TESTS_MODELSPECTRA_H

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "IsotopeModel.h"
#include "Spectrum.h"

struct PlantedDistribution {
  double monoMass;
  int charge;
  double height;  // of the most intense peak
};

inline double monoMzOf(const PlantedDistribution& d) {
  return (d.monoMass + d.charge * kProtonMass) / d.charge;
}

// Every model peak of at least 1 % of the most intense one, heights varied by up
// to heightNoise (a share) and m/z by up to mzNoisePpm.
inline void plant(std::vector<Peak_T>& peaks, const PlantedDistribution& d, std::mt19937& rng,
                  double heightNoise = 0.05, double mzNoisePpm = 2.0) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const IsotopeShape shape = averagineShape(d.monoMass);
  for (size_t k = 0; k < shape.share.size(); ++k) {
    if (shape.share[k] < 0.01) continue;
    double mz = monoMzOf(d) + k * kAveragineSpacing / d.charge;
    mz *= 1 + unit(rng) * mzNoisePpm * 1e-6;
    const double height = d.height * shape.share[k] * (1 + heightNoise * unit(rng));
    peaks.push_back({mz, static_cast<float>(height)});
  }
}

// count noise peaks over [lowMz, highMz], heights spread evenly on a log scale
// between lowHeight and highHeight.
inline void addNoise(std::vector<Peak_T>& peaks, int count, double lowMz, double highMz,
                     double lowHeight, double highHeight, std::mt19937& rng) {
  std::uniform_real_distribution<double> mz(lowMz, highMz);
  std::uniform_real_distribution<double> logHeight(std::log(lowHeight), std::log(highHeight));
  for (int i = 0; i < count; ++i)
    peaks.push_back({mz(rng), static_cast<float>(std::exp(logHeight(rng)))});
}

inline void sortByMz(std::vector<Peak_T>& peaks) {
  std::sort(peaks.begin(), peaks.end(), [](const Peak_T& a, const Peak_T& b) { return a.mz < b.mz; });
}

// Profile points of the centroids: a Gaussian of the given width (FWHM, m/z)
// around each, sampled every step m/z, points below 0.1 % of their peak dropped.
inline std::vector<Peak_T> profileOf(const std::vector<Peak_T>& centroids, double fwhm, double step) {
  const double sigma = fwhm / 2.3548;
  std::vector<Peak_T> points;
  for (const Peak_T& c : centroids) {
    const double start = std::floor((c.mz - 4 * sigma) / step) * step;
    for (double mz = start; mz <= c.mz + 4 * sigma; mz += step) {
      const double y = c.intensity * std::exp(-0.5 * (mz - c.mz) * (mz - c.mz) / (sigma * sigma));
      if (y >= 0.001 * c.intensity) points.push_back({mz, static_cast<float>(y)});
    }
  }
  sortByMz(points);
  // Neighbouring peaks overlap: one point per sampling position, their sum.
  std::vector<Peak_T> merged;
  for (const Peak_T& p : points) {
    if (!merged.empty() && std::fabs(merged.back().mz - p.mz) < step * 0.01)
      merged.back().intensity += p.intensity;
    else
      merged.push_back(p);
  }
  return merged;
}

// A random set of distributions whose peaks never fall within minGapPpm of a
// peak of another one, so that each is there to be found whole.
inline std::vector<PlantedDistribution> randomDistributions(int count, int minCharge, int maxCharge,
                                                            double lowMz, double highMz,
                                                            std::mt19937& rng, double minGapPpm = 30) {
  std::uniform_real_distribution<double> mz(lowMz, highMz);
  std::uniform_int_distribution<int> charge(minCharge, maxCharge);
  std::uniform_real_distribution<double> logHeight(std::log(1e4), std::log(1e6));
  std::vector<PlantedDistribution> planted;
  std::vector<double> taken;
  int attempts = 0;
  while (static_cast<int>(planted.size()) < count && attempts++ < count * 100) {
    const int z = charge(rng);
    const PlantedDistribution d{(mz(rng) - kProtonMass) * z, z, std::exp(logHeight(rng))};
    const IsotopeShape shape = averagineShape(d.monoMass);
    std::vector<double> own;
    for (size_t k = 0; k < shape.share.size(); ++k)
      if (shape.share[k] >= 0.01) own.push_back(monoMzOf(d) + k * kAveragineSpacing / z);
    // The one-below position must stay clear too, or the distribution seems to start lower.
    own.push_back(monoMzOf(d) - kAveragineSpacing / z);
    bool clear = true;
    for (double a : own)
      for (double b : taken)
        if (std::fabs(a - b) <= a * minGapPpm * 1e-6) clear = false;
    if (!clear) continue;
    taken.insert(taken.end(), own.begin(), own.end());
    planted.push_back(d);
  }
  return planted;
}

#endif
