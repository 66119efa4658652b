// The averagine isotope model: for a monoisotopic mass, the relative heights of
// its isotope peaks (0 = monoisotopic, 1 = one extra neutron, ...), computed by
// convolving the isotope distributions of the elements of an averagine
// composition. Bins are exact: truncating a convolution of non-negative offsets
// never changes the bins that are kept, so nothing drifts at high mass.
#ifndef PELORIN_FEATURES_ISOTOPEMODEL_H
#define PELORIN_FEATURES_ISOTOPEMODEL_H

#include <vector>

#include <velomar/Mass.h>

// Mean spacing of averagine isotope peaks, in daltons.
constexpr double kAveragineSpacing = 1.00286864;

struct AveragineComposition {
  int carbon, hydrogen, nitrogen, oxygen, sulfur;
};

// Whole numbers of atoms of the averagine unit (C 4.9384 H 7.7583 N 1.3577
// O 1.4773 S 0.0417 per 111.1254 Da) scaled to the mass.
AveragineComposition averagineComposition(double monoMass);

// Probabilities of 0, 1, ... bins - 1 extra neutrons for the composition; they
// sum to 1 when bins covers the whole distribution.
std::vector<double> isotopeDistribution(const AveragineComposition& atoms, int bins);

// Heights relative to the most intense peak (which is 1), the tail cut where it
// falls below kModelTailShare of the most intense peak.
struct IsotopeShape {
  std::vector<double> share;
  int mostIntense = 0;
};
constexpr double kModelTailShare = 0.005;

IsotopeShape averagineShape(double monoMass);

// Shapes by mass bin, each computed on its first use. One cache per thread: it
// is not safe to share.
class IsotopeModelCache {
 public:
  explicit IsotopeModelCache(double binWidth = 1.0);
  // The shape at the centre of the mass's bin; masses below 0 (or NaN) use bin 0.
  const IsotopeShape& shapeFor(double monoMass);
  int computedBins() const { return computed; }

 private:
  double binWidth;
  std::vector<IsotopeShape> shapes;  // empty share: not yet computed
  int computed = 0;
};

#endif
