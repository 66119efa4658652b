// The per-scan search on scans made from the model: every planted distribution
// is found with its charge and monoisotopic mass, through noise and overlaps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "DistributionFinder.h"
#include "ModelSpectra.h"

namespace {

const FoundDistribution* findMatch(const std::vector<FoundDistribution>& found, const PlantedDistribution& d,
                                   double ppm = 10) {
  for (const FoundDistribution& f : found)
    if (f.charge == d.charge && std::fabs(f.monoMass - d.monoMass) <= d.monoMass * ppm * 1e-6) return &f;
  return nullptr;
}

std::string describe(const PlantedDistribution& d) {
  return "mass " + std::to_string(d.monoMass) + " charge " + std::to_string(d.charge) + " m/z " +
         std::to_string(monoMzOf(d));
}

struct ModelSet {
  const char* name;
  int distributions;
  int minCharge, maxCharge;
  int noisePeaks;
  double noiseHigh;  // highest noise peak
  unsigned seed;
  double foundShare;  // of the planted distributions, at least
};

class ModelSetTest : public ::testing::TestWithParam<ModelSet> {};

// Each set over 400 to 1600 m/z; the planted ones range from 1e4 to 1e6 high.
TEST_P(ModelSetTest, FindsEveryPlantedDistributionWithItsChargeAndMass) {
  const ModelSet& set = GetParam();
  std::mt19937 rng(set.seed);
  for (int scan = 0; scan < 5; ++scan) {
    const std::vector<PlantedDistribution> planted =
        randomDistributions(set.distributions, set.minCharge, set.maxCharge, 400, 1600, rng);
    std::vector<Peak_T> peaks;
    for (const PlantedDistribution& d : planted) plant(peaks, d, rng);
    addNoise(peaks, set.noisePeaks, 400, 1600, 100, set.noiseHigh, rng);
    IsotopeModelCache models;
    const std::vector<FoundDistribution> found = findDistributions(peaks, FinderSettings(), models);
    int missing = 0;
    std::string lost;
    for (const PlantedDistribution& d : planted) {
      const FoundDistribution* f = findMatch(found, d);
      if (!f) {
        ++missing;
        lost += "\n  " + describe(d);
      } else {
        EXPECT_GE(f->correlation, 0.85);
        EXPECT_LE(f->correlation, 1.0);
      }
    }
    EXPECT_LE(missing, (1 - set.foundShare) * static_cast<double>(planted.size()))
        << set.name << " scan " << scan << ", not found:" << lost;
    // Two noise peaks a spacing apart with heights the model allows are a
    // distribution to any finder that accepts two peaks; they come by chance,
    // never in crowds.
    EXPECT_LE(found.size(), planted.size() + planted.size() / 20 + set.noisePeaks / 20)
        << set.name << " scan " << scan;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ModelSetTest,
    ::testing::Values(ModelSet{"clean", 40, 1, 6, 0, 100, 1u, 1.0},
                      ModelSet{"each_charge_1", 30, 1, 1, 0, 100, 2u, 1.0},
                      ModelSet{"each_charge_6", 30, 6, 6, 0, 100, 3u, 1.0},
                      ModelSet{"noise", 60, 1, 6, 1500, 3000, 4u, 1.0},
                      // 200 distributions and 3000 noise peaks over 1200 m/z: some
                      // small heavy ones drown.
                      ModelSet{"dense", 200, 1, 6, 3000, 3000, 5u, 0.98}),
    [](const ::testing::TestParamInfo<ModelSet>& info) { return std::string(info.param.name); });

// Distributions of different charges whose peaks interleave within one dalton.
TEST(DistributionFinder, SeparatesOverlappingDistributionsOfDifferentCharges) {
  struct Overlap {
    PlantedDistribution a, b;
  };
  const Overlap cases[] = {
      {{1500.71, 2, 3e5}, {(751.62 - kProtonMass) * 3, 3, 2e5}},  // z 3 starting amid the z 2 series
      {{998.40, 1, 1e5}, {(999.62 - kProtonMass) * 2, 2, 3e5}},
      {{(620.33 - kProtonMass) * 4, 4, 2e5}, {(620.57 - kProtonMass) * 3, 3, 2e5}},
      {{(810.10 - kProtonMass) * 5, 5, 1e5}, {(810.45 - kProtonMass) * 2, 2, 4e4}},
      {{(1012.2 - kProtonMass) * 6, 6, 5e5}, {(1012.35 - kProtonMass) * 1, 1, 5e5}},
  };
  for (const Overlap& o : cases) {
    std::mt19937 rng(7);
    std::vector<Peak_T> peaks;
    plant(peaks, o.a, rng);
    plant(peaks, o.b, rng);
    IsotopeModelCache models;
    const std::vector<FoundDistribution> found = findDistributions(peaks, FinderSettings(), models);
    EXPECT_TRUE(findMatch(found, o.a)) << describe(o.a) << " beside " << describe(o.b);
    EXPECT_TRUE(findMatch(found, o.b)) << describe(o.b) << " beside " << describe(o.a);
  }
}

// Peaks that fall on each other (within the tolerance) are shared: the first
// distribution taken leaves the rest of the peak to the second.
TEST(DistributionFinder, SharesAPeakThatTwoDistributionsHold) {
  const PlantedDistribution a{1200.6, 2, 3e5};
  PlantedDistribution b{0, 3, 2e5};
  // b's third peak on a's second.
  b.monoMass = ((monoMzOf(a) + kAveragineSpacing / 2 - 2 * kAveragineSpacing / 3) - kProtonMass) * 3;
  std::mt19937 rng(3);
  std::vector<Peak_T> peaks;
  plant(peaks, a, rng, 0, 0);
  plant(peaks, b, rng, 0, 0);
  sortByMz(peaks);
  std::vector<Peak_T> merged;
  for (const Peak_T& p : peaks) {
    if (!merged.empty() && std::fabs(merged.back().mz - p.mz) < 1e-3) merged.back().intensity += p.intensity;
    else merged.push_back(p);
  }
  ASSERT_LT(merged.size(), peaks.size());
  IsotopeModelCache models;
  const std::vector<FoundDistribution> found = findDistributions(merged, FinderSettings(), models);
  EXPECT_TRUE(findMatch(found, a));
  EXPECT_TRUE(findMatch(found, b));
}

// The traps of the search: a series that also fits a lower charge, one that
// starts a peak too late, too few peaks, heights the model cannot give.
TEST(DistributionFinder, ReportsTheRightChargeAndStartAndRejectsWhatTheModelCannotExplain) {
  IsotopeModelCache models;
  std::mt19937 rng(11);
  {
    // Every other peak of a charge 2 series is a charge 1 series too.
    std::vector<Peak_T> peaks;
    const PlantedDistribution d{1800.9, 2, 1e5};
    plant(peaks, d, rng);
    const std::vector<FoundDistribution> found = findDistributions(peaks, FinderSettings(), models);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].charge, 2);
    EXPECT_NEAR(found[0].monoMass, d.monoMass, 0.01);
  }
  {
    // A heavy peptide, whose first isotope peak is higher than its monoisotopic one:
    // the series from that second peak fits the model too, but starts too late.
    std::vector<Peak_T> peaks;
    const PlantedDistribution d{3400.5, 3, 1e5};
    plant(peaks, d, rng);
    const std::vector<FoundDistribution> found = findDistributions(peaks, FinderSettings(), models);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].monoMass, d.monoMass, 0.01);
    EXPECT_EQ(found[0].peakCount, static_cast<int>(peaks.size()));
  }
  {
    // Two peaks are enough for charges 1 and 2, not for 3.
    const std::vector<Peak_T> two = {{500.0, 1e5}, {500.0 + kAveragineSpacing / 2, 5e4}};
    const std::vector<Peak_T> three = {{500.0, 1e5}, {500.0 + kAveragineSpacing / 3, 5e4}};
    const std::vector<FoundDistribution> found2 = findDistributions(two, FinderSettings(), models);
    ASSERT_EQ(found2.size(), 1u);
    EXPECT_EQ(found2[0].charge, 2);
    EXPECT_TRUE(findDistributions(three, FinderSettings(), models).empty());
  }
  {
    // Heights rising to a peptide of 1000 Da's fourth peak: no averagine shape.
    const double step = kAveragineSpacing / 2;
    const std::vector<Peak_T> rising = {{501.0, 1e4}, {501.0 + step, 3e4}, {501.0 + 2 * step, 9e4}};
    EXPECT_TRUE(findDistributions(rising, FinderSettings(), models).empty());
  }
}

TEST(DistributionFinder, FieldsDescribeTheDistribution) {
  std::mt19937 rng(5);
  const PlantedDistribution d{2100.0, 2, 2e5};
  std::vector<Peak_T> peaks;
  plant(peaks, d, rng, 0, 0);
  IsotopeModelCache models;
  const std::vector<FoundDistribution> found = findDistributions(peaks, FinderSettings(), models);
  ASSERT_EQ(found.size(), 1u);
  const FoundDistribution& f = found[0];
  double sum = 0, best = 0, bestMz = 0;
  for (const Peak_T& p : peaks) {
    sum += p.intensity;
    if (p.intensity > best) {
      best = p.intensity;
      bestMz = p.mz;
    }
  }
  EXPECT_NEAR(f.intensity, sum, sum * 1e-6);
  EXPECT_NEAR(f.bestPeakIntensity, best, best * 1e-6);
  EXPECT_DOUBLE_EQ(f.basePeakMz, bestMz);
  EXPECT_DOUBLE_EQ(f.lowMz, peaks.front().mz);
  EXPECT_DOUBLE_EQ(f.highMz, peaks.back().mz);
  EXPECT_DOUBLE_EQ(f.monoMz, peaks.front().mz);
  EXPECT_GT(f.correlation, 0.999);
}

TEST(DistributionFinder, SettingsAndUnusablePeaks) {
  std::mt19937 rng(9);
  std::vector<Peak_T> peaks;
  plant(peaks, {1500.0, 2, 1e5}, rng);
  plant(peaks, {2400.0, 4, 1e5}, rng);
  IsotopeModelCache models;
  FinderSettings onlyFour;
  onlyFour.minCharge = onlyFour.maxCharge = 4;
  const std::vector<FoundDistribution> four = findDistributions(peaks, onlyFour, models);
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0].charge, 4);

  // A tolerance narrower than the planted m/z scatter loses the series.
  FinderSettings tight;
  tight.ppm = 0.01;
  EXPECT_TRUE(findDistributions(peaks, tight, models).empty());

  // Unsorted input, and points no reader should give, are taken in their stride.
  std::vector<Peak_T> messy(peaks.rbegin(), peaks.rend());
  messy.push_back({std::nan(""), 1e5f});
  messy.push_back({700.0, std::nanf("")});
  messy.push_back({-5.0, 1e5f});
  messy.push_back({800.0, -1e5f});
  messy.push_back({std::numeric_limits<double>::infinity(), 1e5f});
  EXPECT_EQ(findDistributions(messy, FinderSettings(), models).size(), 2u);
  EXPECT_TRUE(findDistributions({}, FinderSettings(), models).empty());
  FinderSettings none;
  none.minCharge = 3;
  none.maxCharge = 2;
  EXPECT_TRUE(findDistributions(peaks, none, models).empty());
}

}  // namespace
