/*
 * Checks the precursor matcher in two ways: small hand-worked cases for tolerance bounds, table
 * clamping, charge windows, collapsing and charge states, then large seeded random runs. A store
 * is filled with features, buildLookupTable indexes it, and findCandidates gives back a raw match
 * count together with the collapsed list of store positions; setChargeStates then writes those
 * positions into a spectrum. The random runs compare count and list with referenceMatch, a plain
 * walk over the same store. The tolerances and the search mode are globals that a test sets before
 * it searches.
 */
#include "match/Matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <limits>
#include <random>
#include <vector>

namespace {

// Used both as tolerances, which are doubles, and as feature and scan times, which are floats. An
// ordering comparison with a NaN is false, so a feature whose start is NaN cannot match at any
// time.
const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
const float fnan = std::numeric_limits<float>::quiet_NaN(), finf = std::numeric_limits<float>::infinity();

// With the default span of 10 to 12, bestRTime comes to 11, so a scan at 11.0f passes the time
// test and the m/z alone decides. summedIntensity is three times bestIntensity, so a mix-up of the
// two would show.
realPep feature(int charge, double monoMass, double basePeak, float firstRTime = 10.0f, float lastRTime = 12.0f,
                float bestIntensity = 100.0f) {
  realPep r;
  r.charge = charge;
  r.monoMass = monoMass;
  r.basePeak = basePeak;
  r.firstRTime = firstRTime;
  r.lastRTime = lastRTime;
  r.bestIntensity = bestIntensity;
  r.bestRTime = (firstRTime + lastRTime) / 2;
  r.summedIntensity = bestIntensity * 3;
  return r;
}

// The tolerances and the mode are globals, so they get their default values before each test and
// again after it; otherwise a NaN tolerance set by one test would reach the next. The store is a
// member because a test may read it again after match() returns.
class MatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppmTolerance = 10.0;
    rtTolerance = 0.5;
    bMatchPrecursorOnly = false;
  }
  void TearDown() override { SetUp(); }

  // Features must be given in ascending basePeak order: positions are then the
  // order of addition.
  std::vector<int> match(const std::vector<realPep>& features, double mz, float rt, int* matchCount = nullptr) {
    // A new store for each call lets one test match many feature sets in a row, with positions
    // counted from 0. The index is built after the last feature is added and before the search.
    store = cPersistPep();
    for (const realPep& f : features) store.add(f);
    matcher.buildLookupTable(store);
    std::vector<int> candidates;
    int count = matcher.findCandidates(mz, rt, candidates);
    if (matchCount) *matchCount = count;
    return candidates;
  }

  // Sorts the features by basePeak in place, as the run does, and indexes them.
  void loadSorted(std::vector<realPep>& features) {
    // The caller's vector gets the store's order, so an index into it is also a store position. A
    // NaN basePeak would break the ordering that std::sort needs, so such a value has to be put in
    // after this call.
    std::sort(features.begin(), features.end(),
              [](const realPep& a, const realPep& b) { return a.basePeak < b.basePeak; });
    store = cPersistPep();
    for (const realPep& f : features) store.add(f);
    matcher.buildLookupTable(store);
  }

  cPersistPep store;
  PrecursorMatcher matcher;
};

// Precursor-only mode leaves the deviation from basePeak and the time as the only tests. In the
// first case 0.0059 / 600 * 1e6 is 9.83, under the tolerance of 10. The times 9.5 and 12.5 have
// exact float values, so those two rows land on the bound itself.
TEST_F(MatcherTest, ExactSearchPpmAndStrictRetentionTimeBounds) {
  bMatchPrecursorOnly = true;
  struct Case {
    double basePeak;
    double mz;
    float rt;
    bool matches;
  } cases[] = {
      {600.0059, 600.0, 11.0f, true},    // 9.83 ppm
      {600.0061, 600.0, 11.0f, false},   // 10.17 ppm
      {599.9941, 600.0, 11.0f, true},    // below the precursor works the same
      {600.0, 600.0, 9.5f, false},       // firstRTime - 0.5 is excluded
      {600.0, 600.0, 9.51f, true},
      {600.0, 600.0, 12.49f, true},
      {600.0, 600.0, 12.5f, false},      // lastRTime + 0.5 is excluded
      {601.4, 601.4004, 11.0f, true},    // key 601: entries 600 to 602 are searched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "basePeak " << c.basePeak << " mz " << c.mz << " rt " << c.rt);
    std::vector<int> got = match({feature(2, 1000.0, c.basePeak)}, c.mz, c.rt);
    EXPECT_EQ(got, c.matches ? std::vector<int>{0} : std::vector<int>{});
  }
}

// Deviations of exactly the tolerance, with values that leave no rounding:
// 2^-9 off 256 is 7.62939453125 ppm, on either side.
TEST_F(MatcherTest, ExactSearchExcludesADeviationOfExactlyTheTolerance) {
  bMatchPrecursorOnly = true;
  const double step = std::ldexp(1.0, -9), edge = 7.62939453125;
  // monoMass differs so that no two features collapse and the list shows each match. Table entries
  // 255 and 257 give positions 0 and 2, so all three features are tried and only the tolerance
  // separates them.
  const std::vector<realPep> features = {feature(1, 100, 256 - step), feature(1, 200, 256), feature(1, 300, 256 + step)};
  struct Case {
    double ppm;
    std::vector<int> expected;
  } cases[] = {
      {edge, {1}},
      {std::nextafter(edge, 100.0), {0, 1, 2}},
      {std::nextafter(edge, 0.0), {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ppm);
    ppmTolerance = c.ppm;
    // The comparison is strict: at the tolerance itself only the feature at 256 is left, one
    // double above it all three match, and one double below changes nothing.
    EXPECT_EQ(match(features, 256.0, 11.0f), c.expected);
  }
}

// Entry k is the position of the first feature whose basePeak is k or more. So 100.5 serves
// entries 0 to 100, entry 101 moves on to 200.0, and of the two equal features there the first,
// position 1, is kept; a search starting at the second would miss one.
TEST_F(MatcherTest, LookupTableHoldsFirstFeatureReachingEachMass) {
  store.add(feature(1, 0, 100.5));
  store.add(feature(1, 0, 200.0));
  store.add(feature(1, 0, 200.0));
  store.add(feature(1, 0, 7000.2));
  matcher.buildLookupTable(store);
  const std::vector<int32_t>& table = matcher.getLookupTable();
  // One entry for each whole mass from 0 to 8000. The assertion ends the test here, since a
  // shorter table would be read past its end below.
  ASSERT_EQ(table.size(), 8001u);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[100], 0);
  EXPECT_EQ(table[101], 1);
  EXPECT_EQ(table[200], 1);
  EXPECT_EQ(table[201], 3);
  EXPECT_EQ(table[7000], 3);
  EXPECT_EQ(table[7001], 3);  // nothing reaches 7001: the last position
  EXPECT_EQ(table[8000], 3);
}

// Each value must give a defined answer, even where mz plus 0.5 does not fit an int. 7999.6 gives
// key 8000, whose entry points at the 8500.0 feature, and that one is rejected by its ppm
// deviation, not by the table. For an infinite or NaN mz the deviation is NaN and compares false.
TEST_F(MatcherTest, ExactSearchClampsKeysOutsideTheTable) {
  bMatchPrecursorOnly = true;
  const std::vector<realPep> features = {feature(1, 0, 0.2), feature(1, 0, 300.0), feature(1, 0, 8500.0)};
  struct Case {
    double mz;
    std::vector<int> expected;
  } cases[] = {
      {0.2, {0}},        // key 0: entries 0 (clamped) to 1
      {8500.0, {2}},     // key 8500: entry 8000 on both sides
      {7999.6, {}},      // key 8000
      {-5.0, {}},
      {-1e300, {}},
      {1e300, {}},
      {std::numeric_limits<double>::infinity(), {}},
      {std::numeric_limits<double>::quiet_NaN(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mz);
    EXPECT_EQ(match(features, c.mz, 11.0f), c.expected);
  }
}

// The window starts 0.05 below theo = (monoMass + charge * proton mass) / charge, and its end
// depends on the charge. For charge 3 theo is 501.00727649 and the integer division 4 / 3 adds 1,
// so it ends at 502.05727649; for charge 5, 4 / 5 is 0 and only 0.05 is added.
TEST_F(MatcherTest, WideWindowOfEachCharge) {
  struct Case {
    int charge;
    double monoMass;
    double low;
    double high;
  } cases[] = {
      {1, 800.0, 800.95727649, 804.10727649},
      {2, 1000.0, 500.95727649, 503.10727649},
      {3, 1500.0, 500.95727649, 502.05727649},
      {4, 2000.0, 500.95727649, 502.05727649},
      {5, 2500.0, 500.95727649, 501.05727649},
      {12, 6000.0, 500.95727649, 501.05727649},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charge);
    double low = 0, high = 0;
    ASSERT_TRUE(wideWindow(c.charge, c.monoMass, low, high));
    EXPECT_NEAR(low, c.low, 1e-9);
    EXPECT_NEAR(high, c.high, 1e-9);
    // basePeak far away: only the wide search can match. Both bounds are open.
    const std::vector<realPep> f = {feature(c.charge, c.monoMass, 5000.0)};
    // The probes use the bounds that wideWindow returned, not those of the case, because nextafter
    // moves by one double and the case values agree only to 1e-9.
    EXPECT_EQ(match(f, low, 11.0f), std::vector<int>{});
    EXPECT_EQ(match(f, std::nextafter(low, 1e9), 11.0f), std::vector<int>{0});
    EXPECT_EQ(match(f, std::nextafter(high, 0.0), 11.0f), std::vector<int>{0});
    EXPECT_EQ(match(f, high, 11.0f), std::vector<int>{});
    EXPECT_EQ(match(f, (low + high) / 2, 13.0f), std::vector<int>{});  // retention time still counts
  }
}

// theo divides by the charge, so charge 0 has no window and the search must pass over such a
// feature. Its basePeak of 5000 is far from each mz tried, so the exact search cannot supply a
// match either.
TEST_F(MatcherTest, ChargeZeroHasNoWideWindow) {
  double low = 0, high = 0;
  EXPECT_FALSE(wideWindow(0, 1000.0, low, high));
  for (double mz : {1000.0, 1001.0, 1e6, -1e6}) EXPECT_EQ(match({feature(0, 1000.0, 5000.0)}, mz, 11.0f), std::vector<int>{});
}

// At charge 2 the basePeak lies half of 1.00335 above theo, about 1001 ppm away, so the exact
// search rejects it. The wide window runs from theo - 0.05 to theo + 2.1 and accepts the same
// precursor, until precursor-only mode turns that search off.
TEST_F(MatcherTest, ExactModeMissesMonoisotopicPeakOneIsotopeBelowBasePeak) {
  const double theo = (1000.0 + 2 * kProtonMass) / 2;
  const std::vector<realPep> f = {feature(2, 1000.0, theo + 1.00335 / 2)};
  EXPECT_EQ(match(f, theo, 11.0f), std::vector<int>{0});
  bMatchPrecursorOnly = true;
  EXPECT_EQ(match(f, theo, 11.0f), std::vector<int>{});
}

TEST_F(MatcherTest, FeatureFoundByBothSearchesCollapsesToOne) {
  int matchCount = 0;
  // theo is 501.00727649, so this mz lies in the wide window and equals basePeak as well. The
  // count is taken before collapsing and stays 2, while the list keeps position 0 once.
  std::vector<int> got = match({feature(2, 1000.0, 501.0073)}, 501.0073, 11.0f, &matchCount);
  EXPECT_EQ(matchCount, 2);
  ASSERT_EQ(got, std::vector<int>{0});

  Spectrum spec;
  setChargeStates(spec, store, got, ms2);
  EXPECT_EQ(spec.sizeZ(), 1);
  EXPECT_EQ(spec.sizeEZ(), 1);
}

// Two candidates collapse when their charges are equal and monoMass plus a proton prints the same
// with two decimals. The text counts, not the distance: 1000.001 and 1000.004 both print 1000.00,
// while 1000.004 and 1000.006, closer together, print 1000.00 and 1000.01. A winner takes the
// place of the candidate it beats, so the interleaved pairs end as 2, 1 and not in ascending
// order.
TEST_F(MatcherTest, CollapsingByTwoDecimalMassAndCharge) {
  bMatchPrecursorOnly = true;  // every feature stands at the precursor: the exact search finds them all
  struct F {
    int charge;
    double mPlusH;
    float intensity;
  };
  struct Case {
    const char* name;
    std::vector<F> features;
    std::vector<int> expected;
  } cases[] = {
      {"same text, later more intense", {{1, 1000.001, 5}, {1, 1000.004, 9}}, {1}},
      {"same text, earlier more intense", {{1, 1000.001, 9}, {1, 1000.004, 5}}, {0}},
      {"same text, equal intensity keeps the earlier", {{1, 1000.001, 7}, {1, 1000.004, 7}}, {0}},
      {"1000.00 and 1000.01 both stay", {{1, 1000.004, 5}, {1, 1000.006, 9}}, {0, 1}},
      {"different charges never collapse", {{1, 1000.001, 5}, {2, 1000.001, 9}}, {0, 1}},
      // The winner carries its own intensity into the following comparisons.
      {"three alike", {{2, 1000.001, 5}, {2, 1000.002, 9}, {2, 1000.003, 7}}, {1}},
      {"pairs interleaved", {{1, 1000.001, 5}, {2, 1000.001, 5}, {1, 1000.002, 9}, {2, 1000.002, 1}}, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<realPep> features;
    // Steps of 0.0001 keep basePeak ascending, as match() needs, and put even the fourth feature
    // only 0.43 ppm from 700. Subtracting the proton mass makes mPlusH the value that is printed
    // for the comparison.
    for (size_t i = 0; i < c.features.size(); i++)
      features.push_back(feature(c.features[i].charge, c.features[i].mPlusH - kProtonMass, 700.0 + 0.0001 * static_cast<double>(i),
                                 10.0f, 12.0f, c.features[i].intensity));
    int matchCount = 0;
    EXPECT_EQ(match(features, 700.0, 11.0f, &matchCount), c.expected);
    EXPECT_EQ(matchCount, static_cast<int>(c.features.size()));
  }
}

// The Z states already in the spectrum, charges 1 and 4, must be gone, while the EZ state of
// charge 5 stays in front. For ms2 and bms2 a Z state carries monoMass plus one proton; for mgf it
// carries the m/z, (1000 + 2 * 1.00727649) / 2 = 501.00727649, and no EZ state is added.
TEST_F(MatcherTest, ChargeStatesReplaceZStatesAndKeepOldEZStatesAhead) {
  store.add(feature(2, 1000.0, 501.0));
  store.add(feature(3, 1500.0, 501.1));
  const realPep& f0 = store.at(0);
  struct Case {
    MSFileFormat posFormat;
    std::vector<ZState> z;
    int ezCount;
  } cases[] = {
      {ms2, {{2, 1000.0 + kProtonMass}, {3, 1500.0 + kProtonMass}}, 3},
      {bms2, {{2, 1000.0 + kProtonMass}, {3, 1500.0 + kProtonMass}}, 3},
      {mgf, {{2, 501.00727649}, {3, 501.00727649}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posFormat);
    Spectrum spec;
    spec.addZState(1, 900.0);
    spec.addZState(4, 901.0);
    spec.addEZState(5, 777.0, 3.0f, 4.0f);
    setChargeStates(spec, store, {0, 1}, c.posFormat);
    ASSERT_EQ(spec.sizeZ(), 2);
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(spec.atZ(i).charge, c.z[static_cast<size_t>(i)].charge);
      EXPECT_NEAR(spec.atZ(i).mPlusH, c.z[static_cast<size_t>(i)].mPlusH, 1e-9);
    }
    ASSERT_EQ(spec.sizeEZ(), c.ezCount);
    EXPECT_EQ(spec.atEZ(0).charge, 5);
    if (c.ezCount == 3) {
      EXPECT_EQ(spec.atEZ(1).charge, 2);
      EXPECT_DOUBLE_EQ(spec.atEZ(1).mPlusH, 1000.0 + kProtonMass);
      EXPECT_EQ(spec.atEZ(1).precursorRTime, f0.bestRTime);
      EXPECT_EQ(spec.atEZ(1).precursorArea, f0.summedIntensity);
      EXPECT_EQ(spec.atEZ(2).charge, 3);
    }
  }
}

TEST_F(MatcherTest, EmptyStoreMatchesNothing) {
  matcher.buildLookupTable(store);
  // The stale 7 shows that findCandidates empties the caller's vector even when there is nothing
  // to search.
  std::vector<int> candidates = {7};
  for (double mz : {0.0, 500.0, 9000.0}) {
    EXPECT_EQ(matcher.findCandidates(mz, 11.0f, candidates), 0);
    EXPECT_TRUE(candidates.empty());
  }
}

// The plain matcher: the lookup table, the exact search and the wide search over
// every feature, then collapsing, written out without any index.
std::vector<int> referenceTable(cPersistPep& store) {
  // j moves only forward and stops at the last feature, so entries do not decrease as k grows,
  // whatever the order of the basePeaks. The store must hold at least one feature, because
  // position 0 is read before the size is compared. A NaN basePeak holds j in place, as k > NaN is
  // false.
  std::vector<int> table(8001);
  int j = 0;
  for (int k = 0; k <= 8000; k++) {
    while (k > store.at(static_cast<unsigned>(j)).basePeak && j < store.size() - 1) j++;
    table[static_cast<size_t>(k)] = j;
  }
  return table;
}

// Returns the number of matches before collapsing and leaves the collapsed positions in out,
// collected from the exact search first and the wide search second. The window is worked out here
// without wideWindow, so an error in that function cannot hide by appearing on both sides.
int referenceMatch(cPersistPep& store, const std::vector<int>& table, double mz, float rTime, std::vector<int>& out) {
  const int n = store.size();
  out.clear();
  const double rt = rTime;
  auto rtFits = [&](const realPep& f) {
    return rt > static_cast<double>(f.firstRTime) - rtTolerance && rt < static_cast<double>(f.lastRTime) + rtTolerance;
  };
  // Keys outside the table clamp to its ends.
  const double shifted = mz + 0.5;
  // The limits are applied before the cast, since converting a double that does not fit an int is
  // undefined. 8002 and -2 lie far enough out that key - 1 and key + 1 both clamp to the same end
  // of the table. A NaN fails both comparisons and becomes -2.
  const int key = shifted >= 8002.0 ? 8002 : shifted > -2.0 ? static_cast<int>(shifted) : -2;
  for (int p = table[static_cast<size_t>(std::clamp(key - 1, 0, 8000))];
       p <= table[static_cast<size_t>(std::clamp(key + 1, 0, 8000))]; p++) {
    const realPep& f = store.at(static_cast<unsigned>(p));
    // The deviation is relative to mz, and a NaN in it or in the tolerance makes the test false.
    // At mz 0 the division gives an infinity or a NaN, which is below no tolerance.
    if (std::fabs((f.basePeak - mz) / mz * 1000000) < ppmTolerance && rtFits(f)) out.push_back(p);
  }
  if (!bMatchPrecursorOnly) {
    for (int p = 0; p < n; p++) {
      const realPep& f = store.at(static_cast<unsigned>(p));
      const int z = f.charge;
      if (z == 0) continue;
      double theo = (f.monoMass + 1.00727649 * z) / z;
      double low = theo - 0.05;
      // 4 / z is integer division. For charges -1, -2 and -3 it gives -4, -2 and -1, which puts
      // high below low, so nothing matches; for -5 it gives 0 and the window is theo plus or minus
      // 0.05.
      double high = z == 1 ? theo + 3.1 : z == 2 ? theo + 2.1 : theo + (4 / z) + 0.05;
      if (low < mz && mz < high && rtFits(f)) out.push_back(p);
    }
  }
  const int matchCount = static_cast<int>(out.size());
  auto text = [&](int p) {
    char buf[400];
    // 400 bytes hold the longest finite double in this format, which has 309 digits before the
    // point, so no text is cut.
    std::snprintf(buf, sizeof buf, "%.2f\n", store.at(static_cast<unsigned>(p)).monoMass + 1.00727649);
    return std::string(buf);
  };
  std::vector<std::string> texts;
  for (int p : out) texts.push_back(text(p));
  // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
  for (size_t i = 0; i + 1 < out.size(); i++) {
    for (size_t k = i + 1; k < out.size();) {
      const realPep& a = store.at(static_cast<unsigned>(out[i]));
      const realPep& b = store.at(static_cast<unsigned>(out[k]));
      if (a.charge == b.charge && texts[i] == texts[k]) {
        // An equal intensity keeps the earlier candidate. texts[i] needs no update, as both texts
        // are the same here. After the erase k already names the next candidate, so it advances
        // only when nothing was removed.
        if (b.bestIntensity > a.bestIntensity) out[i] = out[k];
        out.erase(out.begin() + static_cast<long>(k));
        texts.erase(texts.begin() + static_cast<long>(k));
      } else {
        k++;
      }
    }
  }
  return matchCount;
}

// One scan through the indexes and through the full walk over the table given;
// returns the matchCount.
int expectSameAsFullWalk(PrecursorMatcher& matcher, cPersistPep& store, const std::vector<int>& table, double mz,
                         float rt, std::vector<int>& got) {
  // Failures are recorded and not fatal, so the calling loop checks HasFailure() and stops at the
  // first scan that differs. got still holds the previous scan's result, so findCandidates has to
  // clear it.
  std::vector<int> want;
  const int gotCount = matcher.findCandidates(mz, rt, got);
  const int wantCount = referenceMatch(store, table, mz, rt, want);
  EXPECT_EQ(gotCount, wantCount) << "mz " << mz << " rt " << rt;
  EXPECT_EQ(got, want) << "mz " << mz << " rt " << rt;
  return gotCount;
}

TEST_F(MatcherTest, IndexedSearchAgreesWithFullWalkOnRandomRuns) {
  std::mt19937_64 rng(20091231);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const int chargeChoices[] = {1, 1, 2, 2, 2, 3, 3, 4, 5, 6, 9, 10, 13, 0, -1, -2, -3, -5, -7};
  int matchedScans = 0, crowdedScans = 0, collapsedScans = 0;
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    // Rounds 2 and 5 run the exact search alone, one with each time tolerance.
    bMatchPrecursorOnly = round % 3 == 2;
    rtTolerance = round < 3 ? 0.5 : 0.0;
    // Features crowded into a narrow band so that windows overlap heavily.
    std::vector<realPep> features;
    for (int i = 0; i < 3000; i++) {
      int z = chargeChoices[rng() % std::size(chargeChoices)];
      // Monoisotopic m/z between 400 and 440 whatever the charge's sign.
      double mono = z == 0 ? uniform(400.0, 440.0) : (uniform(400.0, 440.0) - kProtonMass) * z;
      float first = static_cast<float>(uniform(0, 60));
      float last = first + static_cast<float>(uniform(0, 3));
      // A span of length 0 can match with a tolerance of 0.5, but with 0 the two strict bounds
      // exclude every time.
      if (i % 97 == 0) last = first;
      // basePeak is drawn apart from the monoisotopic m/z, so the two searches reach different
      // features. Only five intensities, 0 to 4, make ties frequent when collapsing.
      realPep f = feature(z, mono, uniform(398.0, 445.0), first, last, static_cast<float>(rng() % 5));
      if (i % 10 == 0 && i > 0) {
        // A near twin of an earlier feature: the same charge and often the same "%.2f" mass.
        const realPep& twin = features[rng() % features.size()];
        f.charge = twin.charge;
        f.monoMass = twin.monoMass + uniform(-0.004, 0.004);
        f.firstRTime = twin.firstRTime;
        f.lastRTime = twin.lastRTime + 0.5f;
      }
      features.push_back(f);
    }
    loadSorted(features);
    const std::vector<int> table = referenceTable(store);

    std::vector<int> got;
    for (int s = 0; s < 3000; s++) {
      double mz = uniform(397.0, 447.0);
      float rt = static_cast<float>(uniform(-1, 64));
      if (s % 3 == 0) {
        // A bound of some feature's window, or a neighbour of one.
        const realPep& f = features[rng() % features.size()];
        double low = 0, high = 0;
        // False for charge 0, and mz then keeps its random value.
        if (wideWindow(f.charge, f.monoMass, low, high)) {
          double b = rng() % 2 ? low : high;
          int step = static_cast<int>(rng() % 3);
          mz = step == 0 ? b : step == 1 ? std::nextafter(b, 0.0) : std::nextafter(b, 1e9);
        }
        if (s % 2 == 0) rt = static_cast<float>(static_cast<double>(f.firstRTime) - rtTolerance);
      }
      const int gotCount = expectSameAsFullWalk(matcher, store, table, mz, rt, got);
      if (HasFailure()) return;
      matchedScans += gotCount > 0;
      crowdedScans += got.size() >= 3;
      collapsedScans += gotCount > static_cast<int>(got.size());
    }
  }
  // The runs must reach the cases that matter, or agreeing proves little.
  EXPECT_GT(matchedScans, 6000);
  EXPECT_GT(crowdedScans, 1000);
  EXPECT_GT(collapsedScans, 200);
  std::printf("matched %d crowded %d collapsed %d\n", matchedScans, crowdedScans, collapsedScans);
}

}  // namespace

namespace {

// The time index under the tolerances and spans that its buckets must not
// misjudge: negative, huge, infinite and NaN tolerances; long spans read by every
// search; spans that are empty, reversed or not finite; scans at odd times.
TEST_F(MatcherTest, TimeIndexAgreesWithFullWalkAtEveryTolerance) {
  std::mt19937_64 rng(1226);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  int matched = 0;
  for (double tolerance : {0.5, -0.4, 0.0, 3000.0, inf, nan, 1e-9}) {
    SCOPED_TRACE(tolerance);
    // A tolerance of -0.4 narrows a span from both ends, so one of 0.8 or less matches nothing.
    // With an infinite tolerance a finite span takes every finite scan time, and with NaN no scan
    // matches.
    rtTolerance = tolerance;
    std::vector<realPep> features;
    for (int i = 0; i < 800; i++) {
      const int z = 1 + static_cast<int>(rng() % 4);
      float first = static_cast<float>(uniform(0, 7200));
      float last = first + static_cast<float>(uniform(0, 40));
      // A reversed span is not simply empty: for 100 to 95, a tolerance of 0.5 leaves no time
      // above 99.5 and below 95.5, but 3000 accepts times between -2900 and 3095.
      switch (i % 50) {
        case 0: last = first + 3000; break;  // longer than the bucket limit
        case 1: last = first - 5; break;     // reversed
        case 2: first = fnan; break;
        case 3: last = finf; break;
        case 4: first = -finf; break;
        default: break;
      }
      features.push_back(feature(z, (uniform(400.0, 420.0) - kProtonMass) * z, uniform(399.0, 421.0), first, last));
    }
    loadSorted(features);
    const std::vector<int> table = referenceTable(store);
    std::vector<int> got;
    for (int s = 0; s < 800; s++) {
      const double mz = uniform(399.5, 420.5);
      float rt = static_cast<float>(uniform(-100, 7400));
      // Lands on the upper time bound, up to float rounding. Scan 0 meets all three conditions,
      // and the last one leaves it at minus infinity.
      if (s % 7 == 0) rt = features[rng() % features.size()].lastRTime + static_cast<float>(tolerance);
      if (s % 101 == 0) rt = fnan;
      if (s % 103 == 0) rt = -finf;
      const int gotCount = expectSameAsFullWalk(matcher, store, table, mz, rt, got);
      if (HasFailure()) return;
      matched += gotCount > 0;
    }
  }
  EXPECT_GT(matched, 1500);
}

}  // namespace

namespace {

// Crowded runs, where a window or a ppm range holds hundreds of features and the
// indexes search them block by block: every tolerance, in ppm and in time, that
// could misjudge a block or a binary search, precursors off the table, at a
// basePeak or a bound and next to it, and stores whose basePeaks are not in order.
TEST_F(MatcherTest, BlockSearchesAgreeWithFullWalkOnCrowdedRuns) {
  std::mt19937_64 rng(1712);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  struct Round {
    double ppm, rt;
    bool outOfOrder;  // basePeaks out of order, and a NaN among them
  } rounds[] = {{10, 0.5, false},   {200, 0.5, false}, {200, 0.0, false},  {200, -0.3, false}, {5000, 30, false},
                {1e6, 2.0, false},  {-1, 0.5, false},  {0, 0.5, false},    {inf, 0.5, false},  {nan, 0.5, false},
                {200, inf, false},  {200, -inf, false}, {200, nan, false}, {1e-3, 0.5, false}, {200, 4000, true},
                {10, 0.5, true}};
  int matched = 0, crowded = 0;
  for (size_t round = 0; round < std::size(rounds); round++) {
    SCOPED_TRACE(testing::Message() << "ppm " << rounds[round].ppm << " rt " << rounds[round].rt);
    // A ppm tolerance of -1, 0 or NaN rejects each feature in the exact search, even one at mz
    // itself, so matches then come from the wide search. The round with 0 ppm has that search
    // switched off too, and both sides must agree on nothing.
    ppmTolerance = rounds[round].ppm;
    rtTolerance = rounds[round].rt;
    bMatchPrecursorOnly = round % 4 == 3 || rounds[round].outOfOrder;
    std::vector<realPep> features;
    for (int i = 0; i < 12000; i++) {
      const int z = 1 + static_cast<int>(rng() % 4);
      const double mono = (uniform(400.0, 404.0) - kProtonMass) * z;
      float first = static_cast<float>(uniform(0, 3600));
      float last = first + static_cast<float>(uniform(0, 20));
      switch (i % 211) {
        case 0: last = first + 2000; break;
        case 1: last = first - 3; break;
        case 2: first = fnan; break;
        case 3: last = fnan; break;
        case 4: last = finf; break;
        case 5: first = -finf; break;
        default: break;
      }
      realPep f = feature(z, mono, uniform(399.5, 404.5), first, last, static_cast<float>(rng() % 7));
      if (i % 13 == 0 && i > 0) {
        // A twin of an earlier feature in charge, basePeak and time, its mass
        // often the same to two decimals: for collapsing.
        f = features[rng() % features.size()];
        f.monoMass += uniform(-0.004, 0.004);
        f.bestIntensity = static_cast<float>(rng() % 7);
      }
      // Infinities still sort properly, so they can be set before loadSorted, unlike the NaN
      // further down.
      if (i == 7) f.basePeak = -inf;
      if (i == 8) f.basePeak = inf;
      features.push_back(f);
    }
    loadSorted(features);
    if (rounds[round].outOfOrder) {
      for (int i = 0; i < 400; i++) {
        // at is no more than size - 10 and its partner lies at most 8 further on, so both indices
        // stay within the vector.
        const size_t at = rng() % (features.size() - 9);
        std::swap(features[at].basePeak, features[at + 1 + rng() % 8].basePeak);
      }
      // referenceTable cannot step past a NaN, so the last 99 features lie beyond the reach of the
      // exact search, and the indexed search must leave them out too.
      features[features.size() - 100].basePeak = nan;
      // The store is refilled here because loadSorted would put the basePeaks back in order.
      store = cPersistPep();
      for (const realPep& f : features) store.add(f);
      matcher.buildLookupTable(store);
    }
    const std::vector<int> table = referenceTable(store);
    std::vector<int> got;
    // With an infinite tolerance a scan matches thousands: collapsing them is
    // quadratic, so fewer scans.
    const int scans = rtTolerance == inf ? 25 : 400;
    // Even 25 scans pass through each of the 16 choices below and the special values of scans 6 to
    // 12.
    for (int s = 0; s < scans; s++) {
      double mz = uniform(399.0, 405.0);
      float rt = static_cast<float>(uniform(-10, 3700));
      const realPep& f = features[rng() % features.size()];
      switch (s % 16) {
        case 0: mz = f.basePeak; break;
        case 1: mz = std::nextafter(f.basePeak, 0.0); break;
        // Just inside the ppm range for a small tolerance, since the deviation is divided by mz
        // and not by basePeak: 400 and 10 ppm give 400.004, which is 9.9999 ppm off.
        case 2: mz = f.basePeak * (1 + ppmTolerance / 1e6); break;
        case 3: {
          double low = 0, high = 0;
          // low itself is outside the open window, and the double just under high is inside.
          if (wideWindow(f.charge, f.monoMass, low, high)) mz = s % 32 == 3 ? low : std::nextafter(high, 0.0);
          break;
        }
        case 4: rt = static_cast<float>(static_cast<double>(f.firstRTime) - rtTolerance); break;
        case 5: rt = static_cast<float>(static_cast<double>(f.lastRTime) + rtTolerance); break;
        default: break;
      }
      // These values replace the mz chosen above. Dividing by the smallest positive double
      // overflows to infinity, and -400 gives a deviation of about two million ppm.
      if (s == 6) mz = 0.0;
      if (s == 7) mz = -400.0;
      if (s == 8) mz = 8500.0;
      if (s == 9) mz = nan;
      if (s == 10) mz = inf;
      if (s == 11) mz = std::numeric_limits<double>::denorm_min();
      if (s == 12) rt = fnan;
      const int gotCount = expectSameAsFullWalk(matcher, store, table, mz, rt, got);
      if (HasFailure()) return;
      matched += gotCount > 0;
      // Uses the raw count, since collapsing can bring several twins down to one.
      crowded += gotCount >= 10;
    }
  }
  EXPECT_GT(matched, 1500);
  EXPECT_GT(crowded, 300);
}

}  // namespace
