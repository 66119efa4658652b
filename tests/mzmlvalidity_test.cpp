// The mzML files Velomar writes, judged by the tools of other projects: the
// published schemas (xmllint), OpenMS's semantic validation (FileInfo -v), and
// msconvert, OpenMS FileConverter and pymzml reading them back to the same scans,
// charge states and peaks. Each check skips when its tool is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestFiles.h"

namespace {

const std::string kData = PELORIN_TEST_DATA;
const std::string kCases = kData + "/../cli";
const std::string kFormats = std::string(PELORIN_REAL_DATA) + "/../../formats";
const std::string kCompare = "/usr/bin/python3 " + kData + "/../mzml/compare_scans.py";

bool haveTool(const std::string& command) {
  return std::system(("command -v " + command + " > /dev/null 2>&1").c_str()) == 0;
}

bool havePymzml() { return std::system("/usr/bin/python3 -c 'import pymzml' > /dev/null 2>&1") == 0; }

// The files of the checks: written by velomar-convert from fixtures of each
// input kind, and by a Pelorin run as its Pos and Neg files.
struct Written {
  std::string path;
  std::string ms2;  // the same scans as ms2, when the check compares with it
};

const std::vector<Written>& writtenFiles() {
  static std::vector<Written> files = [] {
    std::vector<Written> out;
    const auto convert = [&](const std::string& args, const std::string& name) {
      const std::string path = tempPath(name);
      const std::string command = std::string(VELOMAR_CONVERT_BINARY) + " " + args + " " + path + " 2> /dev/null";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      out.push_back({path, ""});
    };
    convert(kData + "/xml/six.mzXML", "six.mzML");
    // Profile spectra beside centroids: the first scan says it is a profile.
    std::string profile = readText(kData + "/xml/six-noindex.mzXML");
    profile.replace(profile.find("<scan num=\"1\""), 13, "<scan num=\"1\" centroided=\"0\"");
    convert(writeTemp("profile.mzXML", profile), "profile.mzML");
    convert("--mzml-zlib " + kData + "/xml/six.mzData", "six-data.mzML");
    convert(kData + "/text/two_scans.ms2", "two.mzML");
    convert(kData + "/../../examples/example.cms2", "example.mzML");
    // A run whose Pos file holds scans with several charge states.
    const std::string dir = kCases + "/mzxml_input/";
    const std::string pos = tempPath("pos.mzML"), neg = tempPath("neg.mzML");
    const std::string posMs2 = tempPath("pos.ms2"), negMs2 = tempPath("neg.ms2");
    EXPECT_EQ(runPelorin({dir + "peps.dv", dir + "run.mzXML", pos, neg}).status, 0);
    EXPECT_EQ(runPelorin({dir + "peps.dv", dir + "run.mzXML", posMs2, negMs2}).status, 0);
    out.push_back({pos, posMs2});
    out.push_back({neg, negMs2});
    // A cut of a real run, with its featureXML: seconds, CID, isolation widths.
    const std::string cut = kCases + "/features_featurexml/";
    const std::string realPos = tempPath("bsa.pos.mzML"), realPosMs2 = tempPath("bsa.pos.ms2");
    const std::string realNeg = tempPath("bsa.neg.mzML"), realNegMs2 = tempPath("bsa.neg.ms2");
    EXPECT_EQ(runPelorin({"--mzml-zlib", cut + "BSA1.cut.featureXML", cut + "BSA1.cut.mzXML", realPos, realNeg}).status, 0);
    EXPECT_EQ(runPelorin({cut + "BSA1.cut.featureXML", cut + "BSA1.cut.mzXML", realPosMs2, realNegMs2}).status, 0);
    out.push_back({realPos, realPosMs2});
    out.push_back({realNeg, realNegMs2});
    return out;
  }();
  return files;
}

}  // namespace

TEST(MzmlValidity, FilesValidateAgainstTheSchemas) {
  if (!haveTool("xmllint") || readText(kFormats + "/mzML_idx_1_10.xsd").empty())
    GTEST_SKIP() << "no xmllint or no schemas in " << kFormats;
  for (const Written& w : writtenFiles()) {
    const std::string command =
        "xmllint --noout --schema " + kFormats + "/mzML_idx_1_10.xsd " + quoted(w.path) + " 2>&1";
    const Result r = runShellCommand(command);
    EXPECT_EQ(r.status, 0) << w.path << "\n" << r.out;
  }
}

TEST(MzmlValidity, OpenMsFindsTheFilesSemanticallyValid) {
  if (!haveTool("FileInfo")) GTEST_SKIP() << "no OpenMS FileInfo";
  for (const Written& w : writtenFiles()) {
    const Result r = runShellCommand("FileInfo -v -in " + quoted(w.path) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Success - the file is semantically valid!"), std::string::npos) << w.path << "\n" << r.out;
  }
}

// A Pos file in mzML holds per scan exactly the charge states of its ms2 form.
TEST(MzmlValidity, RunOutputsHoldWhatTheirMs2FormsHold) {
  if (!havePymzml()) GTEST_SKIP() << "no pymzml for /usr/bin/python3";
  for (const Written& w : writtenFiles()) {
    if (w.ms2.empty()) continue;
    const Result r = runShellCommand(kCompare + " " + quoted(w.ms2) + " " + quoted(w.path) + " 2>&1");
    EXPECT_EQ(r.status, 0) << w.path << "\n" << r.out;
  }
}

// What another reader writes back of our file holds the same scans.
TEST(MzmlValidity, OtherReadersReadTheSameScans) {
  if (!havePymzml()) GTEST_SKIP() << "no pymzml for /usr/bin/python3";
  const struct {
    const char* tool;
    const char* command;  // %1 the input, %2 the output
    const char* compare;  // options of compare_scans.py
  } readers[] = {
      {"msconvert", "msconvert %1 --mzML --64 -o \"$(dirname %2)\" --outfile \"$(basename %2)\"", ""},
      // OpenMS keeps one selected ion per precursor.
      {"FileConverter", "FileConverter -in %1 -out %2", "--one-ion "},
  };
  for (const auto& reader : readers) {
    if (!haveTool(reader.tool)) {
      std::printf("skipped: no %s\n", reader.tool);
      continue;
    }
    for (const Written& w : writtenFiles()) {
      SCOPED_TRACE(std::string(reader.tool) + " " + w.path);
      const std::string back = w.path + "." + reader.tool + ".mzML";
      std::string command = reader.command;
      command.replace(command.find("%1"), 2, quoted(w.path));
      for (size_t at; (at = command.find("%2")) != std::string::npos;) command.replace(at, 2, quoted(back));
      const Result made = runShellCommand(command + " 2>&1");
      ASSERT_EQ(made.status, 0) << made.out;
      const Result same = runShellCommand(kCompare + " " + reader.compare + quoted(w.path) + " " + quoted(back) + " 2>&1");
      EXPECT_EQ(same.status, 0) << same.out;
      std::remove(back.c_str());
    }
  }
}
