// The README's table of exit statuses says what the program's own list says:
// the same statuses, in the same order, with the same meaning.
#include "cli/ExitStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
  int status;
  std::string meaning;
};

std::vector<Row> readmeStatuses() {
  std::ifstream in(std::string(PELORIN_TEST_DATA) + "/../../README.md");
  std::vector<Row> rows;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Exit statuses";
    if (!inSection || line.rfind("| ", 0) != 0) continue;
    const size_t second = line.find(" | ", 2);
    if (second == std::string::npos) continue;
    const std::string number = line.substr(2, second - 2);
    if (number.empty() || number[0] < '0' || number[0] > '9') continue;  // the head row
    const size_t third = line.find(" |", second + 3);
    rows.push_back({std::atoi(number.c_str()), line.substr(second + 3, third - second - 3)});
  }
  return rows;
}

TEST(ExitStatus, TheReadmeTableIsTheProgramsList) {
  const std::vector<Row> rows = readmeStatuses();
  ASSERT_EQ(rows.size(), kExitStatusCount);
  for (size_t i = 0; i < kExitStatusCount; i++) {
    EXPECT_EQ(rows[i].status, static_cast<int>(kExitStatuses[i].status)) << i;
    EXPECT_EQ(rows[i].meaning, kExitStatuses[i].meaning) << i;
  }
}

}  // namespace
