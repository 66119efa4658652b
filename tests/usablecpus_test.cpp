// The default thread count: the CPUs the process may run on, from its
// affinity mask and its cgroup quota.
#include "UsableCpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>

namespace {

TEST(UsableCpus, QuotaTexts) {
  const struct {
    const char* text;
    int cpus;  // 0: no limit
  } cases[] = {
      {"max 100000", 0},     {"200000 100000", 2},  {"150000 100000", 2}, {"250000 100000", 3},
      {"50000 100000", 1},   {"1 100000", 1},       {"100000 0", 0},      {"-1 100000", 0},
      {"", 0},               {"junk", 0},           {"12x 100000", 0},    {"400000 100000\n", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(cpusOfCpuMax(c.text), c.cpus) << '"' << c.text << '"';
  EXPECT_EQ(cpusOfQuota(-1, 100000), 0);  // cgroup v1 without a quota
  EXPECT_EQ(cpusOfQuota(300000, 100000), 3);
}

TEST(UsableCpus, FollowsTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const int all = usableCpus();
  EXPECT_GE(all, 1);
  EXPECT_LE(all, CPU_COUNT(&before));
  int first = 0;
  while (!CPU_ISSET(first, &before)) first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int limited = usableCpus();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(limited, 1);
}

}  // namespace
