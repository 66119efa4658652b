/*
 * Reads the command line in one pass from left to right: options first, each setting followed by
 * its value as a separate argument, then exactly two file names. Small parsers check each value,
 * and the first problem ends the pass with a message for the user. Values are stored as they are
 * read, so options is complete and checked only when the outcome is Run; settings not given keep
 * what the caller had put there.
 */
#include "FeatureOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The whole text must be one finite number: an empty string, trailing text as in 10ppm, overflow,
// inf and nan are all refused. value is overwritten even on failure.
bool readReal(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool readCount(const char* text, int& value) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  // The upper bound also keeps the cast to int lossless; value stays untouched on failure.
  if (end == text || *end != '\0' || errno != 0 || n < 1 || n > 1000) return false;
  value = static_cast<int>(n);
  return true;
}

// "LOW-HIGH" or a single charge.
bool readCharges(const char* text, FinderSettings& finder) {
  // The first dash splits the text, so 2-5 gives 2 and 5, while -5 leaves the low part empty and
  // is refused.
  const char* dash = std::strchr(text, '-');
  if (!dash) {
    int z = 0;
    if (!readCount(text, z)) return false;
    finder.minCharge = finder.maxCharge = z;
    return true;
  }
  const std::string low(text, dash);
  int a = 0, b = 0;
  if (!readCount(low.c_str(), a) || !readCount(dash + 1, b) || b < a || b > 100) return false;
  finder.minCharge = a;
  finder.maxCharge = b;
  return true;
}

bool readPeakMode(const char* text, PeakMode& mode) {
  if (std::strcmp(text, "auto") == 0) mode = PeakMode::Auto;
  else if (std::strcmp(text, "centroid") == 0) mode = PeakMode::Centroid;
  else if (std::strcmp(text, "profile") == 0) mode = PeakMode::Profile;
  else return false;
  return true;
}

}  // namespace

OptionOutcome readFeatureOptions(int argc, const char* const argv[], FeatureOptions& options,
                                 std::string& problem) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone dash counts as a file name. Names that begin with a dash can be given after --.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--help" || arg == "-h") return OptionOutcome::Help;
    if (arg == "--version") return OptionOutcome::Version;
    // Checking the name before looking for a value reports an unknown last option as unknown, and
    // leaves --peaks as the only case for the final else below.
    if (arg != "--charges" && arg != "--ppm" && arg != "--min-correlation" &&
        arg != "--threads" && arg != "--peaks") {
      problem = "Unknown option " + arg;
      return OptionOutcome::Invalid;
    }
    if (i + 1 >= argc) {
      problem = "Option " + arg + " needs a value";
      return OptionOutcome::Invalid;
    }
    const char* value = argv[++i];
    bool ok = false;
    double real = 0;
    if (arg == "--charges") {
      ok = readCharges(value, options.finder);
    } else if (arg == "--ppm") {
      ok = readReal(value, real) && real > 0 && real <= 1e5;
      options.finder.ppm = real;
    } else if (arg == "--min-correlation") {
      ok = readReal(value, real) && real >= 0 && real <= 1;
      options.finder.minCorrelation = real;
    } else if (arg == "--threads") {
      ok = readCount(value, options.threads);
    } else {
      ok = readPeakMode(value, options.peaks);
    }
    if (!ok) {
      problem = "Bad value for " + arg + ": " + value;
      return OptionOutcome::Invalid;
    }
  }
  // i now stands at the first file name. Options placed after it count as file names too: A B
  // --ppm 5 leaves four arguments and is refused.
  if (argc - i != 2) {
    problem = argc - i < 2 ? "Two file names are needed: DATA OUT.dv" : "Too many file names";
    return OptionOutcome::Invalid;
  }
  options.dataFile = argv[i];
  options.outFile = argv[i + 1];
  return OptionOutcome::Run;
}

const char* featureUsage() {
  return "Usage: pelorin-features [options] DATA OUT.dv\n"
         "Finds the isotope distributions of the MS1 scans of DATA (mzXML, mzData, ms1,\n"
         "bms1, cms1, or any format the spectrum library reads) and writes them as a DV\n"
         "file for pelorin.\n"
         "Options:\n"
         "  --charges LOW-HIGH     charge states to look for (default 1-6)\n"
         "  --ppm X                m/z tolerance of each isotope peak in ppm (default 10;\n"
         "                         wider for low-resolution MS1)\n"
         "  --min-correlation X    smallest correlation with the model kept, 0 to 1\n"
         "                         (default 0.85)\n"
         "  --threads N            scans worked on in parallel (default: the CPUs it may use)\n"
         "  --peaks MODE           auto, centroid or profile (default auto: a scan whose\n"
         "                         points come in small regular steps is profile)\n"
         "  --help, --version\n";
}
