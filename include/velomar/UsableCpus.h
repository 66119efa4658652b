// How many CPUs this process may run on: the default thread count for programs
// that read and write on several threads (MSReader::setThreads).
#ifndef VELOMAR_USABLECPUS_H
#define VELOMAR_USABLECPUS_H

#include <string>

// The CPUs of the process's affinity mask (what taskset or a batch system such
// as SLURM gives it), lowered to the cgroup CPU quota where one is set (a
// container or a job limited to 2.5 CPUs gets 3). At least 1; the machine's
// cores when neither can be read.
int usableCpus();

// The CPUs a cgroup quota allows: quota / period rounded up; 0 for no limit
// (a quota of 0 or below, or a period of 0 or below).
int cpusOfQuota(long long quota, long long period);

// The same from the text of a cgroup v2 "cpu.max" file ("150000 100000", or
// "max 100000" for no limit); 0 for no limit or a text that is not of that form.
int cpusOfCpuMax(const std::string& text);

#endif
