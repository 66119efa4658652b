// The isolation window width an mzXML file gives each MS/MS precursor
// (windowWideness), as the scan carries it to the matcher.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "MSReader.h"
#include "MzmlFixture.h"
#include "TestFiles.h"

namespace {

std::string scanWith(int number, const std::string& precursorAttributes) {
  return "  <scan num=\"" + std::to_string(number) +
         "\" msLevel=\"2\" peaksCount=\"1\" retentionTime=\"PT60S\">\n"
         "    <precursorMz precursorCharge=\"2\"" + precursorAttributes + ">500.0</precursorMz>\n"
         "    <peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">QskAAELIAAA=</peaks>\n"
         "  </scan>\n";
}

std::vector<double> widthsOf(const std::string& path, MSFileFormat format = mzXML) {
  MSReader reader;
  reader.setFilter(MS2);
  Spectrum s;
  std::vector<double> widths;
  for (bool more = reader.readFile(path.c_str(), format, s); more; more = reader.readFile(nullptr, s)) {
    Spectrum copy;
    copy = s;  // the match run hands copies on
    widths.push_back(copy.getIsolationWidth());
  }
  return widths;
}

// A scan without a width (or with one that is no positive number) must not keep
// the width of the scan read before it.
TEST(IsolationWidth, EachScanHasItsOwnWidthOrNone) {
  const std::string path = writeTemp("widths.mzXML",
      "<?xml version=\"1.0\"?>\n<mzXML>\n <msRun scanCount=\"6\">\n" + scanWith(1, " windowWideness=\"2.0\"") +
      scanWith(2, "") + scanWith(3, " windowWideness=\"junk\"") + scanWith(4, " windowWideness=\"-1\"") +
      scanWith(5, " windowWideness=\"1.6\"") + scanWith(6, " windowWideness=\"inf\"") + " </msRun>\n</mzXML>\n");
  EXPECT_EQ(widthsOf(path), (std::vector<double>{2.0, 0.0, 0.0, 0.0, 1.6, 0.0}));
}

std::string offsets(const char* lower, const char* upper) {
  std::string terms = "<cvParam cvRef=\"MS\" accession=\"MS:1000827\" name=\"target\" value=\"500\"/>";
  if (lower) terms += std::string("<cvParam cvRef=\"MS\" accession=\"MS:1000828\" name=\"lower\" value=\"") + lower + "\"/>";
  if (upper) terms += std::string("<cvParam cvRef=\"MS\" accession=\"MS:1000829\" name=\"upper\" value=\"") + upper + "\"/>";
  return terms;
}

// mzML gives the window as offsets below and above its target: the width is
// their sum, known only when both are given. A bad offset loses the width, never
// the scan.
TEST(IsolationWidth, MzmlWidthIsTheSumOfBothOffsets) {
  const struct {
    const char* lower;
    const char* upper;
    double width;
  } cases[] = {
      {"1", "1", 2.0}, {"0.7", "1.2", 1.9}, {"1", nullptr, 0.0}, {nullptr, nullptr, 0.0},
      {"x", "1", 0.0}, {"-1", "1", 0.0},
  };
  std::vector<FixtureSpectrum> spectra;
  std::vector<double> expected;
  for (const auto& c : cases) {
    FixtureSpectrum s;
    s.id = "scan=" + std::to_string(spectra.size() + 1);
    s.level = 2;
    s.mz = {100.0};
    s.intensity = {10.0};
    s.isolationWindow = offsets(c.lower, c.upper);
    spectra.push_back(s);
    expected.push_back(c.width);
  }
  EXPECT_EQ(widthsOf(writeTemp("widths.mzML", makeMzml(spectra)), mzML), expected);
}

TEST(IsolationWidth, RealFilesGiveTheFirstPrecursorsWidth) {
  const std::string real = std::string(PELORIN_REAL_DATA) + "/";
  struct stat info;
  if (stat(real.c_str(), &info) != 0) GTEST_SKIP() << "no real data";
  // Three precursors of widths 10, 20 and 30: the first one's counts.
  EXPECT_EQ(widthsOf(real + "MzXMLFile_1.mzXML"), std::vector<double>{10.0});
  const std::vector<double> bsa = widthsOf(real + "BSA1.msconvert.idx32.mzXML");
  ASSERT_EQ(bsa.size(), 1120u);
  for (double w : bsa) ASSERT_EQ(w, 2.0);
  const std::vector<double> bsaMzml = widthsOf(real + "BSA1.mzML", mzML);
  ASSERT_EQ(bsaMzml.size(), 1120u);
  for (double w : bsaMzml) ASSERT_EQ(w, 2.0);  // offsets 1 and 1
}

}  // namespace
