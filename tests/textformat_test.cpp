#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MSReader.h"
#include "TestFiles.h"

namespace {

// Every scan of a file, read sequentially until the record comes back empty.
std::vector<Spectrum> readAll(MSReader& r, const std::string& path) {
  std::vector<Spectrum> scans;
  Spectrum s;
  r.readFile(path.c_str(), s);
  while (s.getScanNumber(false) > 0) {
    scans.push_back(s);
    r.readFile(nullptr, s);
  }
  return scans;
}

std::vector<Spectrum> readAll(const std::string& path) {
  MSReader r;
  return readAll(r, path);
}

// The text of one scan as the writer produces it.
std::string written(Spectrum& s, int intensityPrecision = 1, int mzPrecision = 4) {
  MSReader r;
  r.setPrecision(intensityPrecision, mzPrecision);
  std::string path = tempPath("written.ms2");
  FILE* f = std::fopen(path.c_str(), "wt");
  r.writeSpecHeader(f, true, s);
  r.writeTextSpec(f, s);
  std::fclose(f);
  return readText(path);
}

const std::string kTwoScans = std::string(PELORIN_TEST_DATA) + "/text/two_scans.ms2";

}  // namespace

TEST(TextFormat, ReadsTwoScansWithHeaderThenEmptyRecords) {
  MSReader r;
  Spectrum s;
  ASSERT_TRUE(r.readFile(kTwoScans.c_str(), s));
  EXPECT_EQ(r.getPercent() < 100, true);
  EXPECT_STREQ(r.getHeader()->lines[0], "CreationDate\t2026-12-21\n");
  EXPECT_STREQ(r.getHeader()->lines[1], "Extractor\tTest  two spaces\t\tand tabs\n");
  EXPECT_STREQ(r.getHeader()->lines[2], "");

  EXPECT_EQ(s.getFileType(), MS2);
  EXPECT_EQ(s.getScanNumber(false), 1);
  EXPECT_EQ(s.getScanNumber(true), 1);
  EXPECT_DOUBLE_EQ(s.getMZ(), 500.25);
  EXPECT_FLOAT_EQ(s.getRTime(), 1.5f);
  EXPECT_FLOAT_EQ(s.getBPI(), 1000.25f);
  EXPECT_DOUBLE_EQ(s.getBPM(), static_cast<double>(300.1234f));  // through single precision
  EXPECT_DOUBLE_EQ(s.getConversionA(), -0.5);
  EXPECT_DOUBLE_EQ(s.getConversionB(), 12.3456);
  EXPECT_DOUBLE_EQ(s.getTIC(), static_cast<double>(123456.78f));
  EXPECT_FLOAT_EQ(s.getIonInjectionTime(), 10.5f);
  ASSERT_EQ(s.sizeEZ(), 1);
  EXPECT_EQ(s.atEZ(0).charge, 2);
  EXPECT_DOUBLE_EQ(s.atEZ(0).mPlusH, 999.49);
  EXPECT_FLOAT_EQ(s.atEZ(0).precursorRTime, 1.4f);
  EXPECT_FLOAT_EQ(s.atEZ(0).precursorArea, 3000.5f);
  ASSERT_EQ(s.sizeZ(), 2);
  EXPECT_EQ(s.atZ(1).charge, 3);
  EXPECT_DOUBLE_EQ(s.atZ(1).mPlusH, 1498.73);
  ASSERT_EQ(s.size(), 3);
  EXPECT_DOUBLE_EQ(s.at(2).mz, 300.125);
  EXPECT_FLOAT_EQ(s.at(2).intensity, 7.5f);

  ASSERT_TRUE(r.readFile(nullptr, s));
  EXPECT_EQ(s.getScanNumber(false), 2);
  EXPECT_EQ(s.getScanNumber(true), 3);
  EXPECT_EQ(s.sizeZ(), 1);
  EXPECT_EQ(s.size(), 1);
  EXPECT_EQ(s.sizeEZ(), 0);
  EXPECT_EQ(r.getPercent(), 100);

  for (int i = 0; i < 2; i++) {
    EXPECT_TRUE(r.readFile(nullptr, s));
    EXPECT_EQ(s.getScanNumber(false), 0);
    EXPECT_EQ(s.size(), 0);
  }
}

TEST(TextFormat, CarriageReturnsBeforeLineFeedsAreTolerated) {
  std::string text = readText(kTwoScans);
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  std::string path = tempPath("crlf.ms2");
  writeText(path, crlf);
  MSReader r;
  std::vector<Spectrum> a = readAll(kTwoScans);
  std::vector<Spectrum> b = readAll(r, path);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_STREQ(r.getHeader()->lines[1], "Extractor\tTest  two spaces\t\tand tabs\n");
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_EQ(b[i].getScanNumber(true), a[i].getScanNumber(true));
    EXPECT_EQ(b[i].getMZ(), a[i].getMZ());
    ASSERT_EQ(b[i].sizeZ(), a[i].sizeZ());
    EXPECT_EQ(b[i].atZ(0).mPlusH, a[i].atZ(0).mPlusH);
    ASSERT_EQ(b[i].size(), a[i].size());
    EXPECT_EQ(b[i].at(0).intensity, a[i].at(0).intensity);
  }
  EXPECT_FLOAT_EQ(b[0].getIonInjectionTime(), 10.5f);
}

TEST(TextFormat, WriterLines) {
  Spectrum s;
  s.setScanNumber(7, false);
  s.setScanNumber(8, true);
  s.setMZ(512.123456);
  struct TypeCase {
    MSSpectrumType type;
    const char* sLine;
  };
  const TypeCase types[] = {
      {MS1, "S\t7\t8\n"},          {MS2, "S\t7\t8\t512.1235\n"},
      {MS3, "S\t7\t8\t512.1235\n"}, {OtherPrecursorScan, "S\t7\t8\t512.1235\n"},
      {ZS, "S\t7\t8\n"},           {UZS, "S\t7\t8\n"},
      {Unspecified, "S\t7\t8\n"},
  };
  for (const TypeCase& c : types) {
    s.setFileType(c.type);
    EXPECT_EQ(written(s), c.sLine) << c.type;
  }

  // Every item, EZ before Z, and the conditions for writing each item.
  s.setFileType(MS2);
  s.setMZ(0);
  s.setRTime(0);
  s.setConversionA(-0.5);
  s.setConversionB(std::nan(""));
  s.setBPI(-1);
  s.setTIC(12.345);
  s.setIonInjectionTime(2.5f);
  s.addZState(2, 1000.12345);
  s.addEZState(3, 1500.5, 12.25f, 99.96f);
  s.add(100.00005, 12.0f);
  EXPECT_EQ(written(s),
            "S\t7\t8\t0.0000\n"
            "I\tConvA\t-0.5000\n"
            "I\tConvB\tnan\n"
            "I\tTIC\t12.35\n"
            "I\tIIT\t2.5000\n"
            "I\tEZ\t3\t1500.5000\t12.2500\t100.0\n"
            "Z\t2\t1000.1235\n"
            "100.0001 12\n");
}

TEST(TextFormat, EveryWrittenFieldReadsBack) {
  MSObject obj;
  obj.addToHeader(std::string("CreationDate\tnow\n"));
  Spectrum s;
  s.setFileType(MS2);
  s.setScanNumber(11, false);
  s.setScanNumber(12, true);
  s.setMZ(444.4444);
  s.setRTime(21.0625f);
  s.setBPI(5000.5f);
  s.setBPM(401.25);
  s.setConversionA(-123.4567);
  s.setConversionB(0.0625);
  s.setTIC(98765.5);
  s.setIonInjectionTime(33.25f);
  s.addEZState(2, 887.8813, 20.5f, 1234.5f);
  s.addZState(2, 887.8813);
  s.addZState(3, 1331.3183);
  s.add(101.1, 0.4f);
  s.add(202.2, 12.0f);
  s.add(303.3, 7.5f);
  obj.add(s);
  s.clear();
  s.setFileType(MS2);
  s.setScanNumber(13, false);
  s.setScanNumber(13, true);
  obj.add(s);

  MSReader w;
  std::string path = tempPath("roundtrip.ms2");
  w.writeFile(path.c_str(), ms2, obj);
  ASSERT_TRUE(w.lastWriteOK());
  MSReader r;
  std::vector<Spectrum> back = readAll(r, path);
  EXPECT_STREQ(r.getHeader()->lines[0], "CreationDate\tnow\n");
  ASSERT_EQ(back.size(), 2u);
  Spectrum& b = back[0];
  EXPECT_EQ(b.getScanNumber(false), 11);
  EXPECT_EQ(b.getScanNumber(true), 12);
  EXPECT_DOUBLE_EQ(b.getMZ(), 444.4444);
  EXPECT_FLOAT_EQ(b.getRTime(), 21.0625f);
  EXPECT_FLOAT_EQ(b.getBPI(), 5000.5f);
  EXPECT_DOUBLE_EQ(b.getBPM(), 401.25);
  EXPECT_DOUBLE_EQ(b.getConversionA(), -123.4567);
  EXPECT_DOUBLE_EQ(b.getConversionB(), 0.0625);
  EXPECT_DOUBLE_EQ(b.getTIC(), 98765.5);
  EXPECT_FLOAT_EQ(b.getIonInjectionTime(), 33.25f);
  ASSERT_EQ(b.sizeEZ(), 1);
  EXPECT_EQ(b.atEZ(0).charge, 2);
  EXPECT_DOUBLE_EQ(b.atEZ(0).mPlusH, 887.8813);
  EXPECT_FLOAT_EQ(b.atEZ(0).precursorRTime, 20.5f);
  EXPECT_FLOAT_EQ(b.atEZ(0).precursorArea, 1234.5f);
  ASSERT_EQ(b.sizeZ(), 2);
  EXPECT_DOUBLE_EQ(b.atZ(1).mPlusH, 1331.3183);
  ASSERT_EQ(b.size(), 3);
  EXPECT_FLOAT_EQ(b.at(0).intensity, 0.0f);  // written as a single 0
  EXPECT_FLOAT_EQ(b.at(1).intensity, 12.0f);
  EXPECT_FLOAT_EQ(b.at(2).intensity, 7.5f);
  EXPECT_DOUBLE_EQ(b.at(2).mz, 303.3);
  EXPECT_EQ(back[1].getScanNumber(false), 13);
  EXPECT_EQ(back[1].size(), 0);
}

namespace {

// Scans numbered first, first + step, ...; even scans carry an RTime and an EZ
// state so that a search that kept the items it passed over would show it.
std::string numberedScans(int count, int first, int step) {
  std::string text = "H\tCreationDate\tnow\n";
  char line[128];
  for (int i = 0; i < count; i++) {
    int n = first + i * step;
    std::snprintf(line, sizeof(line), "S\t%d\t%d\t%d.5000\n", n, n, 400 + n % 1000);
    text += line;
    if (n % 2 == 0) {
      std::snprintf(line, sizeof(line), "I\tRTime\t%d.0\nI\tEZ\t2\t%d.0\t1.0\t2.0\n", n, n);
      text += line;
    }
    std::snprintf(line, sizeof(line), "Z\t2\t%d.1000\n", 800 + n);
    text += line;
    for (int k = 0; k < 1 + n % 7; k++) {
      std::snprintf(line, sizeof(line), "%d.%04d %d.5\n", 100 + k * 37, n % 10000, k + 1);
      text += line;
    }
  }
  return text;
}

}  // namespace

TEST(TextFormat, SearchByScanNumber) {
  std::string path = tempPath("numbered.ms2");
  writeText(path, numberedScans(1000, 1, 1));
  MSReader r;
  Spectrum s;
  ASSERT_TRUE(r.readFile(path.c_str(), s, 500));
  EXPECT_EQ(s.getScanNumber(false), 500);
  EXPECT_EQ(s.getFileType(), MS2);
  EXPECT_FLOAT_EQ(s.getRTime(), 500.0f);
  EXPECT_EQ(s.size(), 1 + 500 % 7);
  ASSERT_EQ(s.sizeZ(), 1);
  EXPECT_DOUBLE_EQ(s.atZ(0).mPlusH, 1300.1);
  // A sequential read goes on after the scan found.
  ASSERT_TRUE(r.readFile(nullptr, s));
  EXPECT_EQ(s.getScanNumber(false), 501);

  // The items of the even scans the search passed over are not inherited.
  ASSERT_TRUE(r.readFile(path.c_str(), s, 701));
  EXPECT_EQ(s.getScanNumber(false), 701);
  EXPECT_EQ(s.getRTime(), 0.0f);
  EXPECT_EQ(s.sizeEZ(), 0);

  // The first and the last scan from a freshly opened file.
  ASSERT_TRUE(r.readFile(path.c_str(), s, 1));
  EXPECT_EQ(s.getScanNumber(false), 1);
  EXPECT_STREQ(r.getHeader()->lines[0], "CreationDate\tnow\n");
  ASSERT_TRUE(r.readFile(path.c_str(), s, 1000));
  EXPECT_EQ(s.getScanNumber(false), 1000);
}

TEST(TextFormat, SearchForMissingScanReturnsFalseAndEmptyRecord) {
  std::string path = tempPath("even.ms2");
  writeText(path, numberedScans(1000, 2, 2));
  MSReader r;
  Spectrum s;
  for (int wanted : {501, 2001, 3000, -4}) {
    EXPECT_FALSE(r.readFile(path.c_str(), s, wanted)) << wanted;
    EXPECT_EQ(s.getScanNumber(false), 0);
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.sizeZ(), 0);
  }
}

// A search with a null name goes on from where the input is, so where a search
// leaves it matters to the calls that follow.
TEST(TextFormat, SearchesAcrossCalls) {
  // A move before the start of the file cannot be made: the input stays after
  // the S line just read, and the next sequential call does not take the H line
  // again.
  std::string path = tempPath("from_ten.ms2");
  writeText(path, "H\tCreationDate\tnow\nS\t10\t10\nZ\t2\t800.0\n1 1\nS\t11\t11\n2 2\n");
  MSReader r;
  Spectrum s;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(r.readFile(path.c_str(), s, 5));
  EXPECT_EQ(s.getScanNumber(false), 0);
  r.readFile(nullptr, s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(s.getScanNumber(false), 11);
  EXPECT_STREQ(r.getHeader()->lines[1], "");

  // Going back from the end of the input is no S line: until one is read in the
  // call, an H line the search lands on is stored. Lines of 16 bytes: the search
  // for scan 2 jumps from S 1 straight to S 2 at byte 64 (step 32 left), and the
  // one for scan 9 goes back from the end to byte 32, the third H line.
  std::string lines;
  for (char c : {'a', 'b', 'c'}) lines += "H\t" + std::string(13, c) + "\n";
  lines += "S\t1\t1\t1000.0000\nS\t2\t2\t2000.0000\n";
  for (int i = 0; i < 3; i++) lines += "100.0000 10.000\n";
  ASSERT_EQ(lines.size(), 128u);
  path = tempPath("sixteen.ms2");
  writeText(path, lines);
  ASSERT_TRUE(r.readFile(path.c_str(), s, 2));
  EXPECT_EQ(s.getScanNumber(false), 2);
  EXPECT_EQ(s.size(), 3);
  EXPECT_STREQ(r.getHeader()->lines[3], "");
  EXPECT_FALSE(r.readFile(nullptr, s, 9));
  EXPECT_EQ(s.getScanNumber(false), 0);
  EXPECT_EQ(std::string(r.getHeader()->lines[3]), std::string(13, 'c') + "\n");
}

// Lines that lack fields, odd line starts, overlong lines and pieces.
TEST(TextFormat, MalformedLines) {
  struct Case {
    const char* name;
    std::string text;
    int scan;
    int peaks;
    int zStates;
  };
  const std::string longLine = "H\t" + std::string(253, 'x') + "S\t9\t9\t1.0\n";
  const Case cases[] = {
      {"S line without numbers", "S\n100 5\n", 0, 1, 0},
      {"S line with one number", "S\t4\nZ\t2\n", 4, 0, 1},
      {"I lines without values", "S\t3\t3\nI\nI\tRTime\nI\tEZ\n", 3, 0, 0},
      {"peak without intensity", "S\t3\t3\n100\n", 3, 1, 0},
      {"peak with a bad intensity", "S\t3\t3\n100 abc\n200 5\n", 3, 2, 0},
      {"lines starting with a sign, a point or a blank", "S\t3\t3\n-5 3\n.5 3\n \n\n7 1\n", 3, 1, 0},
      {"a piece of an overlong H line opens a scan", longLine + "1 1\n", 9, 1, 0},
      // Its m/z is infinite: the line is reported and left out.
      {"overlong peak line", "S\t3\t3\n1" + std::string(5000, '0') + " 2\n", 3, 0, 0},
      {"NUL bytes", std::string("S\t3\t3\nI\tRT\0me\t5\n1\0 2\n", 22), 3, 1, 0},
      {"scan number with many leading zeros", "S\t" + std::string(100, '0') + "7\t7\n", 7, 0, 0},
  };
  for (const Case& c : cases) {
    std::string path = tempPath("malformed.ms2");
    writeText(path, c.text);
    MSReader r;
    Spectrum s;
    EXPECT_TRUE(r.readFile(path.c_str(), s)) << c.name;
    EXPECT_EQ(s.getScanNumber(false), c.scan) << c.name;
    EXPECT_EQ(s.size(), c.peaks) << c.name;
    EXPECT_EQ(s.sizeZ(), c.zStates) << c.name;
  }

  // Three numbers on a peak line: the third is the m/z of a further peak whose
  // intensity is the first number of the next line.
  std::string path = tempPath("three.ms2");
  writeText(path, "S\t1\t1\n100 1 200\n300 2\n");
  std::vector<Spectrum> scans = readAll(path);
  ASSERT_EQ(scans.size(), 1u);
  ASSERT_EQ(scans[0].size(), 3);
  EXPECT_DOUBLE_EQ(scans[0].at(1).mz, 200);
  EXPECT_FLOAT_EQ(scans[0].at(1).intensity, 300);
  EXPECT_DOUBLE_EQ(scans[0].at(2).mz, 2);
  EXPECT_FLOAT_EQ(scans[0].at(2).intensity, 0);
}

TEST(TextFormat, HeaderLines) {
  std::string text;
  text += "H\n";                                   // no text at all
  text += "H\t" + std::string(200, 'a') + "\n";   // longer than a line holds
  text += "Hx y\tz\r\n";                           // first word other than H
  for (int i = 3; i < 18; i++) text += "H\tline " + std::to_string(i) + "\n";
  text += "S\t1\t1\nH\tafter the first scan\n";
  std::string path = tempPath("header.ms2");
  writeText(path, text);
  MSReader r;
  Spectrum s;
  testing::internal::CaptureStdout();
  r.readFile(path.c_str(), s);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Header too big!!\nHeader too big!!\n");
  const MSHeader& h = *r.getHeader();
  EXPECT_STREQ(h.lines[0], "\n");
  EXPECT_EQ(std::string(h.lines[1]), std::string(126, 'a') + "\n");
  EXPECT_STREQ(h.lines[2], "y\tz\n");
  EXPECT_STREQ(h.lines[15], "line 15\n");
}

// Peak numbers are read with the meaning strtod and strtof give them, whatever
// form the text has; a line whose m/z or intensity is then not finite is
// reported and left out.
TEST(TextFormat, PeakNumbersReadAsTheCLibraryReadsThem) {
  std::vector<std::string> mzTexts = {"0x1.8p4", "1e400", "1e-400", "5e-324", "00012.50",
                                      "1.", "12345678901234567890123", "4.9406564584124654e-324",
                                      "0x10", "1e", "1e+", "7.0e-3"};
  std::vector<std::string> intensityTexts = {"+2", "-3.5", "inf", "-Infinity", "nan", "1e39",
                                             "1e-46", ".5", "0x1p-2", "3.4028235e38", "1e-40"};
  std::mt19937 rng(99);
  char buf[64];
  for (int i = 0; i < 3000; i++) {
    uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    if (!std::isfinite(f) || f < 0) continue;
    if (f > 1e15f) continue;
    // Plain decimals of every length, the form real files hold, and exponent forms.
    std::snprintf(buf, sizeof(buf), i % 3 ? "%.*f" : "%.*g", i % 3 ? i % 12 : 1 + i % 12,
                  static_cast<double>(f) * 1e-6);
    mzTexts.push_back(buf);
    std::snprintf(buf, sizeof(buf), i % 3 ? "%.*f" : "%.*e", i % 11, static_cast<double>(f) * 1e-8);
    intensityTexts.push_back(buf);
  }
  std::string text = "S\t1\t1\n";
  std::vector<std::pair<double, float>> expected;
  std::vector<size_t> kept;  // the text pair of each expected peak
  size_t leftOut = 0;
  for (size_t i = 0; i < mzTexts.size(); i++) {
    const std::string& m = mzTexts[i];
    const std::string& v = intensityTexts[i % intensityTexts.size()];
    text += m + " " + v + "\n";
    // After "1e" and "1e+" the letters that strtod leaves are no intensity.
    bool cut = m.back() == 'e' || m.back() == '+';
    double mz = std::strtod(m.c_str(), nullptr);
    float intensity = cut ? 0.0f : std::strtof(v.c_str(), nullptr);
    if (!std::isfinite(mz) || !std::isfinite(intensity)) {
      leftOut++;
      continue;
    }
    expected.emplace_back(mz, intensity);
    kept.push_back(i);
  }
  std::string path = tempPath("numbers.ms2");
  writeText(path, text);
  testing::internal::CaptureStdout();
  std::vector<Spectrum> scans = readAll(path);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GT(leftOut, 0u);
  EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), leftOut) << out;
  ASSERT_EQ(scans.size(), 1u);
  ASSERT_EQ(scans[0].size(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); i++) {
    const Peak_T& p = scans[0].at(static_cast<int>(i));
    EXPECT_EQ(std::memcmp(&p.mz, &expected[i].first, sizeof(double)), 0) << mzTexts[kept[i]];
    EXPECT_EQ(p.intensity, expected[i].second) << intensityTexts[kept[i] % intensityTexts.size()];
  }
}

// Runs of usual peak lines are taken 64 at a time; a line of another shape may
// end a run anywhere, also at a block's edge, and is then read the general way
// with the same values. Every line here reads as strtod and strtof read it.
TEST(TextFormat, PeakLinesOfEveryShapeAtEveryPlaceInARun) {
  const std::vector<std::string> odd = {
      "123.4567\t89.5\n",         "123.4567  89.5\n",      "123.4567 \t 89.5\n",
      "123.4567 89.5\r\n",        "123.4567 89.5\n\n\n",    "123.4567 -89.5\n",
      "12345678 16777216\n",      "12345678 16777217\n",   "1234.5678 1677721.7\n",
      "123456789 1.5\n",          "12345.678 1.5\n",       "1.23456789 1.5\n",
      "123.4567 1234567.89\n",    "123.4567 1.5e2\n",      "123.4567 1.5 \n",
      "0.5 .5\n",                 "7 8\n",                 "123.4567 0x1p3\n"};
  const std::vector<size_t> places = {0, 1, 62, 63, 64, 65, 127, 128, 129, 200};
  std::string text = "S\t1\t1\n";
  std::vector<std::string> lines;
  char buf[64];
  for (const std::string& o : odd) {
    for (size_t run = 0; run <= 201; run++) {
      if (std::find(places.begin(), places.end(), run) != places.end()) lines.push_back(o);
      std::snprintf(buf, sizeof buf, "%.4f %.1f\n", 100 + 0.37 * static_cast<double>(lines.size()),
                    static_cast<double>(lines.size() % 9000) * 1.3);
      lines.push_back(buf);
    }
  }
  for (const std::string& l : lines) text += l;
  std::string path = tempPath("peakshapes.ms2");
  writeText(path, text);
  std::vector<Spectrum> scans = readAll(path);
  ASSERT_EQ(scans.size(), 1u);
  ASSERT_EQ(scans[0].size(), static_cast<int>(lines.size()));
  for (size_t i = 0; i < lines.size(); i++) {
    char* after = nullptr;
    const double mz = std::strtod(lines[i].c_str(), &after);
    const float intensity = std::strtof(after, nullptr);
    const Peak_T& p = scans[0].at(static_cast<int>(i));
    EXPECT_EQ(std::memcmp(&p.mz, &mz, sizeof mz), 0) << lines[i];
    EXPECT_EQ(std::memcmp(&p.intensity, &intensity, sizeof intensity), 0) << lines[i];
  }
}

TEST(TextFormat, RealFileReadsWritesAndReadsBackTheSameScans) {
  std::string source = std::string(PELORIN_REAL_DATA) + "/Ecoli_MS2_small.ms2";
  if (!std::ifstream(source).good()) GTEST_SKIP() << "no real data";
  MSReader r;
  std::vector<Spectrum> scans;
  Spectrum s;
  r.readFile(source.c_str(), s);
  int lastPercent = 0;
  while (s.getScanNumber(false) > 0) {
    EXPECT_GE(r.getPercent(), lastPercent);
    lastPercent = r.getPercent();
    scans.push_back(s);
    r.readFile(nullptr, s);
  }
  ASSERT_EQ(scans.size(), 139u);
  EXPECT_EQ(r.getPercent(), 100);

  MSObject obj;
  obj.setHeader(*r.getHeader());
  for (Spectrum& scan : scans) obj.add(scan);
  std::string first = tempPath("ecoli_1.ms2");
  std::string second = tempPath("ecoli_2.ms2");
  MSReader w;
  w.writeFile(first.c_str(), ms2, obj);
  ASSERT_TRUE(w.lastWriteOK());
  MSReader r2;
  std::vector<Spectrum> back = readAll(r2, first);
  ASSERT_EQ(back.size(), scans.size());
  for (size_t i = 0; i < scans.size(); i++) {
    Spectrum& a = scans[i];
    Spectrum& b = back[i];
    ASSERT_EQ(b.getScanNumber(false), a.getScanNumber(false));
    EXPECT_NEAR(b.getMZ(), a.getMZ(), 5e-5);
    EXPECT_NEAR(b.getRTime(), a.getRTime(), 5e-4);
    ASSERT_EQ(b.sizeZ(), a.sizeZ());
    ASSERT_EQ(b.size(), a.size());
    for (int k = 0; k < a.size(); k++) {
      EXPECT_NEAR(b.at(k).mz, a.at(k).mz, 5e-5);
      if (a.at(k).intensity >= 1) {
        EXPECT_NEAR(b.at(k).intensity, a.at(k).intensity, 0.051);
      }
    }
  }
  // Once written, the text is stable: writing what was read gives the same bytes.
  MSObject again;
  again.setHeader(*r2.getHeader());
  for (Spectrum& scan : back) again.add(scan);
  w.writeFile(second.c_str(), ms2, again);
  EXPECT_EQ(readText(first), readText(second));
}

namespace {

// Values no scan has, and a last line without its line feed: reported with the
// file and the line, the damaged line (or, where the S line or the end is hit,
// the scan) left out; every other scan and line as before.
TEST(TextFormat, DamagedValuesAndCutLinesAreReportedAndLeftOut) {
  const std::string two = "S\t2\t2\t600\n150 1\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<int> scans;
    std::vector<int> peaks;  // of each scan
    int zStates;             // of the first scan
    float rTime;             // of the first scan
    const char* message;     // with "%s" for the file; empty for none
  } cases[] = {
      {"peak m/z beyond double precision", "S\t1\t1\t500\n100 1\n1e400 5\n200 2\n" + two, {1, 2}, {2, 1}, 0, 0,
       "in %s at line 3: a peak value that is not a finite number. The line is left out."},
      {"peak intensity nan", "S\t1\t1\t500\n100 nan\n200 2\n" + two, {1, 2}, {1, 1}, 0, 0, "at line 2: a peak"},
      {"intensity beyond single precision", "S\t1\t1\t500\n100 1e39\n" + two, {1, 2}, {0, 1}, 0, 0, "at line 2"},
      {"RTime inf", "S\t1\t1\t500\nI\tRTime\tinf\n100 1\n" + two, {1, 2}, {1, 1}, 0, 0,
       "at line 2: an item value that is not a finite number"},
      {"ConvA nan", "S\t1\t1\t500\nI\tConvA\tnan\nI\tRTime\t5\n" + two, {1, 2}, {0, 1}, 0, 5, "at line 2"},
      {"Z -3", "S\t1\t1\t500\nZ\t-3\t-1498.5\nZ\t2\t999\n100 1\n" + two, {1, 2}, {1, 1}, 1, 0,
       "at line 2: a charge outside 0 to 100"},
      {"Z 101, 100 and 0", "S\t1\t1\t500\nZ\t101\t999\nZ\t100\t999\nZ\t0\t999\n" + two, {1, 2}, {0, 1}, 2, 0,
       "at line 2: a charge outside"},
      {"Z mass inf", "S\t1\t1\t500\nZ\t2\tinf\n" + two, {1, 2}, {0, 1}, 0, 0, "a charge state mass"},
      {"EZ charge -1", "S\t1\t1\t500\nI\tEZ\t-1\t999\t1\t1\n" + two, {1, 2}, {0, 1}, 0, 0, "at line 2: a charge"},
      {"negative peak m/z", "S\t1\t1\t500\n100 1\n-2.5 7\n200 2\n" + two, {1, 2}, {2, 1}, 0, 0,
       "in %s at line 3: a negative peak m/z. The line is left out."},
      {"negative precursor m/z", "S\t1\t1\t-500\n100 1\n" + two, {1, 2}, {1, 1}, 0, 0,
       "in %s at line 1: a precursor m/z outside 0 to 10^7. The scan is kept without it."},
      {"precursor m/z nan", "S\t1\t1\tnan\n100 1\nZ\t2\t999\n" + two, {2}, {1}, 0, 0,
       "at line 1: a precursor m/z that is not a finite number. The scan is left out."},
      {"cut inside the last S line", "S\t1\t1\t500\n100 1\nS\t114", {1}, {1}, 0, 0,
       "at line 3: the file ends inside this line (it has no line feed). The scan it begins is left out."},
      {"cut inside a peak line", "S\t1\t1\t500\n100 1\n" + two + "200 2", {1}, {1}, 0, 0,
       "at line 5: the file ends inside this line (it has no line feed). Scan 2, which it belongs to, is left out."},
      {"cut inside a header line", "H\tCreationDate", {}, {}, 0, 0, "at line 1: the file ends inside"},
      // Blanks or a line of no kind after the last line feed are no damage.
      {"blanks at the end", "S\t1\t1\t500\n100 1\n  ", {1}, {1}, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = writeTemp("damaged.ms2", c.text);
    MSReader r;
    testing::internal::CaptureStdout();
    std::vector<Spectrum> scans = readAll(r, path);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<int> numbers, peaks;
    for (Spectrum& s : scans) {
      numbers.push_back(s.getScanNumber());
      peaks.push_back(s.size());
    }
    EXPECT_EQ(numbers, c.scans);
    EXPECT_EQ(peaks, c.peaks);
    if (!scans.empty()) {
      EXPECT_EQ(scans[0].sizeZ(), c.zStates);
      EXPECT_EQ(scans[0].getRTime(), c.rTime);
    }
    expectMessage(out, c.message, path);
    if (c.message[0] != '\0') {
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
  }
}

// A file cut at any byte inside a line delivers the scans before the cut exactly
// as the whole file does, and nothing else: no scan begun by a piece of an S
// line, none cut short. (A cut at a line end leaves a file of whole lines, whose
// last scan can only be read as it stands.)
TEST(TextFormat, AFileCutAnywhereDeliversOnlyWholeScans) {
  const std::string whole = readText(kTwoScans) + "S\t11461\t11461\t700.5\nZ\t2\t1400\n100.25 3\n200.5 4\n";
  std::vector<Spectrum> full = readAll(writeTemp("whole.ms2", whole));
  ASSERT_EQ(full.size(), 3u);
  for (size_t cut = 1; cut < whole.size(); cut++) {
    if (whole[cut - 1] == '\n') continue;
    std::string path = writeTemp("cut.ms2", whole.substr(0, cut));
    testing::internal::CaptureStdout();
    std::vector<Spectrum> got = readAll(path);
    testing::internal::GetCapturedStdout();
    ASSERT_LE(got.size(), full.size()) << cut;
    for (size_t i = 0; i < got.size(); i++) {
      SCOPED_TRACE("cut at byte " + std::to_string(cut) + ", scan " + std::to_string(i));
      ASSERT_EQ(got[i].getScanNumber(), full[i].getScanNumber());
      ASSERT_EQ(got[i].getMZ(), full[i].getMZ());
      ASSERT_EQ(got[i].sizeZ(), full[i].sizeZ());
      ASSERT_EQ(got[i].size(), full[i].size());
      for (int k = 0; k < got[i].size(); k++) {
        ASSERT_EQ(got[i].at(k).mz, full[i].at(k).mz);
        ASSERT_EQ(got[i].at(k).intensity, full[i].at(k).intensity);
      }
    }
  }
}

}  // namespace

namespace {

// A search by number for the scan that the end of the file cuts finds nothing;
// the scans before it are found as ever.
TEST(TextFormat, SearchForTheScanCutByTheEndFindsNothing) {
  std::string text = "S\t1\t1\t500\n100 1\n";
  for (int n = 2; n <= 40; n++) text += "S\t" + std::to_string(n) + "\t" + std::to_string(n) + "\t600\n100 1\n";
  text += "S\t41\t41\t600\n100 1\n200 2";
  std::string path = writeTemp("cut.ms2", text);
  MSReader r;
  Spectrum s;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(r.readFile(path.c_str(), s, 41));
  EXPECT_EQ(s.getScanNumber(), 0);
  EXPECT_EQ(s.size(), 0);
  EXPECT_TRUE(r.readFile(path.c_str(), s, 40));
  EXPECT_EQ(s.getScanNumber(), 40);
  EXPECT_EQ(s.size(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("at line 83: the file ends inside this line"), std::string::npos) << out;
}

}  // namespace

namespace {

// Searches with a null name, one after another in any order, find every scan
// of the file, plain or gzip-compressed, as a search on a freshly opened file
// does; a scan that is not there is still not found.
TEST(TextFormat, SearchesInAnyOrderFindEveryScan) {
  const std::string example = readText(std::string(PELORIN_TEST_DATA) + "/../../examples/example.ms2");
  std::vector<int> numbers;
  for (Spectrum& s : readAll(writeTemp("all.ms2", example))) numbers.push_back(s.getScanNumber());
  ASSERT_EQ(numbers.size(), 12u);
  for (const std::string& path : {writeTemp("example.ms2", example), writeTemp("example.ms2.gz", gzipText(example))}) {
    SCOPED_TRACE(path);
    for (int first : numbers) {
      MSReader r;
      Spectrum s;
      ASSERT_TRUE(r.readFile(path.c_str(), s, first));
      for (int next : numbers) {
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(next));
        ASSERT_TRUE(r.readFile(nullptr, s, next));
        EXPECT_EQ(s.getScanNumber(), next);
        EXPECT_EQ(s.size(), 8);
      }
      EXPECT_FALSE(r.readFile(nullptr, s, 91));
      EXPECT_EQ(s.getScanNumber(), 0);
      EXPECT_STREQ(r.getHeader()->lines[5], "");  // the five header lines, taken once
    }
  }
}

}  // namespace
