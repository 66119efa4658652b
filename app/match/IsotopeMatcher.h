// Isotope-aware precursor matching for high-resolution data (--hires).
//
// The precursor m/z of a high-resolution instrument is a measured peak, so a
// feature explains it only when one of the feature's own isotope peaks lies there:
//
// - The scan's retention time lies within the feature's elution, widened by the
//   retention-time tolerance (strictly, as in the default matching).
// - The precursor m/z lies within the ppm tolerance (of the precursor m/z) of an
//   isotope peak mono + k x 1.00335 / z, for k = 0 to max(3, z), at most 8. Up to
//   m/z 1500 a peptide of charge z weighs up to about 1500 z Da, and its most
//   intense isotope peak then lies about 0.8 z steps above the monoisotopic one, so
//   a precursor picked on the most intense peak or the one after it is still found.
// - Features of charge 0 or less explain nothing.
//
// Choosing among the features that explain a precursor (the instrument's charge
// plays no part: it is only a hint):
// 1. Two features of the same charge whose monoisotopic m/z lie within the ppm
//    tolerance of each other are one peptide seen twice: the more intense stays.
// 2. The closest isotope peak in ppm sets the mark; features whose deviation
//    exceeds it by no more than a tenth of the tolerance (1 ppm at -p 10) are
//    as close, since the precursor m/z cannot tell them apart.
// 3. Of those, the most intense (best intensity) is the match; the others are
//    kept beside it only when at least half as intense: then they explain the
//    precursor equally well (co-isolated peptides). Ties go to the smaller
//    deviation, then to the first in the store.
// 4. With co-isolation on (a fraction f > 0) and an isolation window of width w
//    given by the data file, features whose monoisotopic m/z lies within w / 2 of
//    the precursor m/z, that elute at the scan, and whose intensity is at least f
//    times that of the best feature are added after the others, most intense first.
//
// The chosen features are handed out best first; a scan that none explains keeps
// the charge states it came with. A matched feature gives the scan the
// instrument's precursor m/z moved down by k isotope steps (k x 1.00335 / z): the
// peak measured for this very scan, on the monoisotopic position. A co-isolated
// feature, which is not that peak, gives its own monoisotopic m/z.
#ifndef PELORIN_ISOTOPEMATCHER_H
#define PELORIN_ISOTOPEMATCHER_H

#include <cstddef>
#include <vector>

#include "features/PersistPep.h"
#include "Mass.h"
#include "match/ElutionIndex.h"
#include "match/SortedKeys.h"
#include "MSReader.h"
#include "Spectrum.h"

struct IsotopeMatchSettings {
  double ppmTolerance = 10.0;        // -p
  double rtTolerance = 0.5;          // -t, in the data file's time unit
  double coIsolationFraction = 0.0;  // --co-isolation; 0 leaves it off
};

// The highest isotope index k searched for a feature of charge z (z above 0).
int highestIsotope(int charge);

class IsotopeMatcher {
 public:
  // Indexes the store's features as they stand; every position handed out later
  // refers to that order. An empty store is allowed: then nothing matches.
  void build(cPersistPep& store, const IsotopeMatchSettings& settings);

  // Fills candidates with the store positions of the features chosen for a
  // precursor at mz and retention time rTime (best first), and monoMZ with the
  // monoisotopic m/z each gives the scan; returns how many there are.
  // isolationWidth is the full width of the isolation window, 0 when the data
  // file gives none.
  int findCandidates(double mz, float rTime, double isolationWidth, std::vector<int>& candidates,
                     std::vector<double>& monoMZ);

  // The memory the indexes hold, in bytes.
  size_t bytesUsed() const;

 private:
  struct Feature {
    int charge;
    double monoMZ;
    float bestIntensity;
    float firstRTime;
    float lastRTime;
  };
  struct IsotopePeak {
    int feature;
    int isotope;
  };
  struct Explanation {
    int feature;
    double deviation;  // ppm of the precursor m/z, absolute
    int isotope;       // the index k of the peak that lies there
  };

  bool elutesAt(const Feature& f, double rt) const;
  void explain(double mz, double rt, std::vector<Explanation>& found);
  void addCoIsolated(double mz, double rt, double isolationWidth, std::vector<int>& candidates,
                     std::vector<double>& monoMZ) const;

  IsotopeMatchSettings settings;
  std::vector<Feature> features;      // in store order
  SortedKeys peakMZ;                  // every searched isotope peak's m/z, ascending
  std::vector<IsotopePeak> peaks;     // which peak each is
  ElutionIndex peakElution;           // the peaks' features' elution, by peak
  std::vector<int> peaksInReach;
  std::vector<int> byMonoMZ;          // feature positions by monoisotopic m/z
  std::vector<Explanation> scratch;
  std::vector<Explanation> distinct;
};

// Replaces the Z states of a matched scan with one per candidate, at the m/z that
// findCandidates gave it, as setChargeStates does for the default matching: for an
// mgf Pos file the Z state holds that m/z and no EZ state is added; otherwise it
// holds M+H and an EZ state with the feature's best retention time and summed
// intensity follows. EZ states the scan already had stay ahead.
void setIsotopeChargeStates(Spectrum& spec, cPersistPep& store, const std::vector<int>& candidates,
                            const std::vector<double>& monoMZ, MSFileFormat posFormat);

#endif
