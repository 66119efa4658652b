// Golden runs of the program. Each folder of tests/cli holds one case:
//   args        the arguments, one per line
//   stdout      the expected standard output after the three banner lines
//   stderr      the expected standard error (empty when absent)
//   status      the expected exit status as the shell sees it (0 when absent)
//   expected/   the files the run must leave, byte for byte, by name
//   absent      names, one per line, that the run must not leave
// Every other file is an input, copied into a fresh working folder first; an
// input not named in expected/ must be left byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kCases = fs::path(PELORIN_TEST_DATA).parent_path() / "cli";

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  if (fs::is_directory(kCases))
    for (const auto& entry : fs::directory_iterator(kCases))
      if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class GoldenRun : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenRun, MatchesExpectedOutput) {
  const fs::path source = kCases / GetParam();
  char pattern[] = "/tmp/pelorin-cli-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  const std::vector<std::string> special = {"args", "stdout", "stderr", "status", "expected", "absent"};
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (std::find(special.begin(), special.end(), name) == special.end())
      fs::copy(entry.path(), work / name, fs::copy_options::recursive);
  }

  std::string command = "cd " + quoted(work.string()) + " && " + quoted(PELORIN_BINARY);
  for (const std::string& arg : lines(source / "args")) command += " " + quoted(arg);
  command += " > " + quoted((work / ".stdout").string()) + " 2> " + quoted((work / ".stderr").string());
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  const int expectedStatus = fs::exists(source / "status") ? std::stoi(readAll(source / "status")) : 0;
  EXPECT_EQ(WEXITSTATUS(raw), expectedStatus);

  // The banner's first line is fixed; its other two lines are not ours to pin.
  std::string out = readAll(work / ".stdout");
  const std::string first = "Pelorin, v1.26, Dec 31, 2009\n";
  ASSERT_EQ(out.compare(0, first.size(), first), 0) << out;
  size_t bodyStart = 0;
  for (int i = 0; i < 3 && bodyStart != std::string::npos; i++) bodyStart = out.find('\n', bodyStart) + 1;
  EXPECT_EQ(out.substr(bodyStart), readAll(source / "stdout"));
  const std::string expectedErr = fs::exists(source / "stderr") ? readAll(source / "stderr") : "";
  EXPECT_EQ(readAll(work / ".stderr"), expectedErr);

  if (fs::is_directory(source / "expected")) {
    for (const auto& entry : fs::directory_iterator(source / "expected")) {
      const fs::path made = work / entry.path().filename();
      SCOPED_TRACE(made.string());
      ASSERT_TRUE(fs::exists(made));
      EXPECT_EQ(readAll(made), readAll(entry.path()));
    }
  }
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || std::find(special.begin(), special.end(), name) != special.end() ||
        fs::exists(source / "expected" / name))
      continue;
    SCOPED_TRACE("input " + name);
    ASSERT_TRUE(fs::is_regular_file(work / name));
    EXPECT_EQ(readAll(work / name), readAll(entry.path()));
  }
  if (fs::exists(source / "absent")) {
    for (const std::string& name : lines(source / "absent")) EXPECT_FALSE(fs::exists(work / name)) << name;
  }

  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Cli, GoldenRun, ::testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenRun);

}  // namespace
