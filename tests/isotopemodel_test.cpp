// The averagine model: exact convolution and the cache by mass bin.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "IsotopeModel.h"

namespace {

// Abundance ratio of each element's one-neutron isotope to its lightest.
double firstRatio(const AveragineComposition& a) {
  return a.carbon * 0.0107 / 0.9893 + a.hydrogen * 0.000115 / 0.999885 + a.nitrogen * 0.00364 / 0.99636 +
         a.oxygen * 0.00038 / 0.99757 + a.sulfur * 0.0075 / 0.9499;
}

// Mean number of extra neutrons: the sum of the elements' means.
double meanNeutrons(const AveragineComposition& a) {
  return a.carbon * 0.0107 + a.hydrogen * 0.000115 + a.nitrogen * 0.00364 + a.oxygen * (0.00038 + 2 * 0.00205) +
         a.sulfur * (0.0075 + 2 * 0.0425 + 4 * 0.0001);
}

// Two identities hold exactly for any composition, so they catch both a wrong
// convolution and one that drifts at high mass: the ratio of the first two bins,
// and (with enough bins for the whole tail) the total and the mean.
TEST(IsotopeModel, ConvolutionIsExactAtEveryMass) {
  for (double mass : {300.0, 1000.0, 2500.0, 8000.0, 20000.0, 60000.0}) {
    const AveragineComposition atoms = averagineComposition(mass);
    const std::vector<double> d = isotopeDistribution(atoms, 200);
    EXPECT_NEAR(d[1] / d[0], firstRatio(atoms), 1e-9 * firstRatio(atoms)) << mass;
    EXPECT_NEAR(std::accumulate(d.begin(), d.end(), 0.0), 1.0, 1e-9) << mass;
    double mean = 0;
    for (size_t k = 0; k < d.size(); ++k) mean += static_cast<double>(k) * d[k];
    EXPECT_NEAR(mean, meanNeutrons(atoms), 1e-7 * meanNeutrons(atoms)) << mass;
  }
}

TEST(IsotopeModel, CompositionAndShape) {
  // 1000 Da of averagine: C44 H70 N12 O13 S0 (rounded from 44.44, 69.82, 12.22, 13.29, 0.38).
  const AveragineComposition a = averagineComposition(1000.0);
  EXPECT_EQ(a.carbon, 44);
  EXPECT_EQ(a.hydrogen, 70);
  EXPECT_EQ(a.nitrogen, 12);
  EXPECT_EQ(a.oxygen, 13);
  EXPECT_EQ(a.sulfur, 0);
  // The monoisotopic peak leads up to about 1800 Da; then the heavier ones do.
  struct Case {
    double mass;
    int mostIntense;
  };
  for (const Case& c : {Case{800, 0}, Case{1500, 0}, Case{2200, 1}, Case{4500, 2}, Case{12000, 7}}) {
    const IsotopeShape shape = averagineShape(c.mass);
    EXPECT_EQ(shape.mostIntense, c.mostIntense) << c.mass;
    EXPECT_DOUBLE_EQ(shape.share[static_cast<size_t>(shape.mostIntense)], 1.0);
    EXPECT_GE(shape.share.back(), kModelTailShare) << c.mass;  // tail cut where it falls below
    EXPECT_GE(shape.share.size(), static_cast<size_t>(c.mostIntense + 2)) << c.mass;
  }
}

TEST(IsotopeModel, CacheComputesEachBinOnce) {
  IsotopeModelCache cache(1.0);
  const IsotopeShape& first = cache.shapeFor(1500.2);
  const IsotopeShape& same = cache.shapeFor(1500.9);
  EXPECT_EQ(cache.computedBins(), 1);
  EXPECT_EQ(first.share, same.share);
  EXPECT_EQ(first.share, averagineShape(1500.5).share);  // the bin's centre
  cache.shapeFor(1501.0);
  EXPECT_EQ(cache.computedBins(), 2);
  // Masses no peptide has, from damaged scans, stay cheap and defined.
  EXPECT_FALSE(cache.shapeFor(-5).share.empty());
  EXPECT_FALSE(cache.shapeFor(1e12).share.empty());
  EXPECT_FALSE(cache.shapeFor(std::nan("")).share.empty());
}

}  // namespace
