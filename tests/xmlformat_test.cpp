// mzXML and mzData reading through MSReader: the filter, reading by number,
// filling the spectrum, replacing the file, damaged input and the real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MSReader.h"
#include "TestFiles.h"

namespace {

const std::string kXmlData = std::string(PELORIN_TEST_DATA) + "/xml/";
const std::string kRealData = std::string(PELORIN_REAL_DATA) + "/";

MSFileFormat formatOf(const std::string& name) {
  return name.find(".mzData") != std::string::npos ? mzData : mzXML;
}

// Reads a whole file sequentially and returns the scan numbers delivered.
std::vector<int> readAll(MSReader& reader, const std::string& path, Spectrum& spec) {
  std::vector<int> scans;
  reader.readFile(path.c_str(), formatOf(path), spec);
  while (spec.getScanNumber() > 0) {
    scans.push_back(spec.getScanNumber());
    reader.readFile(nullptr, spec);
  }
  return scans;
}

void allLevels(MSReader& reader) {
  std::vector<MSSpectrumType> types{MS1, MS2, MS3};
  reader.setFilter(types);
}

class XmlFixture : public testing::TestWithParam<const char*> {};

TEST_P(XmlFixture, MS2FilterDeliversScans246Filled) {
  std::string path = kXmlData + GetParam();
  bool isMzData = formatOf(path) == mzData;
  MSReader reader;
  reader.setFilter(MS2);
  EXPECT_EQ(reader.getLastScan(), -1);
  Spectrum s;

  ASSERT_TRUE(reader.readFile(path.c_str(), formatOf(path), s));
  EXPECT_EQ(reader.getLastScan(), 6);
  EXPECT_EQ(s.getScanNumber(false), 2);
  EXPECT_EQ(s.getScanNumber(true), 2);
  EXPECT_EQ(s.getMsLevel(), 2);
  EXPECT_EQ(s.getFileType(), Unspecified);
  EXPECT_FLOAT_EQ(s.getRTime(), 120.5f);
  EXPECT_DOUBLE_EQ(s.getMZ(), 500.0);
  ASSERT_EQ(s.sizeZ(), 1);
  EXPECT_EQ(s.atZ(0).charge, 2);
  EXPECT_NEAR(s.atZ(0).mPlusH, 998.99272351, 1e-9);
  EXPECT_EQ(s.sizeEZ(), 0);
  EXPECT_EQ(s.getActivationMethod(), isMzData ? UnknownActivation : HCD);
  ASSERT_EQ(s.size(), 2);
  EXPECT_EQ(s.at(1).mz, 101.5);
  EXPECT_EQ(s.at(1).intensity, 201.0f);
  EXPECT_EQ(reader.getPercent(), 33);

  // "hcd" in lower case and charge 0.
  ASSERT_TRUE(reader.readFile(nullptr, s));
  EXPECT_EQ(s.getScanNumber(), 4);
  EXPECT_EQ(s.getActivationMethod(), UnknownActivation);
  EXPECT_EQ(s.sizeZ(), 0);
  EXPECT_DOUBLE_EQ(s.getMZ(), 450.25);
  EXPECT_EQ(s.size(), 4);

  // A one-letter method; charge 3.
  ASSERT_TRUE(reader.readFile(nullptr, s));
  EXPECT_EQ(s.getScanNumber(), 6);
  EXPECT_EQ(s.getActivationMethod(), UnknownActivation);
  ASSERT_EQ(s.sizeZ(), 1);
  EXPECT_NEAR(s.atZ(0).mPlusH, 3 * 700.5 - 2 * 1.00727649, 1e-9);
  EXPECT_FLOAT_EQ(s.getRTime(), 3723.5f);

  // Every read past the end moves the position one further (7, then 8 of 6),
  // and progress stays at 100.
  EXPECT_FALSE(reader.readFile(nullptr, s));
  EXPECT_EQ(s.getScanNumber(), 0);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.sizeZ(), 0);
  EXPECT_EQ(reader.getPercent(), 100);
  EXPECT_FALSE(reader.readFile(nullptr, s));
  EXPECT_EQ(reader.getPercent(), 100);
}

TEST_P(XmlFixture, ByNumberThenSequential) {
  std::string path = kXmlData + GetParam();
  MSReader reader;
  allLevels(reader);
  Spectrum s;
  ASSERT_TRUE(reader.readFile(path.c_str(), formatOf(path), s, 4));
  EXPECT_EQ(s.getScanNumber(), 4);
  EXPECT_EQ(reader.getPercent(), 66);
  ASSERT_TRUE(reader.readFile(nullptr, s));
  EXPECT_EQ(s.getScanNumber(), 5);
  // An MS1 scan keeps m/z 0 even where its header carries a precursor.
  ASSERT_TRUE(reader.readFile(nullptr, mzXML, s, 3));
  EXPECT_EQ(s.getMsLevel(), 1);
  EXPECT_EQ(s.getMZ(), 0.0);
  EXPECT_FLOAT_EQ(s.getRTime(), 120.25f);

  // With an MS2 filter, scan 3 by number is refused; reading goes on from 4.
  reader.setFilter(MS2);
  EXPECT_FALSE(reader.readFile(nullptr, mzXML, s, 3));
  ASSERT_TRUE(reader.readFile(nullptr, s));
  EXPECT_EQ(s.getScanNumber(), 4);
  // Numbers outside the index find no scan.
  EXPECT_FALSE(reader.readFile(nullptr, mzXML, s, 7));
  EXPECT_EQ(reader.getPercent(), 100);
  EXPECT_FALSE(reader.readFile(nullptr, mzXML, s, -3));
  EXPECT_EQ(s.getScanNumber(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, XmlFixture,
                         testing::Values("six.mzXML", "six-noindex.mzXML", "six-zlib64.mzXML",
                                         "six.mzData"));

TEST(XmlFormat, EmptyFilterPassesNothing) {
  MSReader reader;
  Spectrum s;
  EXPECT_TRUE(readAll(reader, kXmlData + "six.mzXML", s).empty());
  EXPECT_EQ(reader.getLastScan(), 6);
  EXPECT_EQ(reader.getPercent(), 100);  // the walk stopped at 7 of 6
}

TEST(XmlFormat, ANewFileReplacesTheOpenOneEvenWhenItCannotBeOpened) {
  MSReader reader;
  reader.setFilter(MS2);
  Spectrum s;
  ASSERT_TRUE(reader.readFile((kXmlData + "six.mzXML").c_str(), s, 6));
  ASSERT_TRUE(reader.readFile((kXmlData + "six.mzData").c_str(), s));
  EXPECT_EQ(s.getScanNumber(), 2);
  EXPECT_EQ(s.getActivationMethod(), UnknownActivation);

  std::string missing = kXmlData + "missing.mzXML";
  s.setScanNumber(77);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(reader.readFile(missing.c_str(), s));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Failure reading input file " + missing + "\n");
  EXPECT_EQ(s.getScanNumber(), 77);  // not touched
  EXPECT_EQ(reader.getLastScan(), -1);
  EXPECT_FALSE(reader.readFile(nullptr, s));
  EXPECT_EQ(reader.getPercent(), -1);
}

TEST(XmlFormat, ScanNumberThatDisagreesWithTheIndexEndsTheProgram) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  std::string path = kXmlData + "badindex.mzXML";
  EXPECT_EXIT(
      {
        MSReader reader;
        reader.setFilter(MS2);
        Spectrum s;
        reader.readFile(path.c_str(), s, 4);
        // What Pelorin's main does with the state the reader returns.
        std::exit(reader.lastReadState() == ReadState::indexCorrupted ? 1 : 0);
      },
      testing::ExitedWithCode(1),
      "^ERROR: Failure reading scan, index corrupted\\.  Line endings may have changed during "
      "transfer\\.$");
}

// The library does not end the process: the read fails with the message and
// the state, and the reader stays usable.
TEST(XmlFormat, IndexThatDisagreesWithTheFileIsAStateNotAnExit) {
  MSReader reader;
  reader.setFilter(MS2);
  Spectrum s;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(reader.readFile((kXmlData + "badindex.mzXML").c_str(), s, 4));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Failure reading scan, index corrupted.  Line endings may have changed during transfer.");
  EXPECT_EQ(reader.lastReadState(), ReadState::indexCorrupted);
  EXPECT_EQ(s.getScanNumber(), 0);
  ASSERT_TRUE(reader.readFile((kXmlData + "six.mzXML").c_str(), s, 4));
  EXPECT_EQ(reader.lastReadState(), ReadState::ok);
  EXPECT_EQ(s.getScanNumber(), 4);
}

// Damaged copies of the fixtures: the damaged scan is refused with a message on
// standard error, and every other scan is delivered.
TEST(XmlFormat, DamagedScansAreRefusedAndTheRestDelivered) {
  const struct {
    const char* base;
    const char* find;     // text to replace (first occurrence)
    const char* replace;  // with this; null cuts the file where find begins
    std::vector<int> scans;
    const char* message;  // expected in standard error; empty for none
  } cases[] = {
      {"six-noindex.mzXML", "QskAAENIAABCywAAQ0kAAA==", "QskAAEN!AABCywAAQ0kAAA==", {1, 3, 4, 5, 6},
       "scan 2 of"},
      {"six-noindex.mzXML", "QskAAEOWAABCywAA", nullptr, {1, 2}, "scan 3 of"},
      // Arrays that hold another number of peaks than the scan announces.
      {"six-noindex.mzXML", "peaksCount=\"4\"", "peaksCount=\"40\"", {1, 2, 3, 5, 6},
       "scan 4 of"},
      // Markup and references inside the peak text, an empty peaks element: still read.
      {"six-noindex.mzXML", "QskAAENIAABCywAAQ0kAAA==", "QskAAENI<!-- - -->AABC<![CDATA[ywAA]]>Q0kAAA==",
       {1, 2, 3, 4, 5, 6}, ""},
      {"six-noindex.mzXML", ">QskAAEOWAABC", ">&#81;skAAEOWAABC", {1, 2, 3, 4, 5, 6}, ""},
      {"six.mzXML", "pairOrder=\"m/z-int\">QskAAELIAAA=</peaks>", "pairOrder=\"m/z-int\"/>", {2, 3, 4, 5, 6},
       "scan 1 of"},
      {"six.mzXML", "peaksCount=\"1\" retentionTime=\"PT60S\">\n    <peaks precision=\"32\" byteOrder=\"network\" "
       "pairOrder=\"m/z-int\">QskAAELIAAA=</peaks>", "peaksCount=\"0\" retentionTime=\"PT60S\">\n    <peaks "
       "precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\"/>", {1, 2, 3, 4, 5, 6}, ""},
      {"six.mzXML", "peaksCount=\"1\"", "peaksCount=\"0\"", {2, 3, 4, 5, 6}, "more than the 0 bytes"},
      {"six-noindex.mzXML", "precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">QskAAEP6",
       "precision=\"16\" byteOrder=\"network\" pairOrder=\"m/z-int\">QskAAEP6", {1, 2, 3, 4, 6},
       "precision"},
      {"six-noindex.mzXML", "num=\"3\"", "num=\"x3\"", {1, 2, 4, 5, 6}, "without a valid number"},
      // Indexing goes on after a broken tag with the next scan: only the broken scan is lost.
      {"six-noindex.mzXML", "<scan num=\"4\"", "<scan num=\"4\" msLevel=\"2\" <", {1, 2, 3, 5, 6},
       "indexing goes on with the scan at byte"},
      {"six.mzXML", "</peaks>\n    </scan>\n  </scan>\n  <scan num=\"5\"", "</peaks>\n  <scan num=\"5\"",
       {1, 2, 3, 4, 5, 6}, "ERROR: Failure indexing"},
      {"six.mzData", "length=\"5\"", "length=\"50\"", {1, 2, 3, 4, 6}, "scan 5 of"},
      // Base64 that still decodes after a character was lost or two were added.
      {"six-noindex.mzXML", "QskAAEOWAABCywAAQ5aAAELNAABDlwAA", "QskAAEOWAACywAAQ5aAAELNAABDlwAA", {1, 2, 4, 5, 6},
       "scan 3 of"},
      {"six-noindex.mzXML", "QskAAEOWAABCywAAQ5aAAELNAABDlwAA", "QskAAEOWAABCyw+/AAQ5aAAELNAABDlwAA", {1, 2, 4, 5, 6},
       "scan 3 of"},
      {"six.mzData", "AAAAAAAgWUAAAAAAAGBZQAAAAAAAoFlA", "AAAAAAAgWUAAAAAAAGBZQAAAAAAAoFl", {1, 2, 4, 5, 6}, "scan 3 of"},
      // A peak that is not a finite number: m/z NaN.
      {"six-noindex.mzXML", "QskAAELIAAA=", "f8AAAELIAAA=", {2, 3, 4, 5, 6}, "peak 1 is not a finite number"},
      {"six.mzData", "</spectrum>", "</spectrum", {1, 2, 3, 4, 5, 6}, "ERROR: Failure indexing"},
      // A '<' inside a peak text: that scan is lost, the ones after it are indexed and read.
      {"six-noindex.mzXML", "QskAAENIAABCywAAQ0kAAA==", "QskAAENI<AABCywAAQ0kAAA==", {1, 3, 4, 5, 6},
       "indexing goes on with the scan at byte"},
      // The file's index lacks scan 3's entry (fewer entries than scanCount): the file is indexed by reading it.
      {"six.mzXML", "<offset id=\"3\">597</offset>", "", {1, 2, 3, 4, 5, 6}, ""},
      {"six.mzData", "<mzArrayBinary>", "<mzArrayBinary><", {2, 3, 4, 5, 6}, "ERROR: Failure reading scan 1 of"},
  };
  for (const auto& c : cases) {
    std::string text = readText(kXmlData + c.base);
    size_t at = text.find(c.find);
    ASSERT_NE(at, std::string::npos) << c.find;
    if (c.replace == nullptr) {
      text.resize(at);
    } else {
      text.replace(at, std::string(c.find).size(), c.replace);
    }
    std::string path = writeTemp(std::string("damaged.") + (formatOf(c.base) == mzData ? "mzData" : "mzXML"), text);
    MSReader reader;
    allLevels(reader);
    Spectrum s;
    testing::internal::CaptureStderr();
    std::vector<int> scans = readAll(reader, path, s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scans, c.scans) << c.find;
    if (c.message[0] == '\0') {
      EXPECT_EQ(err, "") << c.find;
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.find << ": " << err;
    }
  }
}

TEST(XmlFormat, BrokenZlibRefusesTheScan) {
  // Scan 4's zlib stream with bytes past its header changed: base64 still decodes.
  std::string text = readText(kXmlData + "six-zlib64.mzXML");
  size_t scan4 = text.find("<scan num=\"4\"");
  size_t data = text.find("compressedLen", scan4);
  data = text.find('>', data) + 5;
  for (int i = 0; i < 8; ++i) text[data + i] = text[data + i] == 'A' ? 'B' : 'A';
  MSReader reader;
  allLevels(reader);
  Spectrum s;
  testing::internal::CaptureStderr();
  std::vector<int> scans = readAll(reader, writeTemp("badzlib.mzXML", text), s);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(scans, (std::vector<int>{1, 2, 3, 5, 6}));
  EXPECT_NE(err.find("ERROR: Failure reading scan 4 of"), std::string::npos) << err;
  EXPECT_NE(err.find("zlib"), std::string::npos) << err;
}

// Offsets past 4 GB: a sparse file whose scans sit on either side of a hole. The
// hole is never parsed, since the file's index leads straight to each scan.
TEST(XmlFormat, ReadsScansPastFourGigabytesThroughTheIndex) {
  const int64_t far = (int64_t{1} << 32) + 12345;
  std::string head =
      "<?xml version=\"1.0\"?>\n<mzXML><msRun>\n"
      "<scan num=\"1\" msLevel=\"2\" peaksCount=\"1\" retentionTime=\"PT1S\">"
      "<precursorMz precursorCharge=\"1\">300.5</precursorMz>"
      "<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">QskAAELIAAA=</peaks></scan>\n";
  std::string scan2 =
      "<scan num=\"2\" msLevel=\"2\" peaksCount=\"1\" retentionTime=\"PT2S\">"
      "<precursorMz precursorCharge=\"2\">400.5</precursorMz>"
      "<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">QskAAELIAAA=</peaks></scan>\n"
      "</msRun>\n";
  int64_t indexAt = far + static_cast<int64_t>(scan2.size());
  std::string tail = "<index name=\"scan\"><offset id=\"1\">" + std::to_string(head.find("<scan")) +
                     "</offset><offset id=\"2\">" + std::to_string(far) + "</offset></index>\n<indexOffset>" +
                     std::to_string(indexAt) + "</indexOffset></mzXML>\n";
  std::string path = tempPath("sparse.mzXML");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  bool written = std::fwrite(head.data(), 1, head.size(), f) == head.size() && fseeko(f, far, SEEK_SET) == 0 &&
                 std::fwrite(scan2.data(), 1, scan2.size(), f) == scan2.size() &&
                 std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(path.c_str());
    GTEST_SKIP() << "no room for a sparse file";
  }
  MSReader reader;
  reader.setFilter(MS2);
  Spectrum s;
  ASSERT_TRUE(reader.readFile(path.c_str(), s, 2));
  EXPECT_EQ(s.getScanNumber(), 2);
  EXPECT_DOUBLE_EQ(s.getMZ(), 400.5);
  EXPECT_EQ(s.size(), 1);
  ASSERT_TRUE(reader.readFile(nullptr, s, 1));
  EXPECT_EQ(s.getScanNumber(), 1);
  ASSERT_TRUE(reader.readFile(nullptr, s));
  EXPECT_EQ(s.getScanNumber(), 2);
  std::remove(path.c_str());
}

// The same MS/MS scans as mzXML and as ms2 give the same Pos and Neg scans: the
// mzXML retention times are seconds, as the DV file's times are taken to be.
// -t and -c are minutes for every data file: the same run as mzXML (seconds,
// its DV file in seconds) and as ms2 (minutes) explains the same scans with
// the same charge states, with the defaults and with the flags given. The ms2
// outputs of an mzXML run carry minutes, so the files agree byte for byte
// (the fixture's times are exact in binary).
TEST(XmlFormat, MatchRunOnMzXMLGivesTheScansOfTheRunOnMs2) {
  const struct {
    int num, level;
    double rt, mz;  // rt in minutes
    int charge;
  } scans[] = {{1, 1, 10.5, 0, 0},       {2, 2, 11.0, 501.509, 2}, {3, 2, 11.0, 601.0073, 2},
               {4, 2, 12.5, 601.0073, 0}, {5, 1, 30.5, 0, 0},       {6, 2, 31.0, 802.0, 1},
               {7, 2, 11.0, 700.0, 0},    {8, 2, 50.0, 501.509, 3}, {9, 2, 13.25, 501.509, 0}};
  // Two peaks each, 300.5/12 and 400.25/7.5, in 32-bit network order.
  const char* peaks = "Q5ZAAEFAAABDyCAAQPAAAA==";
  std::string xml = "<?xml version=\"1.0\"?>\n<mzXML><msRun>\n";
  std::string ms2 = "H\tExtractor\tfixture\n";
  for (const auto& sc : scans) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "<scan num=\"%d\" msLevel=\"%d\" peaksCount=\"2\" retentionTime=\"PT%gS\">",
                  sc.num, sc.level, sc.rt * 60);
    xml += buf;
    if (sc.level == 2) {
      std::snprintf(buf, sizeof buf, "<precursorMz precursorCharge=\"%d\">%.4f</precursorMz>", sc.charge, sc.mz);
      xml += buf;
      std::snprintf(buf, sizeof buf, "S\t%d\t%d\t%.4f\nI\tRTime\t%.4f\n", sc.num, sc.num, sc.mz, sc.rt);
      ms2 += buf;
      if (sc.charge > 0) {
        std::snprintf(buf, sizeof buf, "Z\t%d\t%.4f\n", sc.charge,
                      sc.charge * sc.mz - (sc.charge - 1) * 1.00727649);
        ms2 += buf;
      }
      ms2 += "300.5 12\n400.25 7.5\n";
    }
    xml += std::string("<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">") + peaks +
           "</peaks></scan>\n";
  }
  xml += "</msRun></mzXML>\n";
  const std::string dvMinutes = readText(std::string(PELORIN_TEST_DATA) + "/../cli/basic/peps.dv");
  std::string dvSeconds;
  {
    std::istringstream lines(dvMinutes);
    for (std::string line; std::getline(lines, line);) {
      int scan = 0;
      double rt = 0;
      char token[64];
      if (std::sscanf(line.c_str(), "S\t%d\t%lf\t%63s", &scan, &rt, token) == 3)
        line = "S\t" + std::to_string(scan) + "\t" + std::to_string(rt * 60) + "\t" + token;
      dvSeconds += line + "\n";
    }
  }
  auto run = [&](const std::string& dv, const std::string& data, const std::string& flags, const std::string& tag) {
    const std::string pos = tempPath(tag + ".pos.ms2"), neg = tempPath(tag + ".neg.ms2");
    std::string command = std::string(PELORIN_BINARY) + " " + flags + " '" + dv + "' '" + data + "' '" + pos +
                          "' '" + neg + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // The header lines name the input's own header; the scans must agree.
    auto scansOf = [](const std::string& text) { return text.substr(std::min(text.find("\nS\t"), text.size())); };
    return std::make_pair(scansOf(readText(pos)), scansOf(readText(neg)));
  };
  const std::string xmlData = writeTemp("run.mzXML", xml), ms2Data = writeTemp("run.ms2", ms2);
  const std::string xmlDv = writeTemp("seconds.dv", dvSeconds), ms2Dv = writeTemp("minutes.dv", dvMinutes);
  std::string defaultPos;
  for (const char* flags : {"", "-t 1.5", "-t 0.25 -c 1.5", "-c 3 -t 2 -e -p 20"}) {
    SCOPED_TRACE(flags);
    const auto fromXml = run(xmlDv, xmlData, flags, "xml");
    const auto fromMs2 = run(ms2Dv, ms2Data, flags, "ms2");
    EXPECT_EQ(fromXml.first, fromMs2.first);
    EXPECT_EQ(fromXml.second, fromMs2.second);
    // The flags count: a wider -t explains scan 9, 1.25 minutes after its
    // feature; -c 1.5 drops every feature (each elutes for 2 minutes).
    if (*flags == '\0') {
      defaultPos = fromXml.first;
      EXPECT_NE(defaultPos.find("\nS\t"), std::string::npos);
    }
    if (std::string(flags).find("-c 1.5") != std::string::npos) {
      EXPECT_EQ(fromXml.first.find("\nS\t"), std::string::npos);
    }
    if (std::string(flags) == "-t 1.5") {
      EXPECT_NE(fromXml.first, defaultPos);
    }
  }
}

// Figures from scripts/check_real_xml.py, which reads the files with Python's
// standard library alone.
TEST(XmlFormat, RealFilesMatchTheIndependentChecker) {
  struct stat info;
  if (stat(kRealData.c_str(), &info) != 0) GTEST_SKIP() << "no real data";
  const struct {
    const char* name;
    int ms1, msn;
    long peaks;
    int charged, zsum;
    double mzsum;
  } files[] = {
      {"A1-0_A1.mzXML", 1, 0, 22431, 0, 0, 0.0},
      {"BSA1.msconvert.idx32.mzXML", 564, 1120, 479455, 1120, 2733, 616945.8187},
      {"BSA1.msconvert.idx64.zlib.mzXML", 564, 1120, 479455, 1120, 2733, 616945.8187},
      {"BSA1.msconvert.noindex32.zlib.mzXML", 564, 1120, 479455, 1120, 2733, 616945.8187},
      {"FileConverter_6_output.mzXML", 3, 26, 65, 1, 2, 5.5555},
      {"Inspect.mzXML", 14, 6, 6864, 0, 0, 2720.0740},
      {"MzXMLFile_1.mzXML", 3, 1, 14, 1, 1, 101.0000},
      {"MzXMLFile_1_compressed.mzXML", 3, 1, 14, 1, 1, 101.0000},
      {"MzXMLFile_3_64bit.mzXML", 3, 0, 9, 0, 0, 0.0},
      {"OpenSwathWorkflow_2_input.mzXML", 19, 95, 323, 0, 0, 43937.5000},
      {"dummyiTRAQ.mzXML", 0, 5, 10493, 5, 12, 2991.8514},
      {"lcMsMs.mzXML", 736, 3163, 528332, 3163, 4121, 697142.5920},
      {"spectra_spectrast.mzXML", 0, 3, 908, 3, 9, 2358.8599},
      {"test.mzXML", 1, 1, 1356, 0, 0, 445.3500},
      {"test2.mzXML", 2, 3, 25818, 3, 7, 1802.8602},
      {"tiny3.0.mzXML", 1, 1, 1356, 0, 0, 445.3467},
      {"FileConverter_8_output.mzData", 3, 26, 65, 1, 2, 5.5555},
      {"Inspect.mzData", 14, 6, 6864, 0, 0, 2720.0740},
      {"MzDataFile_1.mzData", 2, 1, 9, 1, 2, 1.2000},
      {"MzDataFile_4_64bit.mzData", 1, 0, 3, 0, 0, 0.0},
      // Not well-formed at the close of its third spectrum, after that spectrum's
      // arrays, so all three are read; the figures are the checker's on a copy
      // with the missing '>' added.
      {"tiny.mzData.xml", 1, 2, 1356, 2, 4, 890.6934},
  };
  for (const auto& f : files) {
    std::string path = kRealData + f.name;
    if (stat(path.c_str(), &info) != 0) continue;
    SCOPED_TRACE(f.name);
    MSReader reader;
    allLevels(reader);
    Spectrum s;
    int ms1 = 0, msn = 0, charged = 0, zsum = 0;
    long peaks = 0;
    double mzsum = 0;
    testing::internal::CaptureStderr();
    for (bool more = reader.readFile(path.c_str(), formatOf(path), s); more; more = reader.readFile(nullptr, s)) {
      (s.getMsLevel() == 1 ? ms1 : msn)++;
      peaks += s.size();
      mzsum += s.getMZ();
      if (s.sizeZ() > 0) {
        ++charged;
        zsum += s.atZ(0).charge;
      }
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ms1, f.ms1);
    EXPECT_EQ(msn, f.msn);
    EXPECT_EQ(peaks, f.peaks);
    EXPECT_EQ(charged, f.charged);
    EXPECT_EQ(zsum, f.zsum);
    EXPECT_NEAR(mzsum, f.mzsum, 1e-3);
    EXPECT_EQ(reader.getPercent(), 100);
    if (std::string(f.name) == "tiny.mzData.xml") {
      EXPECT_NE(err.find("ERROR: Failure indexing " + path), std::string::npos) << err;
    } else if (std::string(f.name) == "tiny3.0.mzXML") {
      // A test file whose peaks run below 0: delivered as written, and said.
      EXPECT_EQ(err, "ERROR: Scan 1 of " + path + ": 245 peak(s) with a negative m/z\nERROR: Scan 2 of " + path +
                         ": 12 peak(s) with a negative m/z\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// Scans nested in a child element of the scan before them, the file cut off
// after the innermost one: each scan ends where the next one begins, so every
// scan is read (and a chain of them is read in linear time, see bench_xmlformat).
TEST(XmlFormat, AScanEndsWhereANestedScanBegins) {
  const struct {
    const char* suffix;
    const char* head;
    const char* open;   // %d: the scan number
    const char* inner;  // the innermost scan, complete
  } layouts[] = {
      {"mzXML", "<?xml version=\"1.0\"?>\n<mzXML><msRun>\n",
       "<scan num=\"%d\" msLevel=\"2\" peaksCount=\"0\" retentionTime=\"PT%dS\"><extra>\n",
       "<scan num=\"5\" msLevel=\"2\" peaksCount=\"0\" retentionTime=\"PT5S\"/>\n"},
      {"mzData", "<?xml version=\"1.0\"?>\n<mzData><spectrumList>\n",
       "<spectrum id=\"%d\"><spectrumDesc><spectrumSettings><spectrumInstrument msLevel=\"2\">"
       "<cvParam name=\"TimeInSeconds\" value=\"%d\"/></spectrumInstrument></spectrumSettings>\n",
       "<spectrum id=\"5\"><spectrumDesc><spectrumSettings><spectrumInstrument msLevel=\"2\"/>"
       "</spectrumSettings></spectrumDesc></spectrum>\n"},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.suffix);
    std::string text = layout.head;
    for (int n = 1; n <= 4; ++n) {
      char buf[512];
      std::snprintf(buf, sizeof buf, layout.open, n, n);
      text += buf;
    }
    text += layout.inner;
    MSReader reader;
    allLevels(reader);
    Spectrum s;
    testing::internal::CaptureStderr();
    std::vector<int> scans = readAll(reader, writeTemp(std::string("nested.") + layout.suffix, text), s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scans, (std::vector<int>{1, 2, 3, 4, 5})) << err;
    // Only the index pass meets the missing end tags.
    EXPECT_EQ(err.find("Failure reading scan"), std::string::npos) << err;
  }
}

// Replaces the first occurrence of find in text (a null find changes nothing).
std::string edited(std::string text, const char* find, const std::string& replace) {
  if (find == nullptr) return text;
  size_t at = text.find(find);
  EXPECT_NE(at, std::string::npos) << find;
  if (at != std::string::npos) text.replace(at, std::string(find).size(), replace);
  return text;
}

// An index entry that points at another scan, or at no scan, is found out when
// its header is read: the file is then indexed by reading it, so that no scan is
// lost or delivered twice. A repeated scan number is named, not silently dropped.
TEST(XmlFormat, IndexEntriesThatMissTheirScanAreReplacedByReadingTheFile) {
  const struct {
    const char* base;
    const char* find;
    const char* replace;
    bool ms2Only;
    std::vector<int> scans;
    const char* message;
  } cases[] = {
      {"six.mzXML", "<offset id=\"2\">297<", "<offset id=\"2\">597<", false, {1, 2, 3, 4, 5, 6},
       "scan 2 of %s: its index entry points at scan 3 (byte 597); the file is indexed by reading it instead"},
      {"six.mzXML", "<offset id=\"2\">297<", "<offset id=\"2\">298<", false, {1, 2, 3, 4, 5, 6},
       "scan 2 of %s: its index entry points at byte 298, where no scan starts; the file is indexed"},
      // Entries 4 and 5 swapped: with the MS/MS filter, scan 4 is still found.
      {"badindex.mzXML", nullptr, "", true, {2, 4, 6}, "scan 4 of %s: its index entry points at scan 5"},
      // An index that names a number twice is not taken at all.
      {"six.mzXML", "<offset id=\"3\">", "<offset id=\"2\">", false, {1, 2, 3, 4, 5, 6}, ""},
      {"six-noindex.mzXML", "num=\"3\"", "num=\"2\"", false, {1, 2, 4, 5, 6},
       "Failure indexing %s: 1 scan(s) left out of the index: a scan number met before (first scan 2 at byte 667)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + (c.find == nullptr ? "" : c.find));
    std::string path = writeTemp("misplaced.mzXML", edited(readText(kXmlData + c.base), c.find, c.replace));
    MSReader reader;
    if (c.ms2Only) {
      reader.setFilter(MS2);
    } else {
      allLevels(reader);
    }
    Spectrum s;
    testing::internal::CaptureStderr();
    std::vector<int> scans = readAll(reader, path, s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scans, c.scans) << err;
    expectMessage(err, c.message, path);
  }
}

// The same on real files: the second index entry moved onto the third's scan
// (the first and last entries are checked when the file is opened).
TEST(XmlFormat, RealFilesWithAnIndexEntryOnTheNextScanLoseNoScan) {
  struct stat info;
  if (stat(kRealData.c_str(), &info) != 0) GTEST_SKIP() << "no real data";
  for (const char* name : {"dummyiTRAQ.mzXML", "lcMsMs.mzXML", "BSA1.msconvert.idx32.mzXML"}) {
    std::string original = kRealData + name;
    if (stat(original.c_str(), &info) != 0) continue;
    SCOPED_TRACE(name);
    std::string text = readText(original);
    // <offset id="N">position</offset>: the text between the first '>' and '<'.
    auto entry = [&text](size_t from, std::string* id) {
      size_t at = text.find("<offset id=\"", from);
      size_t idEnd = text.find('"', at + 12);
      *id = text.substr(at + 12, idEnd - at - 12);
      size_t value = text.find('>', idEnd) + 1;
      return std::make_pair(value, text.find('<', value) - value);
    };
    std::string firstId, secondId, thirdId;
    auto second = entry(entry(text.find("<index"), &firstId).first, &secondId);
    auto third = entry(second.first, &thirdId);
    text.replace(second.first, second.second, text.substr(third.first, third.second));
    MSReader reader;
    allLevels(reader);
    Spectrum s;
    std::vector<int> expected = readAll(reader, original, s);
    testing::internal::CaptureStderr();
    std::vector<int> scans = readAll(reader, writeTemp("edited.mzXML", text), s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scans, expected);
    EXPECT_NE(err.find("scan " + secondId + " of"), std::string::npos) << err;
    EXPECT_NE(err.find("points at scan " + thirdId), std::string::npos) << err;
  }
}

// A precursor m/z that is not a number of 0 or more is damage: the scan is kept,
// reported, and gets no m/z and no charge state from it. So does a charge above
// 100 or one without an m/z.
TEST(XmlFormat, PrecursorThatIsNotAPositiveNumberGivesNoChargeState) {
  const struct {
    const char* base;
    const char* find;
    const char* replace;
    double mz;
    int zStates;
    const char* message;
  } cases[] = {
      {"six-noindex.mzXML", ">500.0<", ">nan<", 0, 0, "Scan 2 of %s: its precursor m/z is not a number"},
      {"six-noindex.mzXML", ">500.0<", ">inf<", 0, 0, "Scan 2 of %s: its precursor m/z"},
      {"six-noindex.mzXML", ">500.0<", ">1e309<", 0, 0, "Scan 2 of %s: its precursor m/z"},
      {"six-noindex.mzXML", ">500.0<", ">abc<", 0, 0, "Scan 2 of %s: its precursor m/z"},
      {"six-noindex.mzXML", ">500.0<", ">-1<", 0, 0, "Scan 2 of %s: its precursor m/z"},
      {"six-noindex.mzXML", ">500.0<", "><", 0, 0, "Scan 2 of %s: its precursor m/z"},
      // 0 is how some writers say "not known": no message, and no charge state.
      {"six-noindex.mzXML", ">500.0<", ">0<", 0, 0, "Scan 2 of %s: precursor charge 2 comes without a precursor m/z"},
      {"six-noindex.mzXML", "precursorCharge=\"2\"", "precursorCharge=\"101\"", 500.0, 0,
       "Scan 2 of %s: precursor charge 101 is above 100"},
      {"six-noindex.mzXML", "precursorCharge=\"2\"", "precursorCharge=\"100\"", 500.0, 1, ""},
      {"six.mzData", "value=\"500.0\"", "value=\"nan\"", 0, 0, "Scan 2 of %s: its precursor m/z"},
      {"six.mzData", "value=\"500.0\"", "value=\"-500\"", 0, 0, "Scan 2 of %s: its precursor m/z"},
      // Finite but beyond any instrument: damage too.
      {"six-noindex.mzXML", ">500.0<", ">1e300<", 0, 0, "Scan 2 of %s: its precursor m/z 1e+300 is not a number from 0"},
      {"six.mzData", "value=\"500.0\"", "value=\"10000001\"", 0, 0, "Scan 2 of %s: its precursor m/z 1e+07 is not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.replace);
    std::string path = writeTemp(std::string("precursor.") + (formatOf(c.base) == mzData ? "mzData" : "mzXML"),
                                 edited(readText(kXmlData + c.base), c.find, c.replace));
    MSReader reader;
    reader.setFilter(MS2);
    Spectrum s;
    testing::internal::CaptureStderr();
    bool read = reader.readFile(path.c_str(), s);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read);
    EXPECT_EQ(s.getScanNumber(), 2);
    EXPECT_EQ(s.getMZ(), c.mz);
    EXPECT_EQ(s.sizeZ(), c.zStates);
    EXPECT_EQ(s.size(), 2);
    expectMessage(err, c.message, path);
  }
}

// A retention time beyond the float range the scans keep is read as 0, as an
// unreadable one is, instead of reaching every output as infinity.
TEST(XmlFormat, RetentionTimeBeyondFloatRangeReadsAsZero) {
  const struct {
    const char* time;
    float expected;
  } cases[] = {{"PT1e300S", 0}, {"PT6e38S", 0}, {"-PT1e39S", 0}, {"PT3e38S", 3e38f}, {"PT2M0.25S", 120.25f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    std::string path = writeTemp("time.mzXML", edited(readText(kXmlData + "six-noindex.mzXML"), "PT120.5S", c.time));
    MSReader reader;
    reader.setFilter(MS2);
    Spectrum s;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(reader.readFile(path.c_str(), s));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.getScanNumber(), 2);
    EXPECT_EQ(s.getRTime(), c.expected);
  }
}

}  // namespace

// Arrays that hold more peaks than the scan's header announces: that scan is
// refused with a message naming it, and the scans around it are read whole, each
// with its own peaks.
TEST(XmlFormat, ArraysWithMorePeaksThanAnnounced) {
  const struct {
    const char* base;
    const char* find;
    const char* replace;
    int refused;
  } cases[] = {
      {"six.mzXML", "peaksCount=\"6\"", "peaksCount=\"3\"", 6},
      {"six-zlib64.mzXML", "peaksCount=\"6\"", "peaksCount=\"3\"", 6},
      {"six-noindex.mzXML", "peaksCount=\"4\"", "peaksCount=\"1\"", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.replace);
    std::string path = writeTemp("more.mzXML", edited(readText(kXmlData + c.base), c.find, c.replace));
    MSReader reader;
    allLevels(reader);
    Spectrum s;
    testing::internal::CaptureStderr();
    std::vector<int> scans;
    for (reader.readFile(path.c_str(), s); s.getScanNumber() > 0; reader.readFile(nullptr, s)) {
      scans.push_back(s.getScanNumber());
      ASSERT_EQ(s.size(), s.getScanNumber());
      for (int i = 0; i < s.size(); i++) {
        // The fixtures' peaks: m/z 100.5 + i, intensity 100 n + i.
        EXPECT_EQ(s.at(i).mz, 100.5 + i) << i;
        EXPECT_EQ(s.at(i).intensity, 100.0f * static_cast<float>(s.getScanNumber()) + static_cast<float>(i)) << i;
      }
    }
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<int> expected;
    for (int n = 1; n <= 6; n++)
      if (n != c.refused) expected.push_back(n);
    EXPECT_EQ(scans, expected);
    std::string named = "ERROR: Failure reading scan " + std::to_string(c.refused) + " of " + path + ": ";
    EXPECT_EQ(err.rfind(named, 0), 0u) << err;
  }
}

// The last entry of an index that does not hold the scan it names: the index is
// not trusted and the file is indexed by reading it, so scan 6 is read in order
// and by its number.
TEST(XmlFormat, LastIndexEntryThatMissesItsScan) {
  for (const char* replace : {"<offset id=\"6\">1140<", "<offset id=\"6\">1343<", "<offset id=\"6\">99999<"}) {
    SCOPED_TRACE(replace);
    std::string path = writeTemp("last.mzXML", edited(readText(kXmlData + "six.mzXML"), "<offset id=\"6\">1342<", replace));
    MSReader reader;
    allLevels(reader);
    Spectrum s;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readAll(reader, path, s), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    MSReader byNumber;
    allLevels(byNumber);
    ASSERT_TRUE(byNumber.readFile(path.c_str(), s, 6));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.getScanNumber(), 6);
    EXPECT_EQ(s.size(), 6);
    EXPECT_EQ(byNumber.lastReadState(), ReadState::ok);
  }
}

// What a file announces bounds what a read holds: a peak text far longer than
// its peaks can need is refused before it is held, and nesting beyond any scan
// format ends indexing there.
TEST(XmlFormat, OverlongPeakTextsAndDeepNestingAreRefused) {
  const struct {
    const char* base;
    const char* find;
  } texts[] = {{"six-noindex.mzXML", "QskAAELIAAA="}, {"six.mzXML", "QskAAELIAAA="}, {"six.mzData", "AAAAAAAgWUA"}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.base);
    std::string text = readText(kXmlData + t.base);
    size_t at = text.find(t.find);
    ASSERT_NE(at, std::string::npos);
    text.insert(at, std::string(200000, 'A'));
    std::string path = writeTemp(std::string("long.") + (formatOf(t.base) == mzData ? "mzData" : "mzXML"), text);
    MSReader reader;
    allLevels(reader);
    Spectrum s;
    testing::internal::CaptureStderr();
    std::vector<int> scans = readAll(reader, path, s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scans, (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_NE(err.find("scan 1 of " + path + ": a peak array's text is longer than the "), std::string::npos) << err;
  }
  std::string deep = readText(kXmlData + "six-noindex.mzXML");
  std::string open, close;
  for (int i = 0; i < 3000; ++i) open += "<a>";
  for (int i = 0; i < 3000; ++i) close += "</a>";
  deep.insert(deep.find("<scan num=\"4\""), open + close);
  std::string path = writeTemp("deep.mzXML", deep);
  MSReader reader;
  allLevels(reader);
  Spectrum s;
  testing::internal::CaptureStderr();
  std::vector<int> scans = readAll(reader, path, s);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(scans, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_NE(err.find("elements nest deeper than 1000 at byte"), std::string::npos) << err;
}
