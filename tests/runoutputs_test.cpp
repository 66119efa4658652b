// The outputs of --report and --assignments: names that would destroy another
// file are refused, and a file is written whole or not at all.
#include "record/RunOutputs.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/RunFileChecks.h"
#include "run/MatchRun.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

TEST(RunOutputs, NamesThatWouldDestroyAnotherFileAreRefused) {
  struct Case {
    const char* report;
    const char* table;
    const char* message;  // empty when accepted
  } cases[] = {
      {"run.html", "run.tsv", ""},
      {"", "", ""},
      {"data.mzXML", "", "Output file (report) data.mzXML is the same file as the data file. Choose a different name."},
      {"peps.dv", "", "Output file (report) peps.dv is the same file as the DV file. Choose a different name."},
      {"", "pos.ms2", "Output file (assignments) pos.ms2 is the same file as the Pos file. Choose a different name."},
      {"", "./neg.mgf", "Output file (assignments) ./neg.mgf is the same file as the Neg file. Choose a different name."},
      {"", "peps.dv", "Output file (assignments) peps.dv is the same file as the DV file. Choose a different name."},
      {"same.out", "same.out",
       "Output file (report) same.out is the same file as the assignments file. Choose a different name."},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.reportFile = c.report;
    options.assignmentsFile = c.table;
    std::string message;
    const ExitStatus status = checkSideOutputNames(options, "data.mzXML", "pos.ms2", "neg.mgf", "peps.dv", message);
    EXPECT_EQ(message, c.message) << c.report << " " << c.table;
    EXPECT_EQ(status, *c.message ? kExitOutputRefused : kExitRan);
  }
}

// A folder of its own per test, so that a temporary file left behind shows.
class RunOutputsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelorin-outputs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    writeText(path("peps.dv"), "S\t1\t11.0\tx\nP\t1000.0\t2\t50\t501.5\t500.5-503.0\t0.0\t_\t0.9\n");
    writeText(path("run.ms2"), "S\t1\t1\t501.5000\nI\tRTime\t11.0000\nZ\t2\t1002.0\n250.0 10\n");
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  int entries() const {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }
  Result run(const std::string& table) {
    return runPelorin({"--assignments", table, path("peps.dv"), path("run.ms2"), path("pos.ms2"), path("neg.ms2")});
  }
  std::string dir;
};

TEST_F(RunOutputsFiles, AnOutputThatCannotBeWrittenLeavesNothingBehind) {
  const Result r = run(path("missing/table.tsv"));
  EXPECT_EQ(r.status, kExitOutputFailed);
  EXPECT_NE(r.out.find("doubles total.\nStopped: the assignments file " + path("missing/table.tsv") +
                       " could not be written.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(entries(), 4);  // the inputs, the Pos and the Neg file

  // A folder in the table's place stays a folder, with nothing added to it.
  ASSERT_EQ(mkdir(path("folder.tsv").c_str(), 0755), 0);
  EXPECT_EQ(run(path("folder.tsv")).status, kExitOutputFailed);
  EXPECT_EQ(entries(), 5);
}

TEST_F(RunOutputsFiles, AnOlderFileIsReplacedWhole) {
  writeText(path("table.tsv"), std::string(100000, 'x'));
  ASSERT_EQ(chmod(path("table.tsv").c_str(), 0600), 0);
  const Result r = run(path("table.tsv"));
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string table = readText(path("table.tsv"));
  EXPECT_EQ(table.rfind("run\tscan\t", 0), 0u);
  EXPECT_EQ(table.find('x'), std::string::npos);
  EXPECT_EQ(entries(), 5);
  // A new file, so the mode any new file gets (not mkstemp's private one).
  struct stat st;
  ASSERT_EQ(stat(path("table.tsv").c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A link, a pipe or a device in an output's place is written through, never
// replaced by a plain file: the link stays a link to the file that gets the
// table, and the pipe's reader gets the page.
TEST_F(RunOutputsFiles, NamesThatAreNotRegularFilesAreWrittenThrough) {
  writeText(path("real.tsv"), "older table\n");
  ASSERT_EQ(symlink("real.tsv", path("link.tsv").c_str()), 0);
  const Result linked = run(path("link.tsv"));
  EXPECT_EQ(linked.status, 0) << linked.out;
  struct stat st;
  ASSERT_EQ(lstat(path("link.tsv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readText(path("real.tsv")).rfind("run\tscan\t", 0), 0u);

  ASSERT_EQ(mkfifo(path("page.fifo").c_str(), 0644), 0);
  const Result piped = runShellCommand("cat " + quoted(path("page.fifo")) + " > " + quoted(path("got.html")) + " & " +
                                       pelorinCommand({"--report", path("page.fifo"), path("peps.dv"),
                                                       path("run.ms2"), path("pos.ms2"), path("neg.ms2")}) +
                                       " >/dev/null 2>&1; status=$?; wait; exit $status");
  EXPECT_EQ(piped.status, 0);
  ASSERT_EQ(lstat(path("page.fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  const std::string page = readText(path("got.html"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("</html>\n"), std::string::npos);
  // Nothing else appeared beside them: no temporary file was left.
  EXPECT_EQ(entries(), 8);  // inputs, Pos, Neg, real.tsv, link.tsv, page.fifo, got.html
}

}  // namespace
