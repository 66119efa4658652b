// --compression: its values, and runs whose cms2 outputs hold the values of the
// standard ones in other bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MSReader.h"
#include "ReadOptions.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

// An empty problem marks the rows that are accepted. Refused rows expect an empty value, and the
// FAST row fixes that case matters.
TEST(CompressionOption, Values) {
  struct Case {
    std::vector<const char*> args;
    std::string value;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{"--compression", "fast"}, "fast", ""},
      {{"--compression=standard"}, "standard", ""},
      {{"--compression", "best"}, "", "Option --compression needs fast or standard"},
      {{"--compression="}, "", "Option --compression needs fast or standard"},
      {{"--compression", "FAST"}, "", "Option --compression needs fast or standard"},
  };
  expectOptionValues(cases, &RunOptions::compression);
}

// Every field of every scan of a file, as the library reads it.
std::string contentOf(const std::string& path) {
  MSReader r;
  std::vector<MSSpectrumType> levels{MS1, MS2, MS3};
  // Lets scans of all three levels through, so the comparison does not hang on the reader's
  // default filter.
  r.setFilter(levels);
  Spectrum s;
  std::string seen;
  char line[160];
  for (r.readFile(path.c_str(), cms2, s); s.getScanNumber() > 0; r.readFile(nullptr, cms2, s)) {
    // %a keeps every bit of the values, so equal text means equal numbers. Charge states enter by
    // their count alone.
    std::snprintf(line, sizeof line, "S %d %a %a %d\n", s.getScanNumber(), s.getMZ(), static_cast<double>(s.getRTime()),
                  s.sizeZ());
    seen += line;
    for (int i = 0; i < s.size(); i++) {
      std::snprintf(line, sizeof line, "%a %a\n", s.at(i).mz, static_cast<double>(s.at(i).intensity));
      seen += line;
    }
  }
  return seen;
}

// Scans with peak lists long enough for the fast deflater to take them.
std::string longScans() {
  std::string text = "H\tCreationDate\ttest\n";
  for (int i = 1; i <= 40; i++) {
    // Even scans get precursor 501.509 and odd ones 700.0; the test below counts on scan 2
    // reaching the pos output.
    text += "S\t" + std::to_string(i) + "\t" + std::to_string(i) + (i % 2 == 0 ? "\t501.509\n" : "\t700.0\n");
    text += "I\tRTime\t11.0\nZ\t2\t1002.01\n";
    // The remainders scatter the values without a random source, so each run gets the same text.
    // Scan 1 starts with peaks 101.0 31.5 and 138.1 2950.5, and its m/z wraps round at p = 49 to
    // 114.9.
    for (int p = 0; p < 300; p++)
      text += std::to_string(100 + (p * 37 + i) % 1800) + "." + std::to_string(p % 10) + " " +
              std::to_string((p * 7919 + i * 31) % 5000) + ".5\n";
  }
  return text;
}

TEST(CompressionOption, FastRunsWriteTheSameScansInOtherBytes) {
  const std::string dv = std::string(PELORIN_TEST_DATA) + "/../cli/basic/peps.dv";
  const std::string data = writeTemp("long.ms2", longScans());
  // Each run writes outputs under its own name, so the standard files stay in place for the
  // comparisons that follow.
  auto run = [&](const std::vector<std::string>& flags, const std::string& name) {
    std::vector<std::string> args = flags;
    for (const std::string& a : {dv, data, tempPath(name + ".pos.cms2"), tempPath(name + ".neg.cms2")})
      args.push_back(a);
    const Result r = runPelorinWithStderr(args);
    EXPECT_EQ(r.status, 0) << r.out;
    return r;
  };
  const Result standard = run({"--threads", "1"}, "standard");
  const std::string expectedPos = contentOf(tempPath("standard.pos.cms2"));
  const std::string expectedNeg = contentOf(tempPath("standard.neg.cms2"));
  // Keeps the comparisons from passing merely because the outputs hold no scans.
  ASSERT_NE(expectedPos.find("S 2 "), std::string::npos);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    const std::string name = std::string("fast") + threads;
    const Result fast = run({"--compression", "fast", "--threads", threads}, name);
    EXPECT_EQ(fast.out, standard.out);
    EXPECT_EQ(contentOf(tempPath(name + ".pos.cms2")), expectedPos);
    EXPECT_EQ(contentOf(tempPath(name + ".neg.cms2")), expectedNeg);
    // If the option had no effect, the checks above would still pass; only differing bytes show
    // that it was applied.
    EXPECT_NE(readText(tempPath(name + ".pos.cms2")), readText(tempPath("standard.pos.cms2")));
  }
  // Named standard, the bytes are those of no option.
  run({"--compression", "standard", "--threads", "4"}, "named");
  // The named run used four threads and the first run one, so this also holds the bytes to be the
  // same whatever the thread count of the two.
  EXPECT_EQ(readText(tempPath("named.pos.cms2")), readText(tempPath("standard.pos.cms2")));
}

}  // namespace
