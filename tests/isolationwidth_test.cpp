// The isolation window width an mzXML file gives each MS/MS precursor
// (windowWideness), as the scan carries it to the matcher.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "MSReader.h"
#include "TestFiles.h"

namespace {

std::string scanWith(int number, const std::string& precursorAttributes) {
  return "  <scan num=\"" + std::to_string(number) +
         "\" msLevel=\"2\" peaksCount=\"1\" retentionTime=\"PT60S\">\n"
         "    <precursorMz precursorCharge=\"2\"" + precursorAttributes + ">500.0</precursorMz>\n"
         "    <peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">QskAAELIAAA=</peaks>\n"
         "  </scan>\n";
}

std::vector<double> widthsOf(const std::string& path) {
  MSReader reader;
  reader.setFilter(MS2);
  Spectrum s;
  std::vector<double> widths;
  for (bool more = reader.readFile(path.c_str(), mzXML, s); more; more = reader.readFile(nullptr, s)) {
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

TEST(IsolationWidth, RealFilesGiveTheFirstPrecursorsWidth) {
  const std::string real = std::string(PELORIN_REAL_DATA) + "/";
  struct stat info;
  if (stat(real.c_str(), &info) != 0) GTEST_SKIP() << "no real data";
  // Three precursors of widths 10, 20 and 30: the first one's counts.
  EXPECT_EQ(widthsOf(real + "MzXMLFile_1.mzXML"), std::vector<double>{10.0});
  const std::vector<double> bsa = widthsOf(real + "BSA1.msconvert.idx32.mzXML");
  ASSERT_EQ(bsa.size(), 1120u);
  for (double w : bsa) ASSERT_EQ(w, 2.0);
}

}  // namespace
