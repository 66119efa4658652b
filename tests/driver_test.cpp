/*
 * Checks the command line from two sides. In process, argument lists go to readFlags, and the
 * tests look at the outcome it returns, the values left in the store and the matcher's global
 * settings. From outside, the built program is started with real arguments, and its exit status
 * and printed text are compared, partly with what usage and printLongOptions print in process. The
 * matcher settings are shared by the whole test process, so they are put back to their defaults
 * around the parsing. Tests that need input files write them to the temporary directory under
 * names beginning with the process id, and remove them at the end.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "match/Matcher.h"
#include "RunProgram.h"
#include "UnderSanitizer.h"

namespace {

// The initial values are the defaults the parser must leave alone, so an expected result only has
// to change the fields its flags touch.
struct Settings {
  // The order of the fields matters: readAll fills them by position from one brace list, and as
  // nearly all are doubles, two swapped fields would still compile.
  double contam = 30, gap = 2, maxMass = 8000, minMass = 600, persist = 3, ppm = 5;
  double ppmTolerance = 10, rtTolerance = 0.5;
  bool exact = false;
};

// Parses args as the program would, with its name put in front as argv[0], and copies the settings
// from both places they live in: the store and the matcher's globals.
FlagOutcome readAll(std::vector<const char*> args, Settings& out) {
  args.insert(args.begin(), "pelorin");
  cPersistPep store;
  // Globals changed by an earlier test would otherwise show up here as if these flags had set
  // them.
  setMatcherDefaults();
  const FlagOutcome outcome = readFlags(static_cast<int>(args.size()), args.data(), store);
  out = {store.getCONTAM(), store.getGAP(),  store.getMAXMASS(), store.getMINMASS(), store.getPERSIST(),
         store.getPPM(),    ppmTolerance,    rtTolerance,        bMatchPrecursorOnly};
  // Must come after the copy into out, since it wipes the tolerances just read.
  setMatcherDefaults();
  return outcome;
}

// All nine settings are compared in each case, so a flag that also changes a setting it does not
// own fails here too.
TEST(CommandLine, FlagsAndTheirValues) {
  struct Case {
    std::vector<const char*> flags;
    Settings expected;
  };
  // Starts from the defaults and applies one change, which keeps each case down to what its flags
  // do.
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  // The -s cases expect one more than the number given: 3 is stored as 4, and "abc", which strtol
  // reads as 0, as 1. So 2147483647 is expected to come out as -2147483648. For -g, 2.9 stops at
  // the dot and gives 2, and 4294967297, which is 2 to the 32nd plus 1, keeps its low 32 bits and
  // gives 1. When a flag is repeated the last one counts: -rxyz 1 and then -r 2 leave 2.
  const Case cases[] = {
      {{}, Settings()},
      {{"-c", "12.5"}, with([](Settings& s) { s.contam = 12.5; })},
      {{"-e"}, with([](Settings& s) { s.exact = true; })},
      {{"-g", "1"}, with([](Settings& s) { s.gap = 1; })},
      {{"-m", "5000"}, with([](Settings& s) { s.maxMass = 5000; })},
      {{"-n", "700.5"}, with([](Settings& s) { s.minMass = 700.5; })},
      {{"-p", "3"}, with([](Settings& s) { s.ppmTolerance = 3; })},
      {{"-r", "2.5"}, with([](Settings& s) { s.ppm = 2.5; })},
      {{"-s", "3"}, with([](Settings& s) { s.persist = 4; })},
      {{"-t", "1.5"}, with([](Settings& s) { s.rtTolerance = 1.5; })},
      // Only the second character counts; -p5 still takes the next argument.
      {{"-p5", "7"}, with([](Settings& s) { s.ppmTolerance = 7; })},
      {{"-rxyz", "1", "-e", "-r", "2"}, with([](Settings& s) { s.ppm = 2, s.exact = true; })},
      // Values as strtod and strtol read them; no range checks.
      {{"-p", "  1e1ppm"}, with([](Settings& s) { s.ppmTolerance = 10; })},
      {{"-t", "0x10"}, with([](Settings& s) { s.rtTolerance = 16; })},
      {{"-c", "-4"}, with([](Settings& s) { s.contam = -4; })},
      {{"-s", "abc"}, with([](Settings& s) { s.persist = 1; })},
      {{"-g", "2.9"}, with([](Settings& s) { s.gap = 2; })},
      {{"-g", "4294967297"}, with([](Settings& s) { s.gap = 1; })},
      {{"-s", "2147483647"}, with([](Settings& s) { s.persist = -2147483648.0; })},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = c.flags;
    // The last four arguments are taken as file names, so without these the flags themselves would
    // be counted as names.
    for (const char* name : {"in.dv", "data.ms2", "pos.ms2", "neg.ms2"}) args.push_back(name);
    Settings got;
    std::string text;
    for (const char* f : c.flags) text += std::string(f) + " ";
    // A case that is not accepted ends the test here, since its settings would mean nothing; the
    // comparisons below use EXPECT and report all fields that differ.
    ASSERT_EQ(readAll(args, got), FlagOutcome::Run) << text;
    const Settings& e = c.expected;
    // Exact comparison of doubles works because the values used, such as 12.5 and 700.5, have
    // exact binary forms.
    EXPECT_EQ(got.contam, e.contam) << text;
    EXPECT_EQ(got.gap, e.gap) << text;
    EXPECT_EQ(got.maxMass, e.maxMass) << text;
    EXPECT_EQ(got.minMass, e.minMass) << text;
    EXPECT_EQ(got.persist, e.persist) << text;
    EXPECT_EQ(got.ppm, e.ppm) << text;
    EXPECT_EQ(got.ppmTolerance, e.ppmTolerance) << text;
    EXPECT_EQ(got.rtTolerance, e.rtTolerance) << text;
    EXPECT_EQ(got.exact, e.exact) << text;
  }
}

// No arguments ask for the usage text and three are too few. Exactly four are not searched for
// flags at all, and from five on whatever stands before the last four is read as flags.
TEST(CommandLine, ArgumentCountsAndBadFlags) {
  Settings got;
  EXPECT_EQ(readAll({}, got), FlagOutcome::Usage);
  EXPECT_EQ(readAll({"a", "b", "c"}, got), FlagOutcome::TooFewNames);
  // Four arguments are the four names, even one that looks like a flag.
  EXPECT_EQ(readAll({"-e", "b", "c", "d"}, got), FlagOutcome::Run);
  EXPECT_FALSE(got.exact);
  EXPECT_EQ(readAll({"-x", "b", "c", "d"}, got), FlagOutcome::Run);
  // A value flag just before the names takes the DV file name as its value.
  EXPECT_EQ(readAll({"-p", "a.dv", "b", "c", "d"}, got), FlagOutcome::Run);
  // With five arguments only -p lies before the names. It takes a.dv as its value, and strtod
  // finds no number there, which gives 0.
  EXPECT_EQ(got.ppmTolerance, 0);
  EXPECT_EQ(readAll({"-p", "25.dv", "b", "c", "d"}, got), FlagOutcome::Run);
  // Here strtod reads "25." and stops at the d.
  EXPECT_EQ(got.ppmTolerance, 25);
  // Each list is copied, so the names can be appended to it. In {"-e", "e"} the first flag is good
  // and takes no value, so the second word is read as a flag of its own and refused for its
  // missing dash.
  for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
           {"-x"}, {"-P", "5"}, {"-"}, {"p", "5"}, {"-e", "e"}, {"-c", "1", "-E"}}) {
    for (const char* name : {"a", "b", "c", "d"}) bad.push_back(name);
    EXPECT_EQ(readAll(bad, got), FlagOutcome::InvalidFlag) << bad[0];
  }
}

TEST(CommandLine, LongOptions) {
  struct Case {
    std::vector<const char*> args;
    FlagOutcome outcome;
    // The exact message expected; it is empty for every outcome other than UnknownOption.
    const char* problem;
  };
  // A value may follow an equals sign or be the next argument. The case --report a b c d has just
  // one argument before the names, so the option is refused, whereas the short -p would take the
  // first name.
  const Case cases[] = {
      {{"--help"}, FlagOutcome::Help, ""},
      {{"--version"}, FlagOutcome::Version, ""},
      {{"--hires", "a", "b", "c", "d"}, FlagOutcome::Run, ""},
      {{"--report", "r.html", "-p", "3", "a", "b", "c", "d"}, FlagOutcome::Run, ""},
      {{"--assignments=t.tsv", "a", "b", "c", "d"}, FlagOutcome::Run, ""},
      {{"-e", "--help", "a", "b", "c", "d"}, FlagOutcome::Help, ""},
      // Four arguments are the four names, whatever they look like.
      {{"--bogus", "b", "c", "d"}, FlagOutcome::Run, ""},
      {{"--bogus", "a", "b", "c", "d"}, FlagOutcome::UnknownOption, "Unknown option --bogus"},
      {{"--hires=yes", "a", "b", "c", "d"}, FlagOutcome::UnknownOption, "Option --hires takes no value"},
      // A value is never taken from the four names.
      {{"--report", "a", "b", "c", "d"}, FlagOutcome::UnknownOption,
       "Option --report needs a value before the four file names"},
      {{"--run-name", "liver-1", "a", "b", "c", "d"}, FlagOutcome::Run, ""},
      {{"--run-name", "liver 1", "a", "b", "c", "d"}, FlagOutcome::UnknownOption,
       "Option --run-name needs a name without blanks or control characters"},
      {{"--run-name=", "a", "b", "c", "d"}, FlagOutcome::UnknownOption,
       "Option --run-name needs a name without blanks or control characters"},
      {{"--run-name=a\tb", "a", "b", "c", "d"}, FlagOutcome::UnknownOption,
       "Option --run-name needs a name without blanks or control characters"},
  };
  // Store, options and problem are new for each case, so a message or value from one cannot hide a
  // missing one in the next.
  for (const Case& c : cases) {
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "pelorin");
    cPersistPep store;
    RunOptions options;
    std::string problem;
    setMatcherDefaults();
    // Each case has at least one argument, so args[1] exists and names the case when it fails.
    EXPECT_EQ(readFlags(static_cast<int>(args.size()), args.data(), store, options, problem), c.outcome) << args[1];
    EXPECT_EQ(problem, c.problem) << args[1];
  }
  cPersistPep store;
  RunOptions options;
  std::string problem;
  const char* args[] = {"pelorin", "--hires", "--report", "r.html", "--assignments=t.tsv", "-p", "3",
                        "a",       "b",       "c",        "d"};
  // 11 counts the program name, six words of options and values, and the four names.
  ASSERT_EQ(readFlags(11, args, store, options, problem), FlagOutcome::Run);
  EXPECT_TRUE(options.hires);
  EXPECT_EQ(options.reportFile, "r.html");
  EXPECT_EQ(options.assignmentsFile, "t.tsv");
  EXPECT_EQ(ppmTolerance, 3);
  // The -p 3 above changed a global that later tests in this process would otherwise see.
  setMatcherDefaults();
}

const char* const kBanner = "Pelorin, v1.26, Dec 31, 2009\n";

// Takes the text from usage itself, so the tests of the program need no second copy of it.
// GoogleTest allows one capture of standard output at a time, so a caller must have ended its own
// first.
std::string usageText() {
  ::testing::internal::CaptureStdout();
  usage();
  return ::testing::internal::GetCapturedStdout();
}

TEST(Driver, UsageAndInvalidFlag) {
  const std::string text = usageText();
  // rfind from position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(text.rfind("Usage: pelorin [flags] <DV file> <Data file> <Pos file> <Neg file>\n\n", 0), 0u);
  EXPECT_NE(text.find("\n  -s <num>  Number of consecutive scans over which a peptide must be\n"), std::string::npos);
  // The distance from the last match to the end equals the length of the tail only if the text
  // ends with it.
  EXPECT_EQ(text.size() - text.rfind("0.5\n\n\nPlease read the README.txt file for more information on Pelorin.\n"),
            strlen("0.5\n\n\nPlease read the README.txt file for more information on Pelorin.\n"));
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 56);

  const Result none = runPelorin({});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out.rfind(kBanner, 0), 0u);
  // kBanner includes its line feed, so the search starts at the second line. The inner find
  // reaches the end of that line, the outer one the end of the third, and one more is the first
  // character after the banner.
  const size_t bannerEnd = none.out.find('\n', none.out.find('\n', strlen(kBanner)) + 1) + 1;
  EXPECT_EQ(none.out.substr(bannerEnd), text);

  // In the second list the DV name comes first, so with five arguments it falls in the place of a
  // flag.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"-x", "a", "b", "c", "d"}, {"dv", "-e", "a", "b", "c"}}) {
    const Result r = runPelorin(bad);
    EXPECT_EQ(r.status, kExitCommandLine);
    EXPECT_EQ(r.out.substr(bannerEnd), "Invalid flag!\n\n" + text) << bad[0];
  }
}

TEST(Driver, LongOptionsAnswer) {
  const Result version = runPelorin({"--version"});
  EXPECT_EQ(version.status, 0);
  // Compared whole: the banner must not be printed in front of the version.
  EXPECT_EQ(version.out, "pelorin 1.26\n");
  const Result unknown = runPelorin({"--nope", "a", "b", "c", "d"});
  EXPECT_EQ(unknown.status, kExitCommandLine);
  EXPECT_NE(unknown.out.find("Unknown option --nope\n\n" + usageText()), std::string::npos) << unknown.out;
}

TEST(Driver, HelpListsTheLongOptionsAfterTheUsageText) {
  ::testing::internal::CaptureStdout();
  printLongOptions();
  // The capture has to end here, because usageText below starts another.
  const std::string longOptions = ::testing::internal::GetCapturedStdout();
  // The line feed and blanks around each name make sure it starts a line of its own and is not
  // just the beginning of a longer name.
  for (const char* name : {"\n  --help ", "\n  --version ", "\n  --hires ", "\n  --report FILE ", "\n  --assignments FILE ",
                           "\n  --run-name NAME "})
    EXPECT_NE(longOptions.find(name), std::string::npos) << name;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-e", "--help", "a", "b", "c", "d"}}) {
    const Result help = runPelorin(args);
    EXPECT_EQ(help.status, 0);
    const size_t bannerEnd = help.out.find('\n', help.out.find('\n', strlen(kBanner)) + 1) + 1;
    EXPECT_EQ(help.out.substr(bannerEnd), usageText() + longOptions);
  }
}

// The same peptide stands in scans 1 to 3, and -s 2 asks for a persistence of 3, so three scans
// are just enough for one persistent PID. Its mass of 1000 lies inside the default range of 600 to
// 8000, so it is still counted on the last line.
TEST(Driver, RunPrintsTheCountLines) {
  const std::string dir = ::testing::TempDir() + std::to_string(getpid()) + "_";
  const std::string dv = dir + "pelorin_driver.dv";
  FILE* f = fopen(dv.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int s = 1; s <= 3; ++s) fprintf(f, "S\t%d\t%d.0\tx.raw\nP\t1000.0\t2\t50\t501.0\t500.5-503.0\t0.0\t_\t0.9\n", s, s);
  fclose(f);
  const std::string data = dir + "pelorin_driver_run.ms2";
  f = fopen(data.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("S\t1\t1\t501.0\nI\tRTime\t2.0\nZ\t2\t1001.0\n200.0 10\n", f);
  fclose(f);
  const Result r = runPelorin({"-s", "2", dv, data, dir + "pelorin_driver_pos.ms2", dir + "pelorin_driver_neg.ms2"});
  EXPECT_NE(r.out.find("Persistent PIDs: 1\nAfter removing contaminants: 1\nFrom range 600 to 8000: 1\n"),
            std::string::npos)
      << r.out;
  remove(dv.c_str());
  // A DV file that cannot be read stops the run before anything is read or made.
  const Result missing = runPelorinWithStderr({dir + "pelorin_driver_none.dv", data, dir + "p.ms2", dir + "n.ms2"});
  // The data file still exists at this point, so the DV file is the one input that can cause this
  // status.
  EXPECT_EQ(missing.status, kExitUnreadableInput);
  EXPECT_NE(missing.out.find("Error: the DV file " + dir + "pelorin_driver_none.dv cannot be read: No such file"),
            std::string::npos)
      << missing.out;
  EXPECT_EQ(missing.out.find("Persistent PIDs"), std::string::npos) << missing.out;
  // access fails if the file is absent, which shows that the run stopped before making its output.
  EXPECT_NE(access((dir + "p.ms2").c_str(), F_OK), 0);
  for (const char* made : {"pelorin_driver_pos.ms2", "pelorin_driver_neg.ms2", "pelorin_driver_run.ms2"})
    remove((dir + made).c_str());
}

// A large file of another kind given as the DV file turns every stray line into
// a record; with too little memory the run must end with a message, not abort.
// (Stray lines read as peptides have charge 0 and are left out; stray S lines
// still make a scan each.)
TEST(Driver, OutOfMemoryEndsWithAMessage) {
#if defined(PELORIN_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  const std::string dv = ::testing::TempDir() + std::to_string(getpid()) + "_pelorin_not_a_dv";
  FILE* f = fopen(dv.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("S\t1\t1.0\tf\n", f);
  for (int i = 0; i < 4000000; ++i) fputs("S\n", f);
  fclose(f);
  const std::string out = ::testing::TempDir() + std::to_string(getpid()) + "_pelorin_oom_";
  f = fopen((out + "run.ms2").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("S\t1\t1\t501.0\n200.0 10\n", f);
  fclose(f);
  // The limit is set in the shell that popen starts, so it binds the program and not this test.
  // 300000 KiB shared among 4 million scans is about 77 bytes each. Standard error is thrown away,
  // so the message must come on standard output.
  const std::string command = "ulimit -v 300000; " + quoted(PELORIN_BINARY) + " " + quoted(dv) + " " +
                              quoted(out + "run.ms2") + " " + quoted(out + "pos.ms2") + " " +
                              quoted(out + "neg.ms2") + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  // Reads until the program closes its end; closing the pipe earlier could kill it while it is
  // still writing and change the status.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = pclose(pipe);
  // The files go before the checks, because a failed ASSERT leaves the test at once.
  remove(dv.c_str());
  for (const char* made : {"run.ms2", "pos.ms2", "neg.ms2"}) remove((out + made).c_str());
  // An abort fails one of these two checks: either the signal is seen directly, or a shell that
  // waited for the program reports 128 + 6 = 134.
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 4) << text;
  EXPECT_NE(text.find("Out of memory"), std::string::npos) << text;
#endif
}

}  // namespace
