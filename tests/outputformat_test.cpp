/*
 * Pins down how an output file's name decides its format and which formats a run may write. Tables
 * of names go through getFileFormat, then pairs of names go through checkOutputFormats, which
 * fills an OutputFormats and a message. The last test takes the same decision through
 * requireOutputFormats, where the refusal goes to standard output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli/OutputFormat.h"

TEST(OutputFormat, FormatFromName) {
  struct Case {
    std::string name;
    MSFileFormat format;
  };
  // The text after the last dot decides, with trailing dots and newlines skipped: "out.mgf." is
  // mgf, while "out.ms2.tmp" is unknown. A name without a dot counts whole, so "ms2" passes. Case
  // is not free: "MS2" and "ms2" match but "Ms2" does not, and mzXML matches as "mzXML" or
  // "MZXML", not "mzxml".
  const Case cases[] = {
      {"Matches.ms2", ms2},     {"Matches.MS2", ms2},      {"Matches.Ms2", unknownFormat},
      {"a.b.cms2", cms2},       {"out.ms2.tmp", unknownFormat}, {"out.mgf.", mgf},
      {"ms2", ms2},             {"Matches", unknownFormat}, {"run.d/out", unknownFormat},
      {"x.bms1", bms1},         {"x.BMS2", bms2},          {"x.cms1", cms1},
      {"x.ms1", ms1},           {"x.zs", zs},              {"x.UZS", uzs},
      {"x.MGF", mgf},           {"x.mzXML", mzXML},        {"x.mzxml", unknownFormat},
      {"x.MZXML", mzXML},       {"x.raw", raw},            {"x.mzData", unknownFormat},
      {"x.psm", unknownFormat}, {"", unknownFormat},       {"...", unknownFormat},
      {".\n.", unknownFormat},  {"out.ms2\n", ms2},        {"out..ms2", ms2},
      {std::string(300, 'a') + ".d/x.cms2", cms2}, {std::string(400, '.') + "mgf", mgf},
      {"x.mzML", mzML},         {"x.MZML", mzML},          {"x.mzml", unknownFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getFileFormat(c.name.c_str()), c.format) << '"' << c.name << '"';
  }
}

TEST(OutputFormat, CheckAcceptsOnlyTheWrittenMsMsFormats) {
  struct Case {
    const char* pos;
    const char* neg;
    bool accepted;
    const char* message;
  };
  const char* posMessage = "Output file format (pos set) not acceptable. Choose a different format.";
  const char* negMessage = "Output file format (neg set) not acceptable. Choose a different format.";
  // A known format can still be refused, as raw is here. When both names are bad, as in "p.zs"
  // with "n.mzXML", only the pos message is given.
  const Case cases[] = {
      {"p.ms2", "n.mgf", true, ""},          {"p.bms2", "n.cms2", true, ""},
      {"p.Ms2", "n.ms2", false, posMessage}, {"p.ms2", "x.bms1", false, negMessage},
      {"p.zs", "n.mzXML", false, posMessage}, {"p.ms2", "n.raw", false, negMessage},
      {"p.ms1", "n.uzs", false, posMessage}, {"p.ms2", "n.cms1", false, negMessage},
      {"p.mzML", "n.MZML", true, ""},        {"p.mzML", "n.mzml", false, negMessage},
  };
  for (const Case& c : cases) {
    OutputFormats formats{};
    std::string message;
    EXPECT_EQ(checkOutputFormats(c.pos, c.neg, formats, message), c.accepted) << c.pos << " " << c.neg;
    EXPECT_EQ(message, c.message);
  }
  // The loop compares only result and message; two different formats here would expose swapped
  // fields.
  OutputFormats formats{};
  std::string message;
  checkOutputFormats("p.ms2", "n.mgf", formats, message);
  EXPECT_EQ(formats.pos, ms2);
  EXPECT_EQ(formats.neg, mgf);
}

// The check prints the refusal; the run then ends with kExitOutputRefused.
TEST(OutputFormat, RefusedNameIsSaidOnStandardOutput) {
  OutputFormats formats{};
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(requireOutputFormats("p.ms2", "x.bms1", formats));
  // Fetching the text also ends the capture, so the call below runs uncaptured. The newline is not
  // part of the message checkOutputFormats gives.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Output file format (neg set) not acceptable. Choose a different format.\n");
  EXPECT_TRUE(requireOutputFormats("p.cms2", "n.MGF", formats));
  EXPECT_EQ(formats.neg, mgf);
}
