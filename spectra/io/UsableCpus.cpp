/*
 * Works out how many CPUs the process may use. usableCpus starts from the scheduler's affinity
 * mask, or the hardware count when that cannot be read, and lowers it to the tightest cgroup quota
 * found. Among the helpers 0 means no limit or not known, and only usableCpus turns it into 1.
 */
#include "UsableCpus.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

int affinityCpus() {
  // A mask of the default size holds 1024 CPUs; larger machines need a larger one.
  for (int size = CPU_SETSIZE; size <= (1 << 16); size *= 4) {
    cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(size));
    if (set == nullptr) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(static_cast<size_t>(size));
    CPU_ZERO_S(bytes, set);
    // The call fails when the mask is smaller than the kernel's own, so the loop retries with
    // 1024, 4096, 16384 and 65536 CPUs.
    const bool ok = sched_getaffinity(0, bytes, set) == 0;
    const int count = ok ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (ok) return count;
  }
  return 0;
}

// A file that cannot be opened gives an empty string, which the callers treat as no limit.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The process's cgroup folders from its own up to the root: a limit on any of
// them holds for the process. cgroup v2 only names one hierarchy ("0::/path").
std::vector<std::string> cgroupFolders(const std::string& mount, const std::string& relative) {
  std::vector<std::string> folders;
  std::string path = relative;
  // For "/a/b" this yields the mount plus "/a/b", the mount plus "/a", then the mount itself.
  while (true) {
    folders.push_back(mount + (path == "/" ? "" : path));
    if (path.empty() || path == "/") break;
    const size_t slash = path.find_last_of('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return folders;
}

// Zero never wins on either side: lower(0, 4) is 4, lower(8, 0) is 8 and lower(8, 2) is 2.
int lower(int limit, int cpus) { return cpus > 0 && (limit == 0 || cpus < limit) ? cpus : limit; }

int cgroupCpus() {
  std::ifstream in("/proc/self/cgroup");
  int limit = 0;
  for (std::string line; std::getline(in, line);) {
    // Only the first two colons separate fields; the path after them may contain more.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string relative = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      for (const std::string& folder : cgroupFolders("/sys/fs/cgroup", relative))
        limit = lower(limit, cpusOfCpuMax(firstLine(folder + "/cpu.max")));
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        for (const std::string& folder : cgroupFolders(mount, relative)) {
          const std::string quota = firstLine(folder + "/cpu.cfs_quota_us");
          const std::string period = firstLine(folder + "/cpu.cfs_period_us");
          if (quota.empty() || period.empty()) continue;
          limit = lower(limit, cpusOfQuota(std::atoll(quota.c_str()), std::atoll(period.c_str())));
        }
      }
    }
  }
  return limit;
}

}  // namespace

int cpusOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  // Rounds up, so a quota of 150000 in a period of 100000 counts as 2 CPUs and a fraction of one
  // as 1.
  const long long cpus = (quota + period - 1) / period;
  return cpus > (1 << 20) ? (1 << 20) : static_cast<int>(cpus);
}

int cpusOfCpuMax(const std::string& text) {
  std::istringstream in(text);
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  char* end = nullptr;
  const long long value = std::strtoll(quota.c_str(), &end, 10);
  // Trailing characters after the number make the quota invalid, which counts as no limit.
  return *end == '\0' ? cpusOfQuota(value, period) : 0;
}

int usableCpus() {
  int cpus = affinityCpus();
  // hardware_concurrency may itself return 0; a cgroup limit then decides alone.
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  cpus = lower(cpus, cgroupCpus());
  return cpus > 0 ? cpus : 1;
}
