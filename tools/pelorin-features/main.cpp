// pelorin-features: a DV file from the MS1 scans of a data file.
#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <string>
#include <system_error>

#include "FeatureOptions.h"
#include "FeatureRun.h"
#include <velomar/MSReader.h>

namespace {

constexpr int kExitFailed = 1;    // the data file cannot be read or the DV file written
constexpr int kExitUsage = 2;     // the command line is wrong
constexpr int kExitOutOfMemory = 4;

// Returns the process exit status. Every check of the data file comes before the output is opened,
// so a refused input leaves an existing DV file as it was. Exceptions pass through to main.
int run(int argc, char* argv[]) {
  FeatureOptions options;
  std::string problem;
  switch (readFeatureOptions(argc, argv, options, problem)) {
    case OptionOutcome::Help:
      std::fputs(featureUsage(), stdout);
      return 0;
    case OptionOutcome::Version:
      std::puts("pelorin-features 1.26");
      return 0;
    case OptionOutcome::Invalid:
      std::fprintf(stderr, "pelorin-features: %s\n\n%s", problem.c_str(), featureUsage());
      return kExitUsage;
    case OptionOutcome::Run:
      break;
  }

  // Points into the string held by options, so options.dataFile must stay unchanged while data is
  // in use.
  const char* data = options.dataFile.c_str();
  struct stat info;
  // A failed stat is not reported here: a missing path skips both type tests and ends at the fopen
  // probe below. Folders are tested first because they would also fail the regular-file test.
  if (stat(data, &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "pelorin-features: data file %s is a folder\n", data);
    return kExitFailed;
  }
  // The readers seek; a pipe would block the opening or lose what is read to learn its format.
  if (stat(data, &info) == 0 && !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "pelorin-features: data file %s is not a regular file\n", data);
    return kExitFailed;
  }
  if (FILE* probe = std::fopen(data, "rb")) {
    std::fclose(probe);
  } else {
    std::fprintf(stderr, "pelorin-features: cannot open data file %s\n", data);
    return kExitFailed;
  }
  {
    // The inner block destroys this reader before the output is opened and the search starts.
    MSReader reader;
    if (reader.checkFileFormat(data) == unknownFormat) {
      std::fprintf(stderr, "pelorin-features: %s is not a data file of a readable format\n", data);
      return kExitFailed;
    }
  }
  // Mode "wb" empties an existing file at once.
  FILE* out = std::fopen(options.outFile.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "pelorin-features: cannot write %s\n", options.outFile.c_str());
    return kExitFailed;
  }
  FeatureRunCounts counts;
  bool written = runFeatureSearch(options, out, counts);
  // fclose stands first so that && cannot skip it after a failed search. It also flushes buffered
  // output, so a full disk may show only here.
  written = std::fclose(out) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "pelorin-features: writing %s failed; the DV file is incomplete\n",
                 options.outFile.c_str());
    return kExitFailed;
  }
  // Finding no MS1 scans counts as success: the notice goes to stderr, but the status is 0.
  if (counts.ms1Scans == 0) {
    std::fprintf(stderr, "pelorin-features: %s holds no MS1 scans; %s is empty\n", data,
                 options.outFile.c_str());
    return 0;
  }
  std::printf("%ld MS1 scans (%ld profile), %ld isotope distributions written to %s\n",
              counts.ms1Scans, counts.profileScans, counts.distributions, options.outFile.c_str());
  return 0;
}

}  // namespace

// Maps exceptions escaping run to exit statuses: bad_alloc gives 4, system_error gives 1.
int main(int argc, char* argv[]) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "pelorin-features: out of memory; the DV file is incomplete\n");
    return kExitOutOfMemory;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "pelorin-features: cannot start a worker thread: %s\n", e.what());
    return kExitFailed;
  }
}
