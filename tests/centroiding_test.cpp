// Profile recognition and centroiding.
#include <gtest/gtest.h>

#include <random>

#include "Centroiding.h"
#include "ModelSpectra.h"

namespace {

std::vector<Peak_T> modelCentroids(unsigned seed, int noise) {
  std::mt19937 rng(seed);
  std::vector<Peak_T> peaks;
  for (const PlantedDistribution& d : randomDistributions(40, 1, 6, 400, 1600, rng)) plant(peaks, d, rng);
  addNoise(peaks, noise, 400, 1600, 100, 3000, rng);
  sortByMz(peaks);
  return peaks;
}

TEST(Centroiding, TellsProfileFromCentroids) {
  const std::vector<Peak_T> centroids = modelCentroids(1, 500);
  // Only positive points, as most files keep them; wide peaks of a low-resolution
  // instrument; a scan of few points.
  std::vector<Peak_T> positive;
  for (const Peak_T& p : profileOf(centroids, 0.01, 0.002))
    if (p.intensity > 1) positive.push_back(p);
  const std::vector<Peak_T> few(centroids.begin(), centroids.begin() + 5);
  struct Case {
    const char* name;
    std::vector<Peak_T> peaks;
    bool profile;
  };
  const Case cases[] = {
      {"centroids", centroids, false},
      {"orbitrap-like profile", profileOf(centroids, 0.01, 0.002), true},
      {"positive points only", positive, true},
      {"ion-trap-like profile", profileOf(centroids, 0.3, 0.06), true},
      {"few points", few, false},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeProfile(c.peaks), c.profile) << c.name;

  // An envelope of charge 6 is regular, but far above the profile step.
  std::vector<Peak_T> envelope;
  for (int k = 0; k < 12; ++k) envelope.push_back({700.0 + k * kAveragineSpacing / 6, 1e5f});
  EXPECT_FALSE(looksLikeProfile(envelope));
}

TEST(Centroiding, FindsTheApexOfEachPeak) {
  // Peaks whose apex falls between sampling points, one next to a neighbour.
  const std::vector<Peak_T> truth = {{500.1234, 1e5f}, {500.6251, 4e4f}, {800.00137, 2e6f}};
  const std::vector<Peak_T> centroids = centroidProfile(profileOf(truth, 0.01, 0.0025));
  ASSERT_EQ(centroids.size(), truth.size());
  for (size_t i = 0; i < truth.size(); ++i) {
    EXPECT_NEAR(centroids[i].mz, truth[i].mz, truth[i].mz * 0.2e-6) << i;
    EXPECT_NEAR(centroids[i].intensity, truth[i].intensity, truth[i].intensity * 1e-3) << i;
  }
  // A shoulder, and noise on a peak's flank, make no peak of their own; two peaks
  // two widths apart are two.
  const std::vector<Peak_T> shoulder = centroidProfile(profileOf({{600.0, 1e5f}, {600.006, 4e4f}}, 0.01, 0.001));
  ASSERT_EQ(shoulder.size(), 1u);
  EXPECT_NEAR(shoulder[0].mz, 600.0, 0.003);
  std::vector<Peak_T> bumpy = profileOf({{700.0, 1e5f}}, 0.01, 0.001);
  for (size_t i = 0; i < bumpy.size(); i += 2) bumpy[i].intensity *= 0.85f;
  EXPECT_EQ(centroidProfile(bumpy).size(), 1u);
  EXPECT_EQ(centroidProfile(profileOf({{800.0, 1e5f}, {800.02, 5e4f}}, 0.01, 0.001)).size(), 2u);

  // Points at the ends, isolated points and flat tops still give one centroid each.
  const std::vector<Peak_T> edges = {{100.0, 5}, {100.001, 3}, {300.0, 7}, {400.0, 2}, {400.001, 2}};
  const std::vector<Peak_T> c = centroidProfile(edges);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_DOUBLE_EQ(c[0].mz, 100.0);
  EXPECT_DOUBLE_EQ(c[1].mz, 300.0);
  EXPECT_TRUE(centroidProfile({}).empty());
}

}  // namespace
