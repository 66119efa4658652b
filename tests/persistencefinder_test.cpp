/*
 * Drives cPersistPep from DV text to features and compares features, rejects, leftover peptides
 * and printed counts with expected values. Tests describe their input as Scan lists; load turns
 * these into a temporary file for readDV, and find runs findPeps and hands back what it printed. A
 * search takes the peptides it joins out of the store's scans, so a test that needs the same input
 * twice has to load it again. Hand-traced cases cover single rules, and the last test compares
 * randomized input with a plain reference search.
 */
#include "features/PersistPep.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Field order matters, because tests fill this by position: {1000.0, 5} sets mass and intensity
// and leaves the charge at 2.
struct Pep {
  double mass;
  float intensity = 100;
  int charge = 2;
};
struct Scan {
  std::vector<Pep> peps;
  float rTime = -1;  // -1: the scan's number
};

// Scan numbers are list positions plus one, and most fields carry their origin: peptide 0 of scan
// 2 with mass 1000.001 gets base peak 501.0005, tag mod2.0 and correlation 0.52. A test can
// therefore tell from which observation a feature field was copied. A scan without peptides still
// gets its S line, which is what makes it count as a miss.
std::string dvText(const std::vector<Scan>& scans) {
  std::string text;
  char line[512];
  for (size_t s = 0; s < scans.size(); ++s) {
    const int number = static_cast<int>(s) + 1;
    snprintf(line, sizeof line, "S\t%d\t%.9g\trun%d.raw\n", number,
             scans[s].rTime < 0 ? static_cast<double>(number) : static_cast<double>(scans[s].rTime), number);
    text += line;
    for (size_t p = 0; p < scans[s].peps.size(); ++p) {
      const Pep& pep = scans[s].peps[p];
      // 17 significant digits bring a double back unchanged and 9 do so for a float, so tests may
      // compare with EXPECT_EQ instead of a tolerance.
      snprintf(line, sizeof line, "P\t%.17g\t%d\t%.9g\t%.17g\t500.0-503.0\t0.0\tmod%d.%zu\t%.17g\n", pep.mass, pep.charge,
               static_cast<double>(pep.intensity), pep.mass / 2 + 1, number, p, 0.5 + 0.01 * number);
      text += line;
    }
  }
  return text;
}

// ASSERT_NE needs a function returning void, so the store is filled through a reference. A failed
// assertion leaves only this helper, not the calling test.
void load(cPersistPep& store, const std::vector<Scan>& scans) {
  const std::string path = tempPath("input.dv");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string text = dvText(scans);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  store.readDV(path.c_str());
  remove(path.c_str());
}

std::string find(cPersistPep& store, const char* table = "") {
  ::testing::internal::CaptureStdout();
  store.findPeps(table);
  return ::testing::internal::GetCapturedStdout();
}

// "first-last x numScans" of every feature, blank separated.
std::string runs(cPersistPep& store) {
  std::string out;
  for (int i = 0; i < store.size(); ++i) {
    const realPep& p = store.at(static_cast<unsigned>(i));
    out += (out.empty() ? "" : " ") + std::to_string(p.firstScan) + "-" + std::to_string(p.lastScan) + "x" +
           std::to_string(p.numScans);
  }
  return out;
}

// Numbers must lie in 1 to lastScan, as each is used as an index after subtracting 1. Scans not
// named stay in the list, empty: {1, 3} with lastScan 4 gives misses in scans 2 and 4.
std::vector<Scan> presentIn(const std::vector<int>& scanNumbers, int lastScan, double mass = 1000.0) {
  std::vector<Scan> scans(static_cast<size_t>(lastScan));
  for (int n : scanNumbers) scans[static_cast<size_t>(n - 1)].peps.push_back({mass});
  return scans;
}

TEST(PersistenceFinder, JoiningPeptideMatchesSeedChargeAndTolerance) {
  // Seed 1000.0 in scans 1, 3 and 4; the candidate in scan 2 adds a fourth
  // observation only when it fits.
  struct Case {
    double mass;
    int charge;
    // Scans 1, 3 and 4 alone already make a feature, so the count tells whether the candidate
    // joined. 1000.004 is 4 ppm from the seed and joins, giving 4; 1000.006 is 6 ppm away and
    // leaves 3, as does an equal mass with charge 3.
    int numScans;
  } cases[] = {{1000.004, 2, 4}, {999.996, 2, 4}, {1000.006, 2, 3}, {1000.0, 3, 3}};
  for (const Case& c : cases) {
    std::vector<Scan> scans = presentIn({1, 3, 4}, 4);
    scans[1].peps.push_back({c.mass, 100, c.charge});
    cPersistPep store;
    load(store, scans);
    find(store);
    ASSERT_EQ(store.size(), 1) << c.mass;
    EXPECT_EQ(store.at(0).numScans, c.numScans) << c.mass << " charge " << c.charge;
  }
}

TEST(PersistenceFinder, RunsGapsAndPersistence) {
  struct Case {
    const char* name;
    std::vector<Scan> scans;
    // The number of consecutive misses that ends a run, so gap - 1 misses are bridged. With gap 2,
    // scans 1, 3, 5 miss once at a time and each match restarts the count; scans 1, 2, 5, 6 miss
    // twice in a row and the run stops at scan 4.
    int gap;
    // Least number of observations, the seed included.
    int persist;
    const char* expected;
  } cases[] = {
      {"three scans", presentIn({1, 2, 3}, 3), 2, 3, "1-3x3"},
      {"two scans", presentIn({1, 2}, 3), 2, 3, ""},
      {"single gaps bridged", presentIn({1, 3, 5}, 5), 2, 3, "1-5x3"},
      {"no gap allowed", presentIn({1, 3, 5}, 5), 1, 3, ""},
      {"two misses end the run", presentIn({1, 2, 5, 6}, 6), 2, 3, ""},
      {"gap 0 never ends a run", presentIn({1, 4, 9}, 9), 0, 3, "1-9x3"},
      {"gap 3 bridges two misses", presentIn({1, 4}, 6), 3, 2, "1-4x2"},
      {"gap 65 bridges 64 misses", presentIn({1, 66}, 70), 65, 2, "1-66x2"},
      {"gap 65 ends at the 65th miss", presentIn({1, 67}, 70), 65, 2, ""},
      {"-s 3 asks for four", presentIn({1, 2, 3}, 3), 2, 4, ""},
      {"persist 1 keeps single sightings", presentIn({2, 5}, 6), 2, 1, "2-2x1 5-5x1"},
      {"mass measured against the seed, not the last match",
       {{{{1000.0}}}, {{{1000.004}}}, {{{1000.008}}}, {{{1000.012}}}}, 2, 3, ""},
  };
  for (Case& c : cases) {
    cPersistPep store;
    store.setGAP(c.gap);
    store.setPERSIST(c.persist);
    store.setCONTAM(1e9);  // long runs are not under test here
    load(store, c.scans);
    find(store);
    EXPECT_EQ(runs(store), c.expected) << c.name;
  }
}

TEST(PersistenceFinder, EarlierFittingPeptideJoinsAndTheOtherStays) {
  cPersistPep store;
  // In scan 2 the peptide listed first, 4 ppm off, wins over the exact match behind it, so the sum
  // is 1 + 5 + 1 = 7; taking the closest would give 9. The leftovers in scans 2 and 3 fit each
  // other but are only two observations, too few for a second feature.
  load(store, {{{{1000.0, 1}}}, {{{1000.004, 5}, {1000.0, 7}}}, {{{1000.0, 1}, {1000.001, 2}}}, {}});
  find(store);
  ASSERT_EQ(runs(store), "1-3x3");
  EXPECT_EQ(store.at(0).summedIntensity, 7.0f);
  // What did not join stays in its scan, in order.
  const std::vector<sScan>& left = store.getScans();
  ASSERT_EQ(left.size(), 4u);
  EXPECT_TRUE(left[0].peptides.empty());
  ASSERT_EQ(left[1].peptides.size(), 1u);
  EXPECT_EQ(left[1].peptides[0].intensity, 7.0f);
  ASSERT_EQ(left[2].peptides.size(), 1u);
  EXPECT_EQ(left[2].peptides[0].monoMass, 1000.001);

  // Two fitting peptides in every scan give two features, the earlier first.
  cPersistPep twice;
  const std::vector<Pep> pair = {{1000.0, 1}, {1000.001, 2}};
  load(twice, {{pair}, {pair}, {pair}});
  find(twice);
  ASSERT_EQ(runs(twice), "1-3x3 1-3x3");
  EXPECT_EQ(twice.at(0).summedIntensity, 3.0f);
  EXPECT_EQ(twice.at(1).summedIntensity, 6.0f);
}

TEST(PersistenceFinder, FeatureRecordFields) {
  // Intensities 100, 300, 300, 200 put the best observation in scan 2. Mass, base peak,
  // correlation and best time are expected from there, while file name and modifications come from
  // the seed in scan 1.
  std::vector<Scan> scans = {{{{1000.0, 100}}, 10.0f},
                             {{{1000.001, 300}}, 10.5f},
                             {{{1000.002, 300}}, 11.0f},
                             {{{1000.003, 200}}, 11.25f}};
  cPersistPep store;
  load(store, scans);
  find(store);
  ASSERT_EQ(store.size(), 1);
  const realPep& f = store.at(0);
  EXPECT_EQ(f.fileName, "run1.raw");
  EXPECT_EQ(f.firstScan, 1);
  EXPECT_EQ(f.lastScan, 4);
  EXPECT_EQ(f.numScans, 4);
  EXPECT_EQ(f.bestScan, 2);  // ties keep the earlier observation
  EXPECT_EQ(f.charge, 2);
  EXPECT_EQ(f.monoMass, 1000.001);
  EXPECT_EQ(f.basePeak, 1000.001 / 2 + 1);
  EXPECT_EQ(f.bestIntensity, 300.0f);
  EXPECT_EQ(f.summedIntensity, 900.0f);
  EXPECT_EQ(f.bestRTime, 10.5f);
  EXPECT_EQ(f.firstRTime, 10.0f);
  EXPECT_EQ(f.lastRTime, 11.25f);
  EXPECT_EQ(f.bestCorrelation, 0.52);
  EXPECT_EQ(f.modifications, "mod1.0");
  EXPECT_EQ(f.annotation, "NULL");
  EXPECT_EQ(f.firstMonoMass, 1000.0);
  EXPECT_EQ(f.lastMonoMass, 1000.003);
  // A plain mean, not weighted by intensity. The terms are added in scan order, since another
  // order could round differently and break the exact comparison.
  EXPECT_EQ(f.avgMonoMass, (1000.0 + 1000.001 + 1000.002 + 1000.003) / 4);
  EXPECT_FALSE(f.marked);
  EXPECT_EQ(f.firstIntensity, 100.0f);
  EXPECT_EQ(f.lastIntensity, 200.0f);
  EXPECT_TRUE(f.dbMatches.empty());
  EXPECT_TRUE(f.dbMatches2.empty());
  ASSERT_EQ(f.profile.size(), 4u);
  EXPECT_EQ(f.profile[1].scanNumber, 2);
  EXPECT_EQ(f.profile[3].intensity, 200.0f);
  EXPECT_EQ(f.spareInt, 0);

  // No intensity above 0: the seed stands for the feature.
  cPersistPep flat;
  load(flat, {{{{1000.0, 0}}}, {{{1000.001, -5}}}, {{{1000.002, 0}}}});
  find(flat);
  ASSERT_EQ(flat.size(), 1);
  EXPECT_EQ(flat.at(0).bestScan, 1);
  EXPECT_EQ(flat.at(0).bestIntensity, 0.0f);
  EXPECT_EQ(flat.at(0).monoMass, 1000.0);
  EXPECT_EQ(flat.at(0).summedIntensity, -5.0f);
}

// The contaminant limit applies to the time between first and last observation: 10 to 40.0 spans
// 30 and is kept, 10 to 40.5 is rejected. Both mass bounds are inclusive. The second printed count
// shows which filter took a feature: 0 for a contaminant, 1 when only the mass range removed it.
TEST(PersistenceFinder, ContaminantAndMassFilters) {
  struct Case {
    float lastRTime;
    double mass;
    bool kept;
    const char* output;
  } cases[] = {
      {40.0f, 1000.0, true, "Persistent PIDs: 1\nAfter removing contaminants: 1\nFrom range 600 to 8000: 1\n"},
      {40.5f, 1000.0, false, "Persistent PIDs: 1\nAfter removing contaminants: 0\nFrom range 600 to 8000: 0\n"},
      {12.0f, 600.0, true, nullptr},
      {12.0f, 8000.0, true, nullptr},
      {12.0f, 599.9, false, "Persistent PIDs: 1\nAfter removing contaminants: 1\nFrom range 600 to 8000: 0\n"},
      {12.0f, 8000.1, false, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<Scan> scans = presentIn({1, 2, 3}, 3, c.mass);
    scans[0].rTime = 10.0f;
    scans[1].rTime = 11.0f;
    scans[2].rTime = c.lastRTime;
    cPersistPep store;
    load(store, scans);
    const std::string output = find(store);
    EXPECT_EQ(store.size(), c.kept ? 1 : 0) << c.mass << " until " << c.lastRTime;
    EXPECT_EQ(store.getRejects().size(), c.kept ? 0u : 1u);
    if (c.output) {
      EXPECT_EQ(output, c.output);
    }
  }

  // Contaminants go to the rejects before features outside the mass range,
  // whatever the order of finding.
  std::vector<Scan> scans = {{{{500.0}, {700.0}}, 0}, {{{500.0}, {700.0}}, 1}, {{{500.0}, {700.0}, {7000.0}}, 50}};
  cPersistPep store;
  store.setMINMASS(650.5);
  store.setMAXMASS(1234567.0);
  load(store, scans);
  EXPECT_EQ(find(store), "Persistent PIDs: 2\nAfter removing contaminants: 0\nFrom range 650.5 to 1.23457e+06: 0\n");
  store.setCONTAM(100);
  load(store, scans);
  EXPECT_EQ(find(store), "Persistent PIDs: 2\nAfter removing contaminants: 2\nFrom range 650.5 to 1.23457e+06: 1\n");
  ASSERT_EQ(store.getRejects().size(), 1u);
  EXPECT_EQ(store.getRejects()[0].monoMass, 500.0);
}

TEST(PersistenceFinder, EmptyInputAndSecondCall) {
  cPersistPep store;
  EXPECT_EQ(find(store), "Persistent PIDs: 0\nAfter removing contaminants: 0\nFrom range 600 to 8000: 0\n");

  // A feature, a run too short to count, and a lone peptide.
  load(store, {{{{1000.0}, {2000.0}, {1500.0, 100, 1}}}, {{{2000.0}, {1000.0}}}, {{{1000.0}}}});
  find(store);
  EXPECT_EQ(runs(store), "1-3x3");
  // The second search sees only leftovers, 2000 twice and 1500 once, and its counts do not include
  // the feature found before.
  EXPECT_EQ(find(store), "Persistent PIDs: 0\nAfter removing contaminants: 0\nFrom range 600 to 8000: 0\n");
  const std::vector<sScan>& left = store.getScans();
  ASSERT_EQ(left.size(), 3u);
  ASSERT_EQ(left[0].peptides.size(), 2u);
  EXPECT_EQ(left[0].peptides[0].monoMass, 2000.0);
  EXPECT_EQ(left[0].peptides[1].monoMass, 1500.0);
  ASSERT_EQ(left[1].peptides.size(), 1u);
  EXPECT_TRUE(left[2].peptides.empty());
}

TEST(PersistenceFinder, TableFile) {
  const std::string path = tempPath("table.txt");
  cPersistPep store;
  load(store, {{{{1000.5, 10}}, 10.0f}, {{{1000.5, 30}}, 10.5f}, {{{1000.5, 20}}, 11.0f}, {{{3000.0}}}});
  find(store, path.c_str());
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4096];
  const size_t n = fread(buffer, 1, sizeof buffer, f);
  fclose(f);
  remove(path.c_str());
  EXPECT_EQ(std::string(buffer, n),
            "File\tFirst Scan\tLast Scan\tNum of Scans\tBestScan\tCharge\tMonoisotopic Mass\tBase Isotope Peak\t"
            "Best Intensity\tSummed Intensity\tFirst RTime\tLast RTime\tBest RTime\tBest Correlation\tModifications\n"
            "run1.raw\t1\t3\t3\t2\t2\t1000.500000\t501.250000\t30.000000\t60.000000\t10.000000\t11.000000\t10.500000\t"
            "0.520000\tmod1.0\n");

  // An empty name writes nothing; a name that cannot be opened stops the search.
  const std::string unwritable = tempPath("no_such_dir/table.txt");
  load(store, presentIn({1, 2, 3}, 3));
  EXPECT_EQ(find(store, unwritable.c_str()), "Cannot write to " + unwritable + "\n");
  EXPECT_EQ(store.size(), 0);
  EXPECT_TRUE(store.getRejects().empty());
  // The peptide is still in its scan, so the failed open took nothing out. The /dev/full search
  // below relies on this: it finds its one feature without another load.
  EXPECT_EQ(store.getScans()[0].peptides.size(), 1u);

  // A table lost on writing is reported after the counts.
  if (FILE* full = fopen("/dev/full", "w")) {
    fclose(full);
    EXPECT_EQ(find(store, "/dev/full"),
              "Persistent PIDs: 1\nAfter removing contaminants: 1\nFrom range 600 to 8000: 1\nCannot write to /dev/full\n");
  }
}

// The search written out plainly, removing peptides from the lists as it goes.
std::string referenceSearch(std::vector<sScan> scans, double ppm, double gap, double persist) {
  std::ostringstream out;
  out.precision(17);
  for (size_t i = 0; i < scans.size(); ++i) {
    for (size_t j = 0; j < scans[i].peptides.size();) {
      const sPep seed = scans[i].peptides[j];
      std::vector<std::pair<size_t, size_t>> run = {{i, j}};
      int matches = 0, misses = 0;
      for (size_t k = i + 1; k < scans.size(); ++k) {
        size_t p = 0;
        const std::vector<sPep>& list = scans[k].peptides;
        while (p < list.size() &&
               !(list[p].charge == seed.charge && std::fabs(seed.monoMass - list[p].monoMass) / seed.monoMass * 1000000 < ppm))
          ++p;
        if (p < list.size()) {
          run.push_back({k, p});
          ++matches;
          misses = 0;
        } else if (static_cast<double>(++misses) == gap) {
          break;
        }
      }
      if (persist - 1 > matches) {
        ++j;
        continue;
      }
      out << scans[i].scanNumber << ':';
      for (auto [k, p] : run) out << ' ' << scans[k].scanNumber;
      out << '\n';
      // A run holds at most one peptide per scan, so no erasure shifts another stored index. The
      // next peptide moves into position j, which is why j does not advance after a feature.
      for (auto [k, p] : run) scans[k].peptides.erase(scans[k].peptides.begin() + static_cast<std::ptrdiff_t>(p));
    }
  }
  out << "left:";
  for (const sScan& s : scans)
    for (const sPep& p : s.peptides) out << ' ' << s.scanNumber << '/' << p.monoMass;
  return out.str();
}

// Must produce the same text layout as referenceSearch, as the two strings are compared whole.
std::string searched(cPersistPep& store) {
  std::ostringstream out;
  out.precision(17);
  for (int i = 0; i < store.size(); ++i) {
    const realPep& f = store.at(static_cast<unsigned>(i));
    out << f.firstScan << ':';
    for (const MA& m : f.profile) out << ' ' << m.scanNumber;
    out << '\n';
  }
  out << "left:";
  for (const sScan& s : store.getScans())
    for (const sPep& p : s.peptides) out << ' ' << s.scanNumber << '/' << p.monoMass;
  return out.str();
}

TEST(PersistenceFinder, AgreesWithThePlainSearch) {
  std::mt19937 random(20091231);
  const double ppms[] = {5, 20, 0, -1, 1e7};
  const int gaps[] = {2, 1, 0, 3, -1};
  const int persists[] = {3, 1, 2, 5, 0};
  const double bases[] = {1000.0, 1000.003, 1450.7, 2200.25, 0.0, -0.0, -800.0, 1e-300};
  // The round number picks the settings like digits in base 5, so 125 rounds cover each
  // combination once. Round 37 takes ppm index 2, gap index 2 and persist index 1: ppm 0, gap 0,
  // persist 1.
  for (int round = 0; round < 150; ++round) {
    std::vector<Scan> scans(5 + random() % 40);
    for (Scan& s : scans) {
      const unsigned n = random() % 12;
      for (unsigned p = 0; p < n; ++p) {
        // Every third round also draws the zero, negative and tiny masses. The jitter reaches 8
        // ppm either way, so two peptides of one base can differ by about 16 ppm, on either side
        // of the 5 ppm limit.
        double base = bases[random() % (round % 3 == 0 ? 8 : 4)];
        const double jitter = (static_cast<double>(random() % 2001) - 1000.0) / 1000.0 * 8e-6;
        s.peps.push_back({base * (1 + jitter), static_cast<float>(random() % 4 * 100), 1 + static_cast<int>(random() % 2)});
      }
    }
    cPersistPep store;
    const double ppm = ppms[round % 5];
    const int gap = gaps[(round / 5) % 5];
    const int persist = persists[(round / 25) % 5];
    store.setPPM(ppm);
    store.setGAP(gap);
    store.setPERSIST(persist);
    // Limits this wide keep features out of the rejects, which searched does not look at.
    store.setCONTAM(1e300);
    store.setMINMASS(-1e300);
    store.setMAXMASS(1e300);
    load(store, scans);
    // Has to run before find, which removes the joined peptides from these scans.
    const std::string expected = referenceSearch(store.getScans(), ppm, gap, persist);
    find(store);
    // The same runs, seen through their scans, and the same peptides left over.
    ASSERT_EQ(searched(store), expected) << "round " << round << " ppm " << ppm << " gap " << gap << " persist " << persist;
  }
}

}  // namespace
