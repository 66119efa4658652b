#include "IsotopeModel.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kAveragineUnitMass = 111.1254;

// Isotope abundances by extra neutrons over the lightest isotope.
const std::vector<double> kCarbon = {0.9893, 0.0107};
const std::vector<double> kHydrogen = {0.999885, 0.000115};
const std::vector<double> kNitrogen = {0.99636, 0.00364};
const std::vector<double> kOxygen = {0.99757, 0.00038, 0.00205};
const std::vector<double> kSulfur = {0.9499, 0.0075, 0.0425, 0.0, 0.0001};

std::vector<double> convolve(const std::vector<double>& a, const std::vector<double>& b, int bins) {
  std::vector<double> out(static_cast<size_t>(bins), 0.0);
  for (size_t i = 0; i < a.size() && i < out.size(); ++i) {
    if (a[i] == 0.0) continue;
    for (size_t j = 0; j < b.size() && i + j < out.size(); ++j) out[i + j] += a[i] * b[j];
  }
  return out;
}

// The distribution of count atoms of an element of two isotopes: the binomial,
// term by term.
std::vector<double> binomial(const std::vector<double>& element, int count, int bins) {
  std::vector<double> result(static_cast<size_t>(bins), 0.0);
  const double light = element[0];
  const double heavy = element[1];
  result[0] = std::pow(light, count);
  for (int k = 0; k + 1 < bins && k < count; ++k)
    result[static_cast<size_t>(k) + 1] = result[static_cast<size_t>(k)] * (count - k) / (k + 1) * heavy / light;
  return result;
}

// The distribution of count atoms of one element, by squaring.
std::vector<double> power(const std::vector<double>& element, int count, int bins) {
  if (element.size() == 2) return binomial(element, count, bins);
  std::vector<double> result(static_cast<size_t>(bins), 0.0);
  result[0] = 1.0;
  std::vector<double> base = element;
  base.resize(std::min(base.size(), static_cast<size_t>(bins)));
  while (count > 0) {
    if (count & 1) result = convolve(result, base, bins);
    count >>= 1;
    if (count > 0) base = convolve(base, base, bins);
  }
  return result;
}

// Enough bins for the tail to fall far below kModelTailShare: the spread grows
// with the square root of the mass, the mean linearly.
constexpr double kLastBin = 100000.0;

int binsFor(double monoMass) {
  return 8 + static_cast<int>(std::ceil(std::max(monoMass, 0.0) / 700.0));
}

}  // namespace

AveragineComposition averagineComposition(double monoMass) {
  const double units = std::max(monoMass, 0.0) / kAveragineUnitMass;
  auto atoms = [units](double perUnit) { return static_cast<int>(std::lround(perUnit * units)); };
  return {atoms(4.9384), atoms(7.7583), atoms(1.3577), atoms(1.4773), atoms(0.0417)};
}

std::vector<double> isotopeDistribution(const AveragineComposition& atoms, int bins) {
  std::vector<double> d = power(kCarbon, atoms.carbon, bins);
  d = convolve(d, power(kHydrogen, atoms.hydrogen, bins), bins);
  d = convolve(d, power(kNitrogen, atoms.nitrogen, bins), bins);
  d = convolve(d, power(kOxygen, atoms.oxygen, bins), bins);
  d = convolve(d, power(kSulfur, atoms.sulfur, bins), bins);
  return d;
}

IsotopeShape averagineShape(double monoMass) {
  std::vector<double> d = isotopeDistribution(averagineComposition(monoMass), binsFor(monoMass));
  IsotopeShape shape;
  const auto top = std::max_element(d.begin(), d.end());
  shape.mostIntense = static_cast<int>(top - d.begin());
  const double max = *top;
  for (double& p : d) p /= max;
  size_t keep = d.size();
  while (keep > 1 && d[keep - 1] < kModelTailShare) --keep;
  d.resize(keep);
  shape.share = std::move(d);
  return shape;
}

IsotopeModelCache::IsotopeModelCache(double width) : binWidth(width > 0 ? width : 1.0) {}

const IsotopeShape& IsotopeModelCache::shapeFor(double monoMass) {
  // Masses past the last bin share its shape: no peptide comes near it, and the
  // table stays small whatever a damaged scan holds.
  const double mass = monoMass > 0 ? monoMass : 0.0;  // NaN too
  const double bin = std::floor(mass / binWidth);
  const size_t index = static_cast<size_t>(std::min(bin, kLastBin));
  if (index >= shapes.size()) shapes.resize(index + 1);
  IsotopeShape& shape = shapes[index];
  if (shape.share.empty()) {
    shape = averagineShape((static_cast<double>(index) + 0.5) * binWidth);
    ++computed;
  }
  return shape;
}
