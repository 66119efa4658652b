// The DV phase on several threads gives what one thread gives: the same scans
// and peptides, the same messages, wherever the blocks of the file end.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "features/PersistPep.h"
#include "TestFiles.h"

namespace {

// Every field, exactly.
std::string dumpScans(const cPersistPep& store) {
  std::string out;
  char line[512];
  for (const sScan& s : store.getScans()) {
    // %a writes a floating-point number in hexadecimal without rounding, so two values that differ
    // in their last bit give different text.
    std::snprintf(line, sizeof line, "S %d %a %s %zu\n", s.scanNumber, static_cast<double>(s.rTime), s.fileName.c_str(),
                  s.peptides.size());
    out += line;
    for (const sPep& p : s.peptides) {
      std::snprintf(line, sizeof line, "P %a %a %a %a %d ", p.monoMass, p.basePeak, p.correlation,
                    static_cast<double>(p.intensity), p.charge);
      // The modifications are joined as a string and do not pass through the fixed buffer, so
      // their length is not limited by it.
      out += line + p.modifications.str() + "\n";
    }
  }
  return out;
}

// Where two long texts part: the first line that differs in each.
std::string firstDifference(const std::string& a, const std::string& b) {
  // Callers compare the result with an empty string, so a failure prints one line of each text and
  // not two whole dumps.
  if (a == b) return "";
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // For "x\ny1\n" and "x\ny2\n" the texts part at position 3, the line feed before it is at 1, and
  // so the lines from position 2 are shown: y1 and y2.
  const size_t start = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  auto lineFrom = [&](const std::string& s) { return s.substr(start, s.find('\n', start) - start); };
  return "\n  " + lineFrom(a) + "\nagainst one thread's\n  " + lineFrom(b);
}

// The scans and the screen of reading path.
std::string readWith(const std::string& path, int threads, size_t blockBytes) {
  cPersistPep store;
  // Has to come before readDV, which does the reading these settings divide up.
  store.setThreads(threads, blockBytes);
  ::testing::internal::CaptureStdout();
  store.readDV(path.c_str());
  const std::string screen = ::testing::internal::GetCapturedStdout();
  // The screen text is part of what is compared, so a message that is lost, doubled or out of
  // order on several threads fails the test just as a wrong field does.
  return screen + "--\n" + dumpScans(store);
}

// Two threads with every block size in blockSizes, three and eight with every
// step-th of them.
void expectSameOnThreads(const std::string& path, const std::vector<size_t>& blockSizes, const std::string& what,
                         size_t step = 1) {
  // One read on one thread is the reference for all the others. With 100 block sizes and a step of
  // 7, two threads read the file 100 times, and three and eight threads 15 times each. A failed
  // ASSERT leaves only this function, so the calling test goes on with its next file.
  const std::string one = readWith(path, 1, cPersistPep::kDvBlockBytes);
  for (int threads : {2, 3, 8})
    for (size_t k = 0; k < blockSizes.size(); k += threads == 2 ? 1 : step)
      ASSERT_EQ(firstDifference(readWith(path, threads, blockSizes[k]), one), "")
          << what << ": " << threads << " threads, blocks of " << blockSizes[k];
}

// Starts at 1, since a block of no bytes would never get through the file.
std::vector<size_t> everyBlockSize(size_t upTo) {
  std::vector<size_t> sizes;
  for (size_t b = 1; b <= upTo; ++b) sizes.push_back(b);
  return sizes;
}

// The two peptide lines differ in every field, so a value taken from the wrong line shows in the
// dump. Both end in a line feed, which some cases cut off.
const std::string kP = "P\t1000.5\t2\t150.5\t501.26\t500.8-503.1\t0.1\t_\t0.93\n";
const std::string kQ = "P\t2000.25\t3\t80\t667.76\t667.4-669.5\t0.2\tMOD\t0.5\n";

// Small files of every kind of damage, read with blocks of every size up to
// beyond the file, so that a block ends at every place of every line.
TEST(DvThreads, DamagedLinesWhereverTheBlocksEnd) {
  const std::string s1 = "S\t1\t1.5\trun.raw\n", s2 = "S\t2\t2.5\trun.raw\n";
  struct Case {
    const char* name;
    // A std::string and not a plain pointer, because one case holds a zero byte, at which a C
    // string would end.
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"blanks only", " \n\n\t\r\n"},
      {"plain lines", s1 + kP + kQ + s2 + kP + kQ + kP},
      {"line feeds and carriage returns", "S\t1\t1.5\trun.raw\r\n" + kP.substr(0, kP.size() - 1) + "\r\n\r\n" + kQ},
      {"no final line feed", s1 + kP + kQ.substr(0, kQ.size() - 1)},
      {"blank lines and leading blanks", "\n\n" + s1 + "\n  " + kP + "\n\n\t" + kQ + "\n\n"},
      {"peptides before the first scan", kP + kQ + s1 + kP},
      {"implausible peptides", s1 + "P\t1000\t0\t5\t501\t1-2\t0\t_\t1\n" + kP + s2 +
                                   "P\tnan\t2\t5\t501\t1-2\t0\t_\t1\nP\t1000\t101\t5\t501\t1-2\t0\t_\t1\n" + kQ},
      {"lines short of fields, read on into the next line",
       s1 + "P\t1000\t2\t5\t501\t1-2\t0\n" + kP + "P\t1000\t2\n" + kQ + "P 7\n" + s2 + kP},
      {"range without its dash and text left on a scan line",
       s1 + "P\t1000\t2\t5\t501\t500.5\t503\t0\t_\t1\n" + "S\t3\t1\ta\tab\n" + kQ},
      {"other number forms", std::string("S\t+3\t1e1\ta\nP\t+1.5e3\t+2\t0x10\t5E-1\t1-2\t0\t_\t-0.25\n") +
                                 "P\tinf\t2\t1\t1\t1-2\t0\t_\t1\nP\t1e400\t2\t1\t1\t1-2\t0\t_\t1\n" + kP},
      {"stray bytes", s1 + "x" + kP + "S" + kQ + std::string(1, '\0') + kP + "\v\f" + kQ},
      {"cut off in a field", s1 + kP + "P\t1000.2"},
      {"cut off after a scan line's number", s1 + kP + "S\t4"},
  };
  for (const Case& c : cases) {
    const std::string path = writeTemp("damaged.dv", c.content);
    // The largest sizes hold the whole file in one block. Thanks to the 2, even the empty file is
    // read with blocks of 1 and 2 bytes, where an empty list would compare nothing.
    expectSameOnThreads(path, everyBlockSize(c.content.size() + 2), c.name, 7);
  }
}

// Lines longer than the window of blocks, tokens longer than a record keeps,
// and a number that runs over many blocks.
TEST(DvThreads, LinesLongerThanTheWindow) {
  const std::string s1 = "S\t1\t1.5\trun.raw\n";
  const std::string longToken = "P\t1000\t2\t5\t501\t1-2\t0\t" + std::string(3000, 'm') + "\t0.5\n";
  // The number is 2505 characters long, so with blocks of one byte it is spread over 2505 of them.
  const std::string longNumber = "P\t1000." + std::string(2500, '1') + "\t2\t5\t501\t1-2\t0\t_\t0.5\n";
  const std::string longName = "S\t2\t2\t" + std::string(2000, 'f') + "\n";
  // Ordinary peptides stand between the long lines and after the 1500 blanks, so the dump also
  // shows whether reading finds its place again after each.
  const std::string content = s1 + kP + longToken + kQ + longNumber + longName + kP + std::string(1500, ' ') + kQ;
  const std::string path = writeTemp("long.dv", content);
  // The content is more than 9000 bytes long, so even blocks of 4096 bytes cut it.
  expectSameOnThreads(path, {1, 7, 64, 100, 333, 1000, 4096}, "long lines");
}

// A larger file of random damage, where blocks join thousands of times.
TEST(DvThreads, RandomDamage) {
  // The fixed seed makes the same build write the same file on each run, so a failure can be
  // repeated.
  std::mt19937 random(18);
  auto pick = [&](std::vector<std::string> options) { return options[random() % options.size()]; };
  // One number in ten has an unusual or broken form, one in ten is a whole number from -5 to 199,
  // and the rest lie between 0 and 8999.999. The cast to int comes before the subtraction because
  // the generator's values are unsigned: 2 - 5 would wrap round to a huge number.
  auto number = [&] {
    switch (random() % 10) {
      case 0:
        return pick({"1e3", "0x1p3", "nan", "-inf", ".5", "5.", "-", "+", "1e", "12345678901234567890", "-0"});
      case 1:
        return std::to_string(static_cast<int>(random() % 205) - 5);
      default:
        return std::to_string((random() % 9000000) / 1000.0);
    }
  };
  // About one separator in twelve is replaced: an empty one glues two fields together, and a line
  // feed breaks the record in two.
  auto separator = [&] { return random() % 12 == 0 ? pick({" ", "", "\n", "\r", "\t\t", "\v"}) : std::string("\t"); };
  std::string content;
  for (int line = 0; line < 6000; ++line) {
    // About 60 of the 6000 lines start a scan. When the ending picked is empty, the next line runs
    // into the file name.
    if (random() % 100 == 0) {
      content += "S\t" + std::to_string(line) + "\t" + number() + "\trun" + pick({"\n", "\r\n", ""});
      continue;
    }
    std::vector<std::string> fields = {"P",
                                       number(),
                                       std::to_string(random() % 7),
                                       number(),
                                       number(),
                                       number(),
                                       "-",
                                       number(),
                                       number(),
                                       pick({"_", "_", "_", "MOD", std::string(300, 'M')}),
                                       number()};
    // One line in twenty loses a field, which may even be the leading P.
    if (random() % 20 == 0) fields.erase(fields.begin() + static_cast<long>(random() % fields.size()));
    // Nothing is put next to the dash, so the range normally reads as one token such as 500.5-503.
    for (size_t f = 0; f < fields.size(); ++f)
      content += (f > 0 && fields[f] != "-" && fields[f - 1] != "-" ? separator() : "") + fields[f];
    // One ending in eight is empty and lets the next line follow directly on this one.
    content += pick({"\n", "\n", "\n", "\n", "\r\n", "\n\n", " \n", ""});
  }
  const std::string path = writeTemp("random.dv", content);
  expectSameOnThreads(path, {301, 1000, 4093, 65536}, "random damage");
}

// The fixtures, and the DV files of the real data when they are there.
TEST(DvThreads, FixturesAndRealFiles) {
  expectSameOnThreads(std::string(PELORIN_TEST_DATA) + "/features/run.dv", {1, 50, 999, 4096}, "run.dv");
  expectSameOnThreads(std::string(PELORIN_TEST_DATA) + "/../../examples/example.dv", {1, 50, 999, 4096}, "example.dv");
  std::vector<std::string> real;
  // A missing directory gives a null pointer, and the list of real files stays empty.
  if (DIR* dir = opendir(PELORIN_REAL_DATA)) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // The length is tested first, because size() - 3 would wrap round for a shorter name; a file
      // named just .dv is left out as well.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".dv") == 0)
        real.push_back(std::string(PELORIN_REAL_DATA) + "/" + name);
    }
    closedir(dir);
  }
  for (const std::string& path : real) expectSameOnThreads(path, {4096, 1 << 20}, path);
  // Reached after the fixtures have been compared, so a skip here means only that no real files
  // were added.
  if (real.empty()) GTEST_SKIP() << "no DV file among the real data in " << PELORIN_REAL_DATA;
}

// Every field of every feature, reject and leftover peptide, and the screen,
// after the search and the sort by base peak.
std::string searchWith(const std::string& path, int threads, double ppm, int gap, int persist) {
  cPersistPep store;
  // The threads must be set before the file is read, and the tolerance, gap and persistence before
  // the search. setPERSIST takes the stored value directly, so 3 here is what -s 2 gives on the
  // command line.
  store.setThreads(threads, 4096);
  store.setPPM(ppm);
  store.setGAP(gap);
  store.setPERSIST(persist);
  ::testing::internal::CaptureStdout();
  store.readDV(path.c_str());
  store.findPeps("");
  store.sortBasePeak();
  std::string out = ::testing::internal::GetCapturedStdout() + "--\n";
  char line[1024];
  auto dump = [&](const realPep& p) {
    std::snprintf(line, sizeof line, "F %s|%s|%s|%a %a %a %a %a %a|%d %d %d %d %d|%a %a %a %a %a %a %a|",
                  p.fileName.c_str(), p.modifications.c_str(), p.annotation.c_str(), p.monoMass, p.basePeak,
                  p.bestCorrelation, p.firstMonoMass, p.lastMonoMass, p.avgMonoMass, p.firstScan, p.lastScan,
                  p.numScans, p.charge, p.bestScan, static_cast<double>(p.bestIntensity),
                  static_cast<double>(p.summedIntensity), static_cast<double>(p.bestRTime),
                  static_cast<double>(p.firstRTime), static_cast<double>(p.lastRTime),
                  static_cast<double>(p.firstIntensity), static_cast<double>(p.lastIntensity));
    out += line;
    // The profile grows outside the line buffer, since a feature may have any number of points.
    for (const MA& m : p.profile) out += std::to_string(m.scanNumber) + ":" + std::to_string(m.intensity) + ",";
    out += "\n";
  };
  // The features are written in the order the sort left them, so a different order of equal base
  // peaks counts as a difference. Rejects and leftover peptides follow in their stored order.
  for (int i = 0; i < store.size(); ++i) dump(store.at(static_cast<unsigned int>(i)));
  for (const realPep& p : store.getRejects()) dump(p);
  return out + dumpScans(store);
}

// Features seen again over a few scans, within a few ppm, among noise; some
// masses repeat exactly, some lie close together, some are zero or negative.
std::string featureFile(unsigned seed, double lowest, double highest, int charges, int scans) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> mass(lowest, highest), unit(0, 1);
  // A feature that is present for a while; last is the index of the final scan it may appear in.
  struct Eluting {
    double mass;
    int charge;
    int last;
  };
  std::vector<Eluting> eluting;
  std::string out;
  char line[256];
  for (int s = 0; s < scans; ++s) {
    // Scan numbers run 1, 4, 7 and so on, so a scan's number differs from its index.
    std::snprintf(line, sizeof line, "S\t%d\t%.4f\trun\n", 1 + 3 * s, s * 0.02);
    out += line;
    std::vector<std::pair<double, int>> peptides;
    // erase returns the element after the one removed, so the iterator moves on by itself only
    // when nothing is erased.
    for (auto it = eluting.begin(); it != eluting.end();) it = it->last < s ? eluting.erase(it) : it + 1;
    // Tops the list up to at least 40 features, each lasting one to ten scans more. About one in
    // five gets a twin of the same charge within 3 ppm, since 6e-6 times at most 0.5 is 3e-6.
    while (eluting.size() < 40) {
      eluting.push_back(
          {mass(random), 1 + static_cast<int>(random() % charges), s + 1 + static_cast<int>(random() % 10)});
      if (unit(random) < 0.2)
        eluting.push_back({eluting.back().mass * (1 + 6e-6 * (unit(random) - 0.5)), eluting.back().charge, s + 3});
    }
    // A feature is left out of about one scan in ten, which gives the gap setting something to
    // bridge. One sighting in ten repeats the mass exactly; the others shift it by up to 2 ppm.
    for (const Eluting& e : eluting)
      if (unit(random) < 0.9)
        peptides.push_back({unit(random) < 0.1 ? e.mass : e.mass * (1 + 4e-6 * (unit(random) - 0.5)), e.charge});
    for (int k = 0; k < 40; ++k) peptides.push_back({mass(random), 1 + static_cast<int>(random() % charges)});
    // 0.0 and -0.0 compare as equal but print differently with %a, so a search that keeps the
    // other one of the two is noticed.
    if (unit(random) < 0.1) peptides.push_back({unit(random) < 0.5 ? 0.0 : -0.0, 1});
    if (unit(random) < 0.05) peptides.push_back({-50 * unit(random), 1 + static_cast<int>(random() % charges)});
    // Without this the masses of lasting features would always come before the noise in a scan.
    std::shuffle(peptides.begin(), peptides.end(), random);
    for (const auto& p : peptides) {
      // 17 significant digits bring a double back exactly, so masses that repeat here are still
      // equal once read. The absolute value and the added 1 keep the base peak positive for masses
      // that are zero or negative.
      std::snprintf(line, sizeof line, "P\t%.17g\t%d\t%.1f\t%.4f\t1-2\t0\t_\t%.3f\n", p.first, p.second,
                    1e3 + 1e6 * unit(random), std::fabs(p.first) / p.second + 1, unit(random));
      out += line;
    }
  }
  return out;
}

// The search cut into parts of charges and of masses finds the features of
// the search in file order, at any tolerance, gap and persistence.
TEST(DvThreads, SearchAndSortFindTheSameFeatures) {
  // The second range is just 500 ppm wide, so masses crowd together. The third crosses zero, where
  // a tolerance in ppm shrinks to nothing, the fourth holds tiny masses, and the last spreads few
  // peptides over 100 charges.
  struct Case {
    double lowest, highest;
    int charges;
  } files[] = {{600, 6000, 5}, {1000, 1000.5, 2}, {-20, 20, 3}, {1e-300, 1e-299, 2}, {600, 4000, 100}};
  unsigned seed = 1;
  for (const Case& f : files) {
    const std::string path = writeTemp("features.dv", featureFile(seed++, f.lowest, f.highest, f.charges, 60));
    // A tolerance of 0 leaves only equal masses to match, while 2e6 ppm is twice the mass itself.
    // Five files with seven settings, each searched on one, two, three and eight threads, make 140
    // searches.
    const struct {
      double ppm;
      int gap, persist;
    } settings[] = {{5, 2, 3}, {5, 0, 3}, {0.3, 1, 1}, {400, 2, 2}, {0, 2, 1}, {2e6, 2, 3}, {5, 5, 1}};
    for (const auto& with : settings) {
      const std::string one = searchWith(path, 1, with.ppm, with.gap, with.persist);
      for (int threads : {2, 3, 8})
        ASSERT_EQ(firstDifference(searchWith(path, threads, with.ppm, with.gap, with.persist), one), "")
            << f.lowest << " to " << f.highest << ", ppm " << with.ppm << ", gap " << with.gap << ", persist "
            << with.persist << ", " << threads << " threads";
    }
  }
}

}  // namespace
