/*
 * Reads featureXML documents, stored or built from strings, and checks the realPep records and the
 * messages they give. Two parsers can feed a FeatureXmlHandler: a plain scanner, which returns
 * false for forms it does not take, and expat for the full language. readXml goes through
 * readFeatureXml as a caller would, while takenByPlainScanner and the block test call the parsers
 * directly to compare them. The line breaks in the building helpers count, since messages name the
 * line of a feature.
 */
#include "features/FeatureXmlReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/FeatureXmlHandler.h"
#include "match/Matcher.h"
#include "TestFiles.h"

namespace {

const std::string kFeatures = std::string(PELORIN_TEST_DATA) + "/features/";
// Cut from what OpenMS FeatureFinderCentroided found in the MS1 scans of BSA1.
const std::string kOpenMsFile = std::string(PELORIN_TEST_DATA) + "/../cli/features_featurexml/BSA1.cut.featureXML";

std::vector<realPep> readXml(const std::string& path, double timeScale, std::string& out) {
  testing::internal::CaptureStdout();
  std::vector<realPep> features = readFeatureXml(path.c_str(), timeScale);
  out = testing::internal::GetCapturedStdout();
  return features;
}

// A document around the given features.
std::string document(const std::string& features) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<featureMap version=\"1.9\">\n<featureList count=\"3\">\n" +
         features + "</featureList>\n</featureMap>\n";
}

std::string feature(const std::string& id, const std::string& body) {
  return "<feature id=\"" + id + "\">\n" + body + "</feature>\n";
}

const char* const kGoodBody =
    "<position dim=\"0\">660</position>\n<position dim=\"1\">501.00727649</position>\n"
    "<intensity>1.5e4</intensity>\n<charge>2</charge>\n"
    "<convexhull nr=\"0\"><pt x=\"600\" y=\"501.007\"/><pt x=\"720\" y=\"501.008\"/></convexhull>\n";

TEST(FeatureXmlReader, OpenMsFeaturesKeepTheirValues) {
  std::string out;
  std::vector<realPep> f = readXml(kOpenMsFile, 1.0, out);
  EXPECT_EQ(out, "");
  ASSERT_EQ(f.size(), 10u);
  // f_10753275108637175415: apex 2300.956 s, m/z 674.7309, charge 1, hulls from 2290.19 to 2310.28 s.
  EXPECT_EQ(f[0].charge, 1);
  // At charge 1 the mass is simply the m/z less one proton.
  EXPECT_NEAR(f[0].monoMass, 674.730864951588842 - kProtonMass, 1e-9);
  EXPECT_DOUBLE_EQ(f[0].basePeak, 674.730864951588842);
  EXPECT_FLOAT_EQ(f[0].bestRTime, 2300.956325829779871f);
  EXPECT_FLOAT_EQ(f[0].firstRTime, 2290.19189453125f);
  EXPECT_FLOAT_EQ(f[0].lastRTime, 2310.283203125f);
  EXPECT_FLOAT_EQ(f[0].bestIntensity, 2.348939e05f);
  EXPECT_FLOAT_EQ(f[0].summedIntensity, 2.348939e05f);
}

TEST(FeatureXmlReader, HullFormsTraceIntensitiesAndSubordinates) {
  std::string out;
  // Seconds to minutes.
  std::vector<realPep> f = readXml(kFeatures + "run.featureXML", 1.0 / 60, out);
  EXPECT_EQ(out, "");
  ASSERT_EQ(f.size(), 4u);  // the subordinate feature of f_2 is not one of them
  // pt hulls; the second mass trace is the most intense, so the base peak is its m/z.
  EXPECT_NEAR(f[0].monoMass, 1000.0, 1e-9);
  EXPECT_NEAR(f[0].basePeak, 501.5, 1e-9);
  EXPECT_FLOAT_EQ(f[0].firstRTime, 10.0f);
  EXPECT_FLOAT_EQ(f[0].bestRTime, 11.0f);
  EXPECT_FLOAT_EQ(f[0].lastRTime, 12.0f);
  // hullpoint/hposition hulls.
  EXPECT_EQ(f[1].charge, 3);
  EXPECT_NEAR(f[1].basePeak, 701.3418, 1e-9);
  EXPECT_FLOAT_EQ(f[1].firstRTime, 20.0f);
  EXPECT_FLOAT_EQ(f[1].lastRTime, 22.0f);
  // Without trace intensities the base peak is the monoisotopic m/z.
  EXPECT_DOUBLE_EQ(f[3].basePeak, 501.00727649);

  // Without hulls the feature spans its apex alone; a trace list that does not
  // give one value per hull is passed over.
  const std::string bare = feature("f_bare",
                                   "<position dim=\"0\">660</position><position dim=\"1\">501.00727649</position>"
                                   "<intensity>10</intensity><charge>2</charge>"
                                   "<UserParam type=\"doubleList\" name=\"masstrace_intensity\" value=\"[1.0, 2.0]\"/>");
  f = readXml(writeTemp("bare.featureXML", document(bare)), 1.0, out);
  EXPECT_EQ(out, "");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_FLOAT_EQ(f[0].firstRTime, 660.0f);
  EXPECT_FLOAT_EQ(f[0].lastRTime, 660.0f);
  EXPECT_DOUBLE_EQ(f[0].basePeak, 501.00727649);
}

// Each faulty feature stands between two good ones, which must both come back. Only one problem is
// named per feature: the body with the m/z "abc" has no charge either, but the message is about
// the position.
TEST(FeatureXmlReader, UnusableFeaturesAreNamedAndSkipped) {
  const std::string position = "<position dim=\"0\">660</position>\n<position dim=\"1\">501.00727649</position>\n";
  const std::string hull = "<convexhull nr=\"0\"><pt x=\"600\" y=\"501.007\"/></convexhull>\n";
  // Values that parse but do not fit a record are reported differently from faulty text: charge
  // 101 appears without quotes, and 1e39, beyond the largest float of about 3.4e38, is not shown.
  struct Case {
    std::string body;
    const char* message;  // after "<file>: feature f_bad (line 12): "
  } cases[] = {
      {position + "<intensity>10</intensity>\n", "charge: missing"},
      {position + "<intensity>10</intensity>\n<charge>0</charge>\n", "charge: 0 or below (\"0\")"},
      {position + "<intensity>10</intensity>\n<charge>2.5</charge>\n", "charge: not a whole number (\"2.5\")"},
      {"<position dim=\"0\">660</position>\n<position dim=\"1\">abc</position>\n<intensity>10</intensity>\n",
       "position dim=\"1\": not a number (\"abc\")"},
      {"<position dim=\"1\">501</position>\n<intensity>10</intensity>\n<charge>2</charge>\n",
       "position dim=\"0\": missing"},
      {position + "<intensity>nan</intensity>\n<charge>2</charge>\n", "intensity: NaN (\"nan\")"},
      {position + "<intensity>10</intensity>\n<charge>2</charge>\n<convexhull><pt y=\"501\"/></convexhull>\n",
       "convexhull pt x: missing"},
      {position + "<intensity>10</intensity>\n<charge>2</charge>\n<convexhull><hullpoint><hposition "
                  "dim=\"0\">600</hposition><hposition dim=\"1\">-</hposition></hullpoint></convexhull>\n",
       "convexhull hullpoint hposition dim=\"1\": not a number (\"-\")"},
      {position + "<intensity>10</intensity>\n<charge>101</charge>\n", "charge: above 100 (101)"},
      {position + "<intensity>1e39</intensity>\n<charge>2</charge>\n", "intensity: beyond single precision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string path =
        writeTemp("bad.featureXML", document(feature("f_1", kGoodBody + hull) + feature("f_bad", c.body) +
                                             feature("f_3", kGoodBody)));
    std::string out;
    std::vector<realPep> f = readXml(path, 1.0, out);
    EXPECT_EQ(f.size(), 2u);
    EXPECT_EQ(out, path + ": feature f_bad (line 12): " + c.message + "; feature skipped.\n");
  }
}

TEST(FeatureXmlReader, DamagedOrEmptyDocuments) {
  std::string out;
  // Cut off inside the second feature: the first one is kept.
  std::string text = document(feature("f_1", kGoodBody) + feature("f_2", kGoodBody));
  // Twenty characters from the start of the name f_2 end inside its first position tag, right
  // after "dim=". The feature is never closed, so it must not be delivered.
  std::string path = writeTemp("cut.featureXML", text.substr(0, text.find("f_2") + 20));
  std::vector<realPep> f = readXml(path, 1.0, out);
  EXPECT_EQ(f.size(), 1u);
  EXPECT_EQ(out.find(path + ": not well-formed XML at line "), 0u) << out;
  EXPECT_NE(out.find("; reading stops here.\n"), std::string::npos) << out;

  path = writeTemp("empty.featureXML", document(""));
  EXPECT_TRUE(readXml(path, 1.0, out).empty());
  EXPECT_EQ(out, "No usable feature in " + path + ".\n");
}

// Gives the plain scanner's own answer, without the turn to expat that readFeatureXml makes for
// other forms. A file that cannot be opened counts as not taken.
bool takenByPlainScanner(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<realPep> features;
  FeatureXmlHandler handler(path.c_str(), 1.0, features);
  const bool taken = f != nullptr && readFeatureXmlPlain(f, handler);
  if (f != nullptr) std::fclose(f);
  return taken;
}

// Replaces every occurrence of from, which must not be empty, or the search would never end. The
// text is taken by value, so the caller's string stays as it was.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text. Some replacements contain what they replace, as
  // CR LF contains LF, and searching again from the same place would find it without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What feature finders write goes through the fast plain scanner; every other
// form of XML reaches the full parser and gives the same features.
TEST(FeatureXmlReader, PlainAndOtherXmlFormsGiveTheSameFeatures) {
  EXPECT_TRUE(takenByPlainScanner(kOpenMsFile));
  const std::string plain = document(feature("f_1", kGoodBody) + feature("f_2", kGoodBody));
  std::string out;
  const std::vector<realPep> expected = readXml(writeTemp("plain.featureXML", plain), 1.0, out);
  // An empty expectation would let the loops below pass without comparing a value.
  ASSERT_EQ(expected.size(), 2u);
  // What expat refuses is left to it, to say so.
  EXPECT_FALSE(takenByPlainScanner(writeTemp("cdata-end.featureXML", replaced(plain, "<featureList", "]]>\n<featureList"))));
  EXPECT_FALSE(takenByPlainScanner(writeTemp("two-roots.featureXML", plain + "<featureMap/>\n")));
  // The flag says whether the plain scanner takes the form, which can depend on the place: a
  // character reference in element text is turned down, but one in an attribute value is read.
  // There, number 48 is the digit 0, so the value still comes out as 600.
  struct Case {
    const char* name;
    std::string text;
    bool plain;
  } cases[] = {
      {"plain", plain, true},
      {"single quotes, attributes over lines", replaced(replaced(plain, "<pt x=\"600\"", "<pt\n x='600'"), "\"", "'"),
       true},
      {"comment", replaced(plain, "<featureList", "<!-- found by a finder -->\n<featureList"), false},
      {"CR LF line ends", replaced(plain, "\n", "\r\n"), false},
      {"character reference", replaced(plain, "<charge>2<", "<charge>&#50;<"), false},
      {"CDATA section", replaced(plain, "<intensity>1.5e4<", "<intensity><![CDATA[1.5e4]]><"), false},
      {"DOCTYPE", replaced(plain, "?>\n", "?>\n<!DOCTYPE featureMap>\n"), false},
      {"byte-order mark", "\xEF\xBB\xBF" + plain, false},
      {"UTF-8 id", replaced(plain, "\"f_1\"", "\"f_\xC3\xA9\""), false},
      {"character reference in a value", replaced(plain, "<pt x=\"600\"", "<pt x=\"6&#48;0\""), true},
      {"tab in a value", replaced(plain, "<pt x=\"600\"", "<pt x=\"\t600\""), true},
      {"bracket in text", replaced(plain, "<featureList", "]\n<featureList"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeTemp("form.featureXML", c.text);
    EXPECT_EQ(takenByPlainScanner(path), c.plain);
    const std::vector<realPep> f = readXml(path, 1.0, out);
    EXPECT_EQ(out, "");
    ASSERT_EQ(f.size(), expected.size());
    for (size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(f[i].charge, expected[i].charge);
      EXPECT_DOUBLE_EQ(f[i].monoMass, expected[i].monoMass);
      EXPECT_FLOAT_EQ(f[i].firstRTime, expected[i].firstRTime);
      EXPECT_FLOAT_EQ(f[i].lastRTime, expected[i].lastRTime);
      EXPECT_FLOAT_EQ(f[i].bestIntensity, expected[i].bestIntensity);
    }
  }
}

// The plain reading reads in blocks of a megabyte: tokens cut by a block's end,
// a text and a value longer than a block, and the lines of features found
// after many blocks come out as expat gives them.
TEST(FeatureXmlReader, PlainReadingInBlocksMatchesExpat) {
  std::string features;
  for (int i = 0; i < 12000; ++i) {
    const std::string id = "f_" + std::to_string(i);
    // Every 997th feature gets charge 0 and is refused: numbers 0 to 11964, and as 11964 = 12 x
    // 997 that makes 13. They are spread over the document, before and after the long pieces.
    features += i % 997 == 0 ? feature(id, replaced(kGoodBody, "<charge>2", "<charge>0")) : feature(id, kGoodBody);
    // 1500000 characters are more than a block holds, so a block's end must fall inside this text,
    // and inside the long value below. The two line breaks shift the line of every later feature.
    if (i == 3000) features += std::string(1500000, ' ') + "\n\n";
    if (i == 6000)
      features += "<UserParam type=\"string\" name=\"long\" value=\"" + std::string(1500000, 'v') + "\"/>\n";
  }
  const std::string path = writeTemp("blocks.featureXML", document(features));
  std::vector<realPep> plain, full;
  FeatureXmlHandler plainHandler(path.c_str(), 1.0, plain), fullHandler(path.c_str(), 1.0, full);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(readFeatureXmlPlain(f, plainHandler));
  // The plain reading has moved the file position, and expat has to start from the first byte
  // again.
  std::rewind(f);
  readFeatureXmlWithExpat(f, fullHandler);
  std::fclose(f);
  ASSERT_EQ(plain.size(), full.size());
  EXPECT_EQ(plain.size(), 12000u - 13u);
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i].monoMass, full[i].monoMass);
  ASSERT_EQ(plainHandler.problems.heldMessages().size(), 13u);
  // Messages carry the line of each refused feature, so this also compares how the two parsers
  // count lines.
  EXPECT_EQ(plainHandler.problems.heldMessages(), fullHandler.problems.heldMessages());
}

}  // namespace
