#include "features/PersistPep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace {

void readText(cPersistPep& store, const std::string& name, const std::string& content) {
  const std::string path = writeTemp(name, content);
  store.readDV(path.c_str());
  remove(path.c_str());
}

// One line per scan: "number rTime file: mass/charge/intensity/basePeak/mods/correlation ...".
std::string describe(const std::vector<sScan>& scans) {
  // Numbers print with the stream's six significant digits, enough for layout checks; exact values
  // are compared field by field in other tests. Empty modifications show as two slashes in a row.
  std::ostringstream out;
  for (const sScan& s : scans) {
    out << s.scanNumber << ' ' << s.rTime << ' ' << s.fileName << ':';
    for (const sPep& p : s.peptides)
      out << ' ' << p.monoMass << '/' << p.charge << '/' << p.intensity << '/' << p.basePeak << '/' << p.modifications
          << '/' << p.correlation;
    out << '\n';
  }
  return out.str();
}

// The fields are mass, charge, intensity, base peak, a range, one more number, modifications and
// correlation. describe leaves out the range and the number after it, so a change there would not
// show in the expected texts.
const char* const kP1 = "P\t1000.5\t2\t150.5\t501.26\t500.8-503.1\t0.1\t_\t0.93\n";
const char* const kP2 = "P\t2000.25\t3\t80\t667.76\t667.4-669.5\t0.2\tMOD\t0.5\n";

TEST(DvReader, LineLayouts) {
  const std::string p1 = kP1, p2 = kP2;
  const std::string d1 = " 1000.5/2/150.5/501.26/_/0.93", d2 = " 2000.25/3/80/667.76/MOD/0.5";
  struct Case {
    const char* name;
    std::string content;
    // In the peptide line short of fields the record is kept with zeros, because charge 2 is in
    // range and a base peak of 0 is finite. In the last row the hexadecimal 0x10 reads as
    // intensity 16.
    std::string expected;
  } cases[] = {
      {"empty file", "", ""},
      {"no scan line", p1 + p2, ""},
      {"peptides before the first scan", p1 + "S\t7\t1.5\tf.raw\n" + p2, "7 1.5 f.raw:" + d2 + "\n"},
      {"scan after scan, scan last",
       "S\t1\t1\ta\nS\t2\t2\ta\n" + p1 + "S\t3\t3\ta\n",
       "1 1 a:\n2 2 a:" + d1 + "\n3 3 a:\n"},
      {"last scan without final line end",
       "S\t1\t1\ta\n" + p1 + p2.substr(0, p2.size() - 1),
       "1 1 a:" + d1 + d2 + "\n"},
      {"blank lines, carriage returns and blanks as separators",
       "\n\nS 1   1\ta\r\n\n" + p1 + "\n\n\r\n" + p2 + "\n\n",
       // The leading blank line is read as a peptide line before any scan.
       "1 1 a:" + d1 + d2 + "\n"},
      {"peptide line short of fields: zeros, next line read normally",
       "S\t1\t1\ta\nP\t1000\t2\n" + p2,
       "1 1 a: 1000/2/0/0//0" + d2 + "\n"},
      {"text left on a scan line is read as further lines",
       "S\t1\t1\ta\tab\n" + p1,
       // "ab": tag a, then b is no mass; tag b, then the next line's P is none
       // either. Both charge-0 records are left out.
       "1 1 a:" + d1 + "\n"},
      {"range field without its dash",
       "S\t1\t1\ta\nP\t1000\t2\t5\t501\t500.5\t503\t0\t_\t1\n",
       // The pattern stops where "-" is due; the rest is read as two more lines,
       // whose records (charge 0) are left out.
       "1 1 a: 1000/2/5/501//0\n"},
      {"signed, exponent and hexadecimal numbers",
       "S\t+3\t1e1\ta\nP\t+1.5e3\t+2\t0x10\t5E-1\t1-2\t0\t_\t-0.25\n",
       "3 10 a: 1500/2/16/0.5/_/-0.25\n"},
  };
  // One store serves every row, so scans left over from the row before would show in the next
  // text.
  cPersistPep store;
  for (const Case& c : cases) {
    readText(store, "layout", c.content);
    EXPECT_EQ(describe(store.getScans()), c.expected) << c.name;
  }
}

}  // namespace

namespace {

TEST(DvReader, SinglePrecisionFields) {
  cPersistPep store;
  readText(store, "precision", "S\t1\t0.1\ta\nP\t1000.1\t2\t0.3\t500.1\t1-2\t0\t_\t0.7\n");
  ASSERT_EQ(store.getScans().size(), 1u);
  const sScan& s = store.getScans()[0];
  // 0.1 and 0.3 have no exact binary form, so their nearest float and double differ. The checks
  // hold only if time and intensity are rounded to float while mass, base peak and correlation
  // keep double precision.
  EXPECT_EQ(s.rTime, 0.1f);
  EXPECT_EQ(s.peptides[0].intensity, 0.3f);
  EXPECT_EQ(s.peptides[0].monoMass, 1000.1);
  EXPECT_EQ(s.peptides[0].basePeak, 500.1);
  EXPECT_EQ(s.peptides[0].correlation, 0.7);
}

TEST(DvReader, LongTokensAreCutAndConsumed) {
  const std::string longName(300, 'f'), longMods(1000, 'm');
  cPersistPep store;
  readText(store, "long", "S\t1\t1\t" + longName + "\nP\t1000\t2\t5\t501\t1-2\t0\t" + longMods + "\t0.5\n" +
                                     "P\t1001\t2\t5\t501\t1-2\t0\t_\t0.6\n");
  ASSERT_EQ(store.getScans().size(), 1u);
  const sScan& s = store.getScans()[0];
  // Of the 300 characters 255 are kept, and the other 45 have to be consumed too: left in place
  // they would be read as further lines. For the modifications the rest would land in the
  // correlation, which is why 0.5 is checked below.
  EXPECT_EQ(s.fileName, longName.substr(0, 255));
  ASSERT_EQ(s.peptides.size(), 2u);
  EXPECT_EQ(s.peptides[0].modifications, longMods.substr(0, 255));
  EXPECT_EQ(s.peptides[0].correlation, 0.5);
  EXPECT_EQ(s.peptides[1].monoMass, 1001);
}

TEST(DvReader, SecondReadReplacesAndMissingFileEmpties) {
  cPersistPep store;
  readText(store, "first", std::string("S\t1\t1\ta\n") + kP1 + "S\t2\t2\ta\n");
  readText(store, "second", std::string("S\t9\t5\tb\n") + kP2);
  EXPECT_EQ(describe(store.getScans()), "9 5 b: 2000.25/3/80/667.76/MOD/0.5\n");

  ::testing::internal::CaptureStdout();
  // The store still holds scan 9 here, so the empty list below shows that a failed open drops the
  // old data.
  store.readDV((::testing::TempDir() + "pelorin_no_such_dir/none.dv").c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Problem reading file.\n");
  EXPECT_TRUE(store.getScans().empty());

  // A folder opens but cannot be read.
  readText(store, "first", std::string("S\t1\t1\ta\n") + kP1);
  ::testing::internal::CaptureStdout();
  store.readDV(::testing::TempDir().c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Problem reading file.\n");
  EXPECT_TRUE(store.getScans().empty());
}

TEST(DvReader, ManyScansAcrossBufferRefills) {
  // Larger than the reader's block, so fields straddle block ends.
  std::string content;
  const int kScans = 12000;
  for (int s = 1; s <= kScans; ++s) {
    content += "S\t" + std::to_string(s) + "\t" + std::to_string(s * 0.01) + "\trun.raw\n";
    for (int p = 0; p < 3; ++p)
      content += "P\t" + std::to_string(1000 + s + p * 0.125) + "\t2\t100\t501.5\t500.5-503.0\t0.0\t_\t0.9\n";
  }
  // Guards the test itself: with less than 1 MiB of text no field would cross a block end.
  ASSERT_GT(content.size(), 1u << 20);
  cPersistPep store;
  readText(store, "many", content);
  const std::vector<sScan>& scans = store.getScans();
  ASSERT_EQ(scans.size(), static_cast<size_t>(kScans));
  for (int s = 1; s <= kScans; ++s) {
    const sScan& scan = scans[static_cast<size_t>(s - 1)];
    ASSERT_EQ(scan.scanNumber, s);
    ASSERT_EQ(scan.fileName, "run.raw");
    ASSERT_EQ(scan.peptides.size(), 3u);
    ASSERT_EQ(scan.peptides[2].monoMass, std::stod(std::to_string(1000 + s + 0.25)));
    ASSERT_EQ(scan.peptides[2].correlation, 0.9);
  }
}

// The long name and the profile entry own memory outside the record, so a sort that loses or mixes
// up parts of a record shows. The profile's scan number repeats the base peak, cut to an int, and
// tells whose profile it is.
realPep keyed(double basePeak, double monoMass) {
  realPep r;
  r.basePeak = basePeak;
  r.monoMass = monoMass;
  r.fileName = "a file name long enough to live outside the string object";
  r.profile.push_back({static_cast<int>(basePeak), 1.0f});
  return r;
}

TEST(PeptideStore, SortsAscendingByEitherKey) {
  cPersistPep store;
  store.sortBasePeak();
  store.sortMonoMass();
  EXPECT_EQ(store.size(), 0);

  store.add(keyed(1.0, 30.0));
  store.add(keyed(3.0, 10.0));
  store.add(keyed(2.0, 20.0));
  store.sortBasePeak();
  EXPECT_EQ(store.at(0).basePeak, 1.0);
  EXPECT_EQ(store.at(1).basePeak, 2.0);
  EXPECT_EQ(store.at(2).basePeak, 3.0);
  EXPECT_EQ(store.at(2).profile.at(0).scanNumber, 3);
  store.sortMonoMass();
  EXPECT_EQ(store.at(0).monoMass, 10.0);
  EXPECT_EQ(store.at(1).monoMass, 20.0);
  EXPECT_EQ(store.at(2).monoMass, 30.0);
  EXPECT_EQ(store.at(2).fileName, keyed(0, 0).fileName);

  realPep a = keyed(1, 1), b = keyed(2, 2);
  EXPECT_EQ(cPersistPep::compareBP(&a, &b), -1);
  EXPECT_EQ(cPersistPep::compareBP(&b, &a), 1);
  EXPECT_EQ(cPersistPep::compareMM(&a, &a), 0);
}

// Equal keys keep their order, as qsort's merge sort keeps them here; with a
// NaN key, which the comparator finds equal to every key, the order is
// exactly the one qsort gives for that comparator.
TEST(PeptideStore, SortOrderOfEqualAndNanKeys) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<double>> keyLists = {
      {2, 1, 2, 1, 3, 2, -0.0, 0.0, 1},
      {5, nan, 1, 4, nan, 2, 2, 0},
      {nan, 3, 2, 1},
      {},
  };
  // Long enough that a sort leaves its small-range pass.
  for (int i = 0; i < 100; ++i) keyLists.back().push_back((i * 7) % 5);
  // Long enough for several threads to split it, with runs of ties across the splits.
  keyLists.emplace_back();
  for (int i = 0; i < 20000; ++i) keyLists.back().push_back(i % 9 == 0 ? -0.0 : (i * 7919) % 13);
  for (int threads : {1, 3, 8}) {
    for (const std::vector<double>& keys : keyLists) {
      SCOPED_TRACE(threads);
      cPersistPep store;
      store.setThreads(threads);
      std::vector<realPep> records;
      for (size_t i = 0; i < keys.size(); ++i) {
        realPep r;
        r.basePeak = keys[i];
        r.monoMass = keys[i];
        r.firstScan = static_cast<int>(i);
        store.add(r);
        records.push_back(r);
      }
      // qsort over pointers: the records themselves do not survive moving as bytes.
      std::vector<const realPep*> expected;
      for (const realPep& r : records) expected.push_back(&r);
      auto qsortBy = [&expected](int (*compare)(const void*, const void*)) {
        static int (*key)(const void*, const void*);
        key = compare;
        qsort(expected.data(), expected.size(), sizeof(const realPep*), [](const void* a, const void* b) {
          return key(*static_cast<const realPep* const*>(a), *static_cast<const realPep* const*>(b));
        });
      };
      qsortBy(cPersistPep::compareBP);
      store.sortBasePeak();
      for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(store.at(i).firstScan, expected[i]->firstScan) << i;
      qsortBy(cPersistPep::compareMM);
      store.sortMonoMass();
      for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(store.at(i).firstScan, expected[i]->firstScan) << i;
    }
  }
}

TEST(PeptideStore, CheckedAccessAndIndependentCopies) {
  cPersistPep store;
  store.add(keyed(5, 5));
  EXPECT_THROW(store.at(1), std::out_of_range);
  EXPECT_EQ(store.size(), 1);

  // Scans, features and rejects: a feature at 100 Da is rejected by mass.
  readText(store, "copy", "S\t1\t1\ta\nP\t100\t1\t5\t101\t1-2\t0\t_\t0\nP\t1000\t1\t5\t1001\t1-2\t0\t_\t0\n"
                                 "S\t2\t2\ta\nP\t100\t1\t5\t101\t1-2\t0\t_\t0\nP\t1000\t1\t5\t1001\t1-2\t0\t_\t0\n"
                                 "S\t3\t3\ta\nP\t100\t1\t5\t101\t1-2\t0\t_\t0\nP\t1000\t1\t5\t1001\t1-2\t0\t_\t0\n"
                                 "S\t4\t4\ta\nP\t3000\t1\t5\t101\t1-2\t0\t_\t0\n");
  ::testing::internal::CaptureStdout();
  // Masses 100 and 1000 are each seen in scans 1 to 3 and become features; 100 lies below the
  // default minimum of 600. Mass 3000 is seen once and stays in scan 4, so features, rejects and
  // scans all hold something to copy.
  store.findPeps("");
  ::testing::internal::GetCapturedStdout();
  store.add(keyed(2, 2000));
  ASSERT_EQ(store.size(), 2);
  ASSERT_EQ(store.getRejects().size(), 1u);

  cPersistPep copy(store);
  copy.sortMonoMass();
  // Emptying one profile before the whole copy is cleared finds sharing inside a single record:
  // the source must still have its 3 entries.
  copy.at(0).profile.clear();
  copy.clear();
  EXPECT_EQ(copy.size(), 0);
  EXPECT_TRUE(copy.getScans().empty());
  EXPECT_EQ(copy.getRejects().size(), 1u);  // clear keeps the rejects
  EXPECT_EQ(store.size(), 2);
  EXPECT_EQ(store.at(0).monoMass, 1000.0);
  EXPECT_EQ(store.at(0).profile.size(), 3u);
  ASSERT_EQ(store.getScans().size(), 4u);
  EXPECT_EQ(store.getScans()[3].peptides.size(), 1u);

  cPersistPep assigned;
  assigned = store;
  // Assigning a store to itself must leave its features and rejects in place.
  assigned = *&assigned;
  EXPECT_EQ(assigned.size(), 2);
  EXPECT_EQ(assigned.getRejects().size(), 1u);
}

}  // namespace

namespace {

// Every number form must convert exactly as strtod (double fields) and strtof
// (single-precision fields) convert it.
TEST(DvReader, NumbersConvertLikeTheCLibrary) {
  std::mt19937 random(2009);
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + random() % 10);
    return d;
  };
  // Several sit at the edges: 1e309 overflows a double, 3.4028236e38 is finite as a double but
  // infinite as a float, and 16777217 (2^24 + 1) and 9007199254740993 (2^53 + 1) are the first
  // whole numbers that a float and a double cannot hold.
  std::vector<std::string> texts = {"0", "-0", "+0.5", "1e308", "1e309", "-1e-400", "4.9e-324", "3.4028235e38",
                                    "3.4028236e38", "1.17549435e-38", "0x1.8p3", "-0X10", "inf", "-Infinity", "00012.50",
                                    "5.", ".25", "16777217", "9007199254740993", "0.1000000000000000055511151231257827"};
  for (int i = 0; i < 3000; ++i) {
    std::string t = random() % 4 == 0 ? "-" : (random() % 8 == 0 ? "+" : "");
    const int whole = static_cast<int>(random() % 12), fraction = static_cast<int>(random() % 14);
    t += digits(whole);
    if (fraction > 0 || whole == 0) t += "." + digits(std::max(fraction, 1));
    if (random() % 5 == 0) t += (random() % 2 ? "e" : "E") + std::to_string(static_cast<int>(random() % 90) - 45);
    texts.push_back(t);
  }
  // Each text as the mass of one line (a line whose mass is not finite is left
  // out) and as the intensity and correlation of a second line.
  std::string content = "S\t1\t1\ta\n";
  for (const std::string& t : texts)
    content += "P\t" + t + "\t1\t" + t + "\t1\t1-2\t0\t_\t0\nP\t1000\t1\t" + t + "\t1\t1-2\t0\t_\t" + t + "\n";
  cPersistPep store;
  readText(store, "numbers", content);
  ASSERT_EQ(store.getScans().size(), 1u);
  const std::vector<sPep>& peps = store.getScans()[0].peptides;
  // k walks the kept peptides, two for a text with a finite mass and one otherwise: 1e309 loses
  // its mass line but its second line stays, as an infinite intensity or correlation does not drop
  // a peptide.
  size_t k = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const double d = strtod(texts[i].c_str(), nullptr);
    const float f = strtof(texts[i].c_str(), nullptr);
    if (std::isfinite(d)) {
      ASSERT_LT(k, peps.size());
      // Bytes are compared because == finds -0 equal to 0. The intensity below is held against
      // strtof on the text, not a narrowed double, since rounding twice can change the last bit.
      ASSERT_EQ(std::memcmp(&peps[k].monoMass, &d, sizeof d), 0) << texts[i] << " read as " << peps[k].monoMass;
      ASSERT_EQ(std::memcmp(&peps[k].intensity, &f, sizeof f), 0) << texts[i] << " read as " << peps[k].intensity;
      ++k;
    }
    ASSERT_LT(k, peps.size());
    ASSERT_EQ(peps[k].monoMass, 1000.0) << texts[i] << ": its mass line was kept";
    ASSERT_EQ(std::memcmp(&peps[k].intensity, &f, sizeof f), 0) << texts[i] << " read as " << peps[k].intensity;
    ASSERT_EQ(std::memcmp(&peps[k].correlation, &d, sizeof d), 0) << texts[i] << " read as " << peps[k].correlation;
    ++k;
  }
  EXPECT_EQ(k, peps.size());
}

// Peptides whose charge lies outside 1 to 100, or whose mass or base peak is not
// a finite number, are left out with one line that counts them and names the
// file and the first scan that held one.
TEST(DvReader, ImplausiblePeptidesAreCountedAndLeftOut) {
  const std::string content =
      "S\t7\t1\ta\n"
      "P\t1000\t2\t5\t501\t1-2\t0\t_\t1\n"
      "P\t1000\t-2\t5\t501\t1-2\t0\t_\t1\n"
      "P\t1000\t0\t5\t501\t1-2\t0\t_\t1\n"
      "S\t8\t2\ta\n"
      "P\t1000\t2147483647\t5\t501\t1-2\t0\t_\t1\n"
      "P\t1000\t101\t5\t501\t1-2\t0\t_\t1\n"
      "P\t1000\t100\t5\t501\t1-2\t0\t_\t1\n"
      "P\tinf\t1\t5\t501\t1-2\t0\t_\t1\n"
      "P\t1000\t1\t5\tnan\t1-2\t0\t_\t1\n"
      "P\t1000\t1\tnan\t501\t1-2\t0\t_\t1\n";
  const std::string path = writeTemp("implausible.dv", content);
  cPersistPep store;
  testing::internal::CaptureStdout();
  store.readDV(path.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  // Six lines go: the charges -2, 0, 2147483647 and 101, the infinite mass and the nan base peak.
  // Charge 100 is still in range, and a nan intensity does not count against a peptide.
  EXPECT_EQ(describe(store.getScans()), "7 1 a: 1000/2/5/501/_/1\n8 2 a: 1000/100/5/501/_/1 1000/1/nan/501/_/1\n");
  EXPECT_EQ(out, "DV file " + path +
                     ": 6 peptide line(s) left out, with a charge outside 1 to 100 or a mass that is not a finite "
                     "number (the first in scan 7).\n");
}

}  // namespace

namespace {

// The reader works through the file in blocks of 1 MiB: every field must read
// the same wherever a block ends inside it.
TEST(DvReader, FieldsAcrossTheBlockEnd) {
  const std::string head = "S\t1\t1\ta\n";
  const std::string tail = std::string(kP1) + "S\t2\t2.5\tfile.raw\n" + kP2;
  const std::string expected =
      "1 1 a: 1000.5/2/150.5/501.26/_/0.93\n2 2.5 file.raw: 2000.25/3/80/667.76/MOD/0.5\n";
  const size_t block = 1 << 20;
  cPersistPep store;
  for (size_t k = 0; k < tail.size(); ++k) {
    // The blank lines fill the text up to k bytes before the block end, so exactly k characters of
    // tail fall into the first block; with k = 0 tail starts the second one.
    readText(store, "block", head + std::string(block - head.size() - k, '\n') + tail);
    ASSERT_EQ(describe(store.getScans()), expected) << "block ends " << k << " characters into the lines";
  }
}

}  // namespace
