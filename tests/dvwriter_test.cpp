// DV lines as Pelorin's own reader reads them.
#include <gtest/gtest.h>

#include <string>

#include "DvWriter.h"
#include "features/PersistPep.h"
#include "TestFiles.h"

namespace {

// Derives the m/z values from mass and charge. For 1234.56789 and charge 2, the first peak is at
// 618.29122, the base peak one isotope step of 0.50143 higher at 618.79266, and the top of the
// range three steps up at 619.79552.
FoundDistribution distribution(double mass, int charge, double intensity, double correlation) {
  FoundDistribution d{};
  d.monoMass = mass;
  d.charge = charge;
  d.monoMz = (mass + charge * kProtonMass) / charge;
  d.intensity = intensity;
  d.basePeakMz = d.monoMz + 1.00286864 / charge;
  d.lowMz = d.monoMz;
  d.highMz = d.monoMz + 3 * 1.00286864 / charge;
  d.bestPeakIntensity = intensity / 3;
  d.correlation = correlation;
  return d;
}

TEST(DvWriter, PelorinReadsEveryField) {
  std::string text;
  appendDvScan(text, 12, 1501.25, "run.mzXML",
               {distribution(1234.56789, 2, 12345.6, 0.9876), distribution(2000.0, 3, 3.5e12, 1.0)});
  // A scan without distributions still gets its S line and must come back as a scan with no
  // peptides.
  appendDvScan(text, 13, 1502.5, "run.mzXML", {});
  appendDvScan(text, 14, 0.004, "run.mzXML", {distribution(800.1, 1, 0.04, 0.85)});
  // The search for the letter works because neither the file name nor the line marks contain an e;
  // 3.5e12 is the value likely to bring one in.
  EXPECT_EQ(text.find('e'), std::string::npos) << text;  // plain decimals only
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
            "S\t12\t1501.2500\trun.mzXML\n"
            "P\t1234.56789\t2\t12345.6\t618.79266\t618.2912-619.7955\t4115.2\t_\t0.9876\n");

  const std::string path = writeTemp("out.dv", text);
  cPersistPep store;
  store.readDV(path.c_str());
  // ASSERT, because the lines below index the scans.
  ASSERT_EQ(store.getScans().size(), 3u);
  const sScan& first = store.getScans()[0];
  EXPECT_EQ(first.scanNumber, 12);
  EXPECT_FLOAT_EQ(first.rTime, 1501.25f);
  EXPECT_EQ(first.fileName, "run.mzXML");
  ASSERT_EQ(first.peptides.size(), 2u);
  EXPECT_DOUBLE_EQ(first.peptides[0].monoMass, 1234.56789);
  EXPECT_EQ(first.peptides[0].charge, 2);
  // Intensity is kept as a float, so it is compared with float precision.
  EXPECT_FLOAT_EQ(first.peptides[0].intensity, 12345.6f);
  EXPECT_NEAR(first.peptides[0].basePeak, 618.79266, 1e-5);
  EXPECT_EQ(std::string(first.peptides[0].modifications), "_");
  EXPECT_DOUBLE_EQ(first.peptides[0].correlation, 0.9876);
  EXPECT_FLOAT_EQ(first.peptides[1].intensity, 3.5e12f);
  EXPECT_EQ(first.peptides[1].charge, 3);
  EXPECT_TRUE(store.getScans()[1].peptides.empty());
  ASSERT_EQ(store.getScans()[2].peptides.size(), 1u);
  EXPECT_EQ(store.getScans()[2].peptides[0].charge, 1);
}

// A blank inside the name would end the field early and an empty name would leave none, hence the
// underscores. The folder part is dropped and the token is cut to 255 characters.
TEST(DvWriter, FileTokenIsOneWordOfTheName) {
  struct Case {
    std::string name, token;
  };
  const Case cases[] = {
      {"/data/runs/BSA1.mzXML", "BSA1.mzXML"},
      {"run 7\tday.ms1", "run_7_day.ms1"},
      {"plain.cms1", "plain.cms1"},
      {"folder/", "_"},
      {"", "_"},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(dvFileToken(c.name), c.token) << c.name;
}

}  // namespace
