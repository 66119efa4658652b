// The precursor matcher: which persistent features explain the precursor of an
// MS/MS scan, and the charge states such a scan receives.
#ifndef PELORIN_MATCHER_H
#define PELORIN_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "features/PersistPep.h"
#include "Mass.h"
#include "match/ElutionIndex.h"
#include "match/SortedKeys.h"
#include "MSReader.h"
#include "Spectrum.h"

// The three process-wide settings of the matcher; zero at load, given their
// defaults by the run driver.
extern double ppmTolerance;        // ppm tolerance of the exact search
extern double rtTolerance;         // retention-time tolerance, time unit of the data file
extern bool bMatchPrecursorOnly;   // exact mode: no wide search

// Entries 0 to 8000 inclusive, one per whole m/z value.
constexpr int kLookupTableSize = 8001;

class PrecursorMatcher {
 public:
  // Takes what the searches need from the store, which must be sorted by
  // basePeak (sortBasePeak). Every position handed out later refers to that
  // order. An empty store is allowed: then no scan ever matches.
  void buildLookupTable(cPersistPep& store);

  // Fills candidates with the collapsed feature positions that explain a
  // precursor at mz and retention time rTime, and returns matchCount: the
  // number of matches of both searches before collapsing (a feature found by
  // both counts twice). Reads the three settings.
  int findCandidates(double mz, float rTime, std::vector<int>& candidates);

  const std::vector<int32_t>& getLookupTable() const { return lookupTable; }

  // The memory the table and the indexes hold, in bytes.
  size_t bytesUsed() const;

 private:
  // The fields the searches read, packed so that a scan touches little memory.
  struct Feature {
    double monoMass;
    float bestIntensity;
    int charge;
  };
  // One charge's wide windows, sorted by the feature's monoisotopic m/z. For one
  // charge both bounds grow with that m/z, so the windows that hold a given
  // precursor are one contiguous run, found by two binary searches; the run's
  // features eluting at the scan are then found through the elution index.
  struct ChargeWindows {
    int charge;
    SortedKeys low;
    SortedKeys high;
    std::vector<int> position;
    ElutionIndex elution;  // by window order
  };
  // What collapsing keeps of a candidate while it compares them.
  struct MassText {
    char text[320];  // "%.2f\n" of M+H; the largest double needs 309 digits before the point
  };

  void exactSearch(double mz, double rt, std::vector<int>& candidates);
  void wideSearch(double mz, double rt, std::vector<int>& candidates);
  void collapse(std::vector<int>& candidates);
  bool sameMassText(size_t a, size_t b);

  std::vector<int32_t> lookupTable;
  std::vector<Feature> features;
  SortedKeys basePeaks;  // by position
  // True when the basePeaks ascend without NaN: the ppm window is then one
  // stretch of positions, found by binary search.
  bool basePeaksAscend = false;
  ElutionIndex exactElution;  // by position
  std::vector<ChargeWindows> windowsByCharge;
  std::vector<int> wideScratch;
  std::vector<int> foundScratch;
  // Collapsing: each candidate's M+H, its text once needed, and whether it is gone.
  std::vector<double> collapseMass;
  std::vector<MassText> collapseText;
  std::vector<char> collapseTextReady;
  std::vector<char> collapseRemoved;
};

// The bounds of a feature's wide window: low < precursor m/z < high matches.
// False for charge 0, which has no window.
bool wideWindow(int charge, double monoMass, double& low, double& high);

// Replaces the Z states of a matched scan with one per candidate (candidates as
// findCandidates left them, at least one). For an mgf Pos file the Z state holds
// the feature's m/z at its charge and no EZ state is added; otherwise it holds
// M+H and an EZ state follows. EZ states the scan already had stay ahead.
void setChargeStates(Spectrum& spec, cPersistPep& store, const std::vector<int>& candidates,
                     MSFileFormat posFormat);

#endif
