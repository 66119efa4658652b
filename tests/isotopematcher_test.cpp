// --hires: isotope-aware matching of high-resolution precursors, alone and in a
// whole run, and its --co-isolation option.
#include "match/IsotopeMatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "match/Matcher.h"
#include "ReadOptions.h"
#include "record/RunRecord.h"
#include "run/MatchRun.h"
#include "TestFiles.h"

namespace {

// A feature given by its monoisotopic m/z at its charge.
realPep feature(int charge, double monoMZ, float bestIntensity = 1000.0f, float firstRTime = 10.0f,
                float lastRTime = 12.0f) {
  realPep r;
  r.charge = charge;
  // The neutral mass: 501.00727649 at charge 2 gives about 1000.0 once both protons are taken off.
  // A charge of 0 gives mass 0, which the charge 0 case below relies on being ignored.
  r.monoMass = monoMZ * charge - kProtonMass * charge;
  r.basePeak = monoMZ;
  r.firstRTime = firstRTime;
  r.lastRTime = lastRTime;
  r.bestRTime = (firstRTime + lastRTime) / 2;
  r.bestIntensity = bestIntensity;
  // Three times the best intensity, so that a test can tell the two apart: a feature of 1000 must
  // show up as an area of 3000 in the EZ state.
  r.summedIntensity = bestIntensity * 3;
  return r;
}

// A negative k goes the other way: isotopePeak(mz, 2, -1) is the monoisotopic m/z of a charge 2
// feature whose second peak, k = 1, falls on mz.
double isotopePeak(double monoMZ, int charge, int k) {
  return monoMZ + k * kIsotopeStep / charge;
}

// At m/z 500 a shift of 10 ppm is 0.005. Negative values move the peak down.
double shiftedPpm(double mz, double ppm) {
  return mz * (1 + ppm / 1e6);
}

// Runs one lookup on a fresh store and returns the chosen store positions in the order the matcher
// ranks them. With the default width of 0 no window is known, so only the precursor itself can
// select features.
std::vector<int> match(const std::vector<realPep>& features, double mz, float rt, double isolationWidth = 0,
                       IsotopeMatchSettings settings = IsotopeMatchSettings()) {
  cPersistPep store;
  for (const realPep& f : features) store.add(f);
  IsotopeMatcher matcher;
  matcher.build(store, settings);
  // Both vectors start with a stale entry: findCandidates must replace what they hold, not append
  // to it. A leftover -1 would break the size checks below or show up in the returned positions.
  std::vector<int> candidates{-1};
  std::vector<double> monoMZ{-1};
  const int count = matcher.findCandidates(mz, rt, isolationWidth, candidates, monoMZ);
  EXPECT_EQ(count, static_cast<int>(candidates.size()));
  EXPECT_EQ(monoMZ.size(), candidates.size());
  return candidates;
}

TEST(IsotopeMatcher, PrecursorOnAnIsotopePeakWithinTolerance) {
  const double mono = 501.00727649;
  struct Case {
    int charge;
    int k;
    double ppm;  // off the isotope peak
    bool found;
  } cases[] = {
      {2, 0, 0.0, true},  {2, 1, 3.0, true},  {2, 2, -3.0, true}, {2, 3, 9.9, true},
      {2, 3, 10.1, false}, {2, 4, 0.0, false},  // charge 2 stops at the fourth peak (k = 3)
      {1, 3, -9.9, true}, {1, 4, 0.0, false},
      {5, 5, 0.0, true},  {5, 6, 0.0, false},  // charge 5 searches k = 0 to 5
      {2, -1, 0.0, false},                     // below the monoisotopic peak
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("charge " + std::to_string(c.charge) + " k " + std::to_string(c.k) + " ppm " +
                 std::to_string(c.ppm));
    // The ppm shift is applied after the isotope step, so the deviation is measured at the isotope
    // peak and not at the monoisotopic m/z.
    const double mz = shiftedPpm(isotopePeak(mono, c.charge, c.k), c.ppm);
    EXPECT_EQ(match({feature(c.charge, mono)}, mz, 11.0f), c.found ? std::vector<int>{0} : std::vector<int>{});
  }
  // The search depth follows the charge but is held between 3 and 8: charge 1 is raised to 3,
  // charge 7 stays 7.
  EXPECT_EQ(highestIsotope(1), 3);
  EXPECT_EQ(highestIsotope(3), 3);
  EXPECT_EQ(highestIsotope(7), 7);
  EXPECT_EQ(highestIsotope(2147483647), 8);  // a corrupt charge asks for no more
}

TEST(IsotopeMatcher, RetentionTimeWithinTheElutionWidenedByTheTolerance) {
  // The default elution is 10 to 12. A tolerance of 0.5 widens it to 9.5 to 12.5 with both ends
  // excluded, and these values are exact in binary, so the boundary cases don't depend on
  // rounding. At tolerance 0 the start itself, 10.0, is excluded too.
  const double mono = 600.3;
  struct Case {
    float rt;
    double tolerance;
    bool found;
  } cases[] = {
      {9.5f, 0.5, false}, {9.51f, 0.5, true}, {12.49f, 0.5, true}, {12.5f, 0.5, false},
      {10.0f, 0.0, false}, {10.01f, 0.0, true}, {7.0f, 3.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rt) + " at tolerance " + std::to_string(c.tolerance));
    IsotopeMatchSettings settings;
    settings.rtTolerance = c.tolerance;
    EXPECT_EQ(match({feature(2, mono)}, mono, c.rt, 0, settings), c.found ? std::vector<int>{0} : std::vector<int>{});
  }
}

// Positions are the order the features are given in.
TEST(IsotopeMatcher, ChoosesTheClosestThenTheMoreIntenseAndKeepsOnlyEqualOnes) {
  // Closeness goes by the size of the deviation, whatever its sign: -2.0 and 2.5 ppm count as
  // equal, 2.0 and 3.5 do not. Among equally close features intensity decides, and one at half the
  // leader's intensity or more stays beside it. Features of the same charge and nearly the same
  // mass count as one peptide and leave a single entry.
  const double mz = 700.4;
  struct Case {
    const char* name;
    std::vector<realPep> features;
    std::vector<int> chosen;
  } cases[] = {
      {"the closer feature wins over a far more intense one",
       {feature(3, shiftedPpm(mz, 6), 1e6f), feature(2, isotopePeak(shiftedPpm(mz, 2), 2, -1), 1e3f)}, {1}},
      {"equally close: the much more intense one alone",
       {feature(2, shiftedPpm(mz, 2.0), 100.0f), feature(3, shiftedPpm(mz, -2.5), 1000.0f)}, {1}},
      {"equally close and as intense: both, the more intense first",
       {feature(4, isotopePeak(shiftedPpm(mz, -2.0), 4, -2), 800.0f), feature(2, shiftedPpm(mz, 2.5), 1000.0f)},
       {1, 0}},
      {"a deviation 1.5 ppm worse is not equal at -p 10",
       {feature(2, shiftedPpm(mz, 2.0), 1000.0f), feature(3, shiftedPpm(mz, 3.5), 1000.0f)}, {0}},
      {"one peptide seen twice: the more intense sighting only",
       {feature(2, shiftedPpm(mz, 1.0), 500.0f), feature(2, shiftedPpm(mz, 1.5), 900.0f)}, {1}},
      {"equal in every way: the first in the store leads",
       {feature(2, shiftedPpm(mz, 1.0), 500.0f), feature(3, shiftedPpm(mz, 1.0), 500.0f)}, {0, 1}},
      {"charge 0 and negative charges explain nothing", {feature(0, mz), feature(-2, mz)}, {}},
      {"equally close at 0.51 of the match's intensity: kept beside it",
       {feature(2, shiftedPpm(mz, 2.0), 1000.0f), feature(3, shiftedPpm(mz, 2.5), 510.0f)}, {0, 1}},
      {"equally close at exactly half: kept",
       {feature(2, shiftedPpm(mz, 2.0), 1000.0f), feature(3, shiftedPpm(mz, 2.5), 500.0f)}, {0, 1}},
      {"equally close at 0.49: left out",
       {feature(2, shiftedPpm(mz, 2.0), 1000.0f), feature(3, shiftedPpm(mz, 2.5), 490.0f)}, {0}},
      {"an unreadable intensity ranks as the weakest",
       {feature(2, shiftedPpm(mz, 1.0), std::nanf("")), feature(3, shiftedPpm(mz, 1.2), 100.0f)}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole vectors checks the order as well as the choice, so the leading candidate has
    // to come first.
    EXPECT_EQ(match(c.features, mz, 11.0f), c.chosen);
  }
}

// The matched feature supplies charge and isotope index; the m/z is the
// instrument's measured peak moved down by whole isotope steps. A co-isolated
// feature is another peak: it gives its own monoisotopic m/z.
TEST(IsotopeMatcher, AssignedMZIsThePrecursorMovedToTheMonoisotopicPosition) {
  const double mono = 733.4;
  cPersistPep store;
  store.add(feature(3, mono, 1000.0f));
  // Intensity 900 is above half of the match's 1000, and 733.9 stays inside the 2.0 window for
  // each k below: at k = 3 the precursor is near 734.406, so the window starts near 733.406.
  store.add(feature(2, mono + 0.5, 900.0f));
  IsotopeMatchSettings settings;
  settings.coIsolationFraction = 0.5;
  IsotopeMatcher matcher;
  matcher.build(store, settings);
  // These are reused for each k without being cleared, so each call has to overwrite the results
  // of the one before.
  std::vector<int> candidates;
  std::vector<double> monoMZ;
  for (int k = 0; k <= 3; k++) {
    SCOPED_TRACE(k);
    const double precursor = shiftedPpm(isotopePeak(mono, 3, k), 4.0);
    ASSERT_EQ(matcher.findCandidates(precursor, 11.0f, 2.0, candidates, monoMZ), 2);
    EXPECT_EQ(candidates, (std::vector<int>{0, 1}));
    // The 4 ppm error, about 0.003 here, must survive the move. The tolerance of 1e-9 therefore
    // tells the measured position from the feature's own 733.4.
    EXPECT_NEAR(monoMZ[0], precursor - k * kIsotopeStep / 3, 1e-9);
    EXPECT_NEAR(monoMZ[1], mono + 0.5, 1e-9);
  }
  // In the Pos file: M+H from that m/z in ms2, the m/z itself in MGF; EZ states
  // read from the file stay ahead of the new one.
  Spectrum spec;
  // States as if read from the input file: the Z state has to be replaced by the matched charge,
  // while the EZ state has to remain at index 0.
  spec.addZState(2, 1000.0);
  spec.addEZState(2, 1000.0, 1.0f, 2.0f);
  setIsotopeChargeStates(spec, store, {0}, {700.0}, ms2);
  ASSERT_EQ(spec.sizeZ(), 1);
  EXPECT_EQ(spec.atZ(0).charge, 3);
  EXPECT_NEAR(spec.atZ(0).mPlusH, 2100.0 - 2 * kProtonMass, 1e-9);
  ASSERT_EQ(spec.sizeEZ(), 2);
  EXPECT_NEAR(spec.atEZ(1).mPlusH, 2100.0 - 2 * kProtonMass, 1e-9);
  // The area is the feature's summed intensity, 3 x 1000.
  EXPECT_EQ(spec.atEZ(1).precursorArea, 3000.0f);
  // Called again on the same spectrum: the Z states are replaced once more, now one for each
  // candidate in the order given, and the number of EZ states stays at 2.
  setIsotopeChargeStates(spec, store, {0, 1}, {700.0, 701.0}, mgf);
  ASSERT_EQ(spec.sizeZ(), 2);
  EXPECT_EQ(spec.atZ(1).charge, 2);
  EXPECT_EQ(spec.atZ(1).mPlusH, 701.0);
  EXPECT_EQ(spec.sizeEZ(), 2);
}

TEST(IsotopeMatcher, CoIsolatedFeaturesInsideTheWindow) {
  // A 2.0 window reaches 1.0 to each side, from 649.35 to 651.35. The feature at mz + 1.1 is
  // outside it, but a width of 2.4 reaches 1.2 and takes it in.
  const double mz = 650.35;
  // The match, then features in and around a 2.0 window: inside at 40% and 20%
  // of its intensity, inside at 60% but eluting elsewhere, outside at 90%, and a
  // second sighting of the matched peptide.
  const std::vector<realPep> features{
      feature(2, mz, 1000.0f),          feature(3, mz + 0.9, 400.0f),   feature(1, mz - 0.6, 200.0f),
      feature(2, mz + 0.3, 600.0f, 20, 30), feature(2, mz + 1.1, 900.0f), feature(2, shiftedPpm(mz, 3), 500.0f),
  };
  struct Case {
    const char* name;
    // The least intensity a co-isolated feature needs, as a share of the match's: 0.4 asks for 400
    // of 1000, and exactly 400 is enough. 0 turns the search off.
    double fraction;
    double width;
    // The last case moves this 0.2 away, far beyond 10 ppm (about 0.0065), so there is no match
    // whose intensity the others could be measured against.
    double precursor;
    std::vector<int> chosen;
  } cases[] = {
      {"off", 0.0, 2.0, mz, {0}},
      {"at 0.3: the feature at 40%", 0.3, 2.0, mz, {0, 1}},
      {"at 0.15: both, the more intense first", 0.15, 2.0, mz, {0, 1, 2}},
      {"at exactly 0.4: the feature at 40% is kept", 0.4, 2.0, mz, {0, 1}},
      {"at 0.41: it is not", 0.41, 2.0, mz, {0}},
      {"at exactly 0.2: the feature at 20% is kept", 0.2, 2.0, mz, {0, 1, 2}},
      {"no window given", 0.15, 0.0, mz, {0}},
      {"a wider window reaches the feature at 90%", 0.15, 2.4, mz, {0, 4, 1, 2}},
      {"nothing is added to a scan that no feature explains", 0.15, 2.0, mz + 0.2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsotopeMatchSettings settings;
    settings.coIsolationFraction = c.fraction;
    // The match leads and the co-isolated features follow by falling intensity, not by store
    // position: 900, 400, 200 gives 0, 4, 1, 2.
    EXPECT_EQ(match(features, c.precursor, 11.0f, c.width, settings), c.chosen);
  }
}

// The scan time of 11 s lies in the middle of the default elution of feature(), so only the m/z
// decides whether a scan is explained.
std::string mzxmlScan(int number, double mz, int charge) {
  char precursor[200];
  std::snprintf(precursor, sizeof precursor,
                "    <precursorMz precursorCharge=\"%d\" windowWideness=\"2.0\">%.6f</precursorMz>\n", charge, mz);
  return "  <scan num=\"" + std::to_string(number) +
         "\" msLevel=\"2\" peaksCount=\"1\" retentionTime=\"PT11S\">\n" + precursor +
         "    <peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">QskAAELIAAA=</peaks>\n"
         "  </scan>\n";
}

// A whole run on an mzXML file (retention times in seconds): a precursor on the
// second isotope of a charge-2 feature that the instrument called 3, a precursor
// that nothing explains, and one with a co-isolated feature in its window.
TEST(IsotopeMatcher, WholeRunMovesPrecursorsKeepsUnexplainedScansAndRecords) {
  const double mono = 501.00727649;  // M+H 1001.0073 at charge 2
  const std::string data = writeTemp("run.mzXML",
      "<?xml version=\"1.0\"?>\n<mzXML>\n <msRun scanCount=\"3\">\n" +
      mzxmlScan(1, shiftedPpm(isotopePeak(mono, 2, 1), 3.0), 3) + mzxmlScan(2, 700.0, 3) + mzxmlScan(3, mono, 2) +
      " </msRun>\n</mzXML>\n");
  const std::string pos = tempPath("pos.ms2"), neg = tempPath("neg.ms2");
  for (double coIsolation : {0.0, 0.5}) {
    SCOPED_TRACE(coIsolation);
    cPersistPep store;
    store.add(feature(2, mono, 1000.0f));
    // Its m/z is 500.4073. Scan 3's window starts at 500.0073 and holds it, while scan 1's
    // precursor near 501.5105 puts the start at 500.5105, just above it.
    store.add(feature(3, mono - 0.6, 600.0f));  // M+H 1499.2073; inside scan 3's window only
    // Both tolerances are variables outside this test and keep these values after it, so a run
    // that depends on them has to set its own.
    ppmTolerance = 10.0;
    rtTolerance = 0.5;
    RunOptions options;
    options.hires = true;
    options.coIsolation = coIsolation;
    RunRecord record;
    // Only one capture can be active at a time, so it has to be ended by GetCapturedStdout before
    // the next round starts one.
    testing::internal::CaptureStdout();
    ASSERT_EQ(matchMS2(store, data.c_str(), pos.c_str(), neg.c_str(), nullptr, options, &record), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Scans 1 and 3 each have one candidate when co-isolation is off. With it on scan 3 has two,
    // which leaves only scan 1 in the count.
    EXPECT_NE(out.find(coIsolation > 0 ? "1 scans had a single" : "2 scans had a single"), std::string::npos) << out;

    const std::string posText = readText(pos), negText = readText(neg);
    const size_t scan1 = posText.find("S\t1\t1\t"), scan3 = posText.find("S\t3\t3\t");
    ASSERT_NE(scan1, std::string::npos);
    ASSERT_NE(scan3, std::string::npos);
    // Scan 2 goes to the Neg file, so the text between these two headers is scan 1 alone. The
    // instrument's charge 3 must be gone from it, not listed beside the matched charge 2.
    EXPECT_EQ(posText.substr(scan1, scan3 - scan1).find("Z\t3\t"), std::string::npos);
    // The measured peak moved one step down: (501.50895 x (1 + 3e-6) - 0.501675) x 2 - 1 proton.
    EXPECT_NE(posText.find("Z\t2\t1001.0103\n", scan1), std::string::npos) << posText;
    EXPECT_EQ(posText.find("Z\t3\t1499.2073\n") != std::string::npos, coIsolation > 0) << posText;
    // The unexplained scan keeps the instrument's charge: M+H = 3 x 700 - 2 protons.
    EXPECT_NE(negText.find("S\t2\t2\t700.0000\n"), std::string::npos) << negText;
    EXPECT_NE(negText.find("Z\t3\t2097.9854\n"), std::string::npos) << negText;

    ASSERT_EQ(record.size(), 3u);
    // The record keeps the charge as read, although the Pos file gets the matched one.
    EXPECT_EQ(record.charge(0, 0), 3);  // the instrument's
    ASSERT_EQ(record.featureCount(0), 1u);
    // The shift runs from the precursor to the feature: scan 1 was measured on k = 1, so its
    // feature lies one step below, hence -1.
    EXPECT_EQ(precursorShift(record.scan(0).precursorMZ, record.feature(0, 0)).isotopeSteps, -1);
    EXPECT_FALSE(record.scan(1).pos);
    EXPECT_EQ(record.featureCount(2), coIsolation > 0 ? 2u : 1u);
  }
}

TEST(CommandLine, CoIsolationOption) {
  struct Case {
    std::vector<const char*> args;
    double value;  // the fraction
    // An empty text means the options are accepted; otherwise it is the message expected.
    const char* problem;
  };
  // The range excludes 0 and includes 1, the whole text must be a number (0.3x fails), and --hires
  // may come before or after the option.
  const std::vector<Case> cases = {
      {{"--hires", "--co-isolation", "0.25"}, 0.25, ""},
      {{"--co-isolation=1", "--hires"}, 1.0, ""},
      {{"--hires"}, 0.0, ""},
      {{"--hires", "--co-isolation", "0"}, 0, "Option --co-isolation needs a fraction above 0 and at most 1"},
      {{"--hires", "--co-isolation", "1.5"}, 0, "Option --co-isolation needs a fraction above 0 and at most 1"},
      {{"--hires", "--co-isolation", "0.3x"}, 0, "Option --co-isolation needs a fraction above 0 and at most 1"},
      {{"--hires", "--co-isolation="}, 0, "Option --co-isolation needs a fraction above 0 and at most 1"},
      {{"--co-isolation", "0.3"}, 0, "Option --co-isolation works with --hires only"},
  };
  expectOptionValues(cases, &RunOptions::coIsolation);
}

}  // namespace
