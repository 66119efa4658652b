/*
 * Turns the command line into settings and an outcome, and prints the version, banner and help
 * texts. Short flags go straight into the matcher globals and the store's setters, while long
 * options pass through a table of handlers into a RunOptions. The walk starts at the first
 * argument and stops before the last four, which are taken as file names. Its result is a
 * FlagOutcome; nothing here ends the program, so acting on the outcome is left to the caller.
 * setMatcherDefaults has to run before the flags are read, or it would undo -e, -p and -t.
 */
#include "cli/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "match/Matcher.h"

namespace {

void printLine(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

// One line on standard error when a flag's value is a number only in part, or
// not at all: the run goes on with what strtod or strtol made of it.
void warnPartValue(const char* flag, const char* text, const char* end, const std::string& used) {
  // An empty value leaves end at the start and on the terminator at once, so the second test is
  // what makes it warn. A number too large for its type is still read to its end and gives no
  // warning.
  if (*end == '\0' && end != text) return;
  if (end == text)
    std::fprintf(stderr, "Warning: %s %s: not a number; the value used is %s.\n", flag, text, used.c_str());
  else
    std::fprintf(stderr, "Warning: %s %s: only \"%.*s\" is read as a number; the value used is %s.\n", flag, text,
                 static_cast<int>(end - text), text, used.c_str());
  std::fflush(stderr);
}

double readReal(const char* flag, const char* text) {
  char* end = nullptr;
  const double value = strtod(text, &end);
  // The shortest text that reads back to the same double needs at most 24 characters, so 32 are
  // enough. to_chars writes no terminator, which is why the string is built up to r.ptr.
  char shortest[32];
  const std::to_chars_result r = std::to_chars(shortest, shortest + sizeof shortest, value);
  warnPartValue(flag, text, end, std::string(shortest, r.ptr));
  return value;
}

int readInteger(const char* flag, const char* text) {
  char* end = nullptr;
  // strtol's long narrowed to 32 bits, wrapping as the int conversion does.
  const int value = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long>(strtol(text, &end, 10))));
  // Narrowing alone does not warn: where long has 64 bits, 4294967297 becomes 1 and counts as read
  // in full.
  warnPartValue(flag, text, end, std::to_string(value));
  return value;
}

// A name that MGF titles and table rows can carry: printable, without blanks.
bool isRunName(const char* text) {
  if (*text == '\0') return false;
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
  // refused as blanks; with it, UTF-8 names pass.
  for (const char* c = text; *c != '\0'; c++)
    if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7f) return false;
  return true;
}

// Must agree with the switch in readFlags: a letter missing here is refused before the switch, and
// one without a case there would be skipped together with the argument after it.
const char* const kFlagLetters = "cegmnprst";

// What is wrong with the argument at position i, where a flag is due.
std::string invalidFlagProblem(int argc, const char* const* argv, int i) {
  const char* arg = argv[i];
  // A flag among the names shifts everything, so it is blamed first, even if the walk stopped
  // elsewhere. With "a.dv b.ms2 c.ms2 d.ms2 -p 5" the last four are c.ms2, d.ms2, -p and 5; the
  // walk stops at a.dv, but the message names -p. A lone "-" is let through as a name.
  for (int k = argc - 4; k < argc; k++) {
    if (argv[k][0] == '-' && argv[k][1] != '\0')
      return std::string("Error: ") + argv[k] + " stands among the last four arguments, which are always the DV " +
             "file, the data file, the Pos file and the Neg file: give every flag before them.";
  }
  if (arg[0] != '-')
    return std::string("Error: ") + arg + " (argument " + std::to_string(i) + ") is not a flag: the flags (-c, -e, " +
           "-g, -m, -n, -p, -r, -s, -t) and long options come before the four file names.";
  return std::string("Error: ") + arg + " (argument " + std::to_string(i) + ") is not a flag: the flags are -c, -e, " +
         "-g, -m, -n, -p, -r, -s and -t (see --help for the long options).";
}

// A number above 0 and at most 1, the whole text; NaN otherwise.
double fractionOrNaN(const char* text) {
  // NaN carries the error because a handler returns nothing; readFlags looks for it after its
  // loop. A typed 0 is refused too, although 0 in the field means off. A typed "nan" fails the
  // range test, since comparisons with NaN are false.
  char* end = nullptr;
  const double value = strtod(text, &end);
  return end != text && *end == '\0' && value > 0 && value <= 1 ? value : std::nan("");
}

// A whole number from 1 to kMostThreads, the whole text; -1 otherwise.
constexpr long kMostThreads = 1024;
int threadCountOrBad(const char* text) {
  char* end = nullptr;
  // Text beyond the range of long comes back as its largest or smallest value, so the range test
  // turns that into -1 as well.
  const long value = strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= 1 && value <= kMostThreads ? static_cast<int>(value) : -1;
}

// The long options: each either sets a switch or takes the argument after it
// (or the text after "="). The help text is what --help lists after the usage.
struct LongOption {
  const char* name;
  bool takesValue;
  // Called with a null value when takesValue is false, so a switch's handler must not read it. The
  // handlers capture nothing, which lets lambdas be stored as plain function pointers.
  void (*apply)(RunOptions& options, const char* value);
  const char* help;
  const char* valueName = "FILE";  // what --help calls the value
};

// Parsing and the help listing both walk this table, so a new entry is recognised and listed, in
// table order, without further code. --help and --version have no entry; readFlags handles them by
// name.
const LongOption kLongOptions[] = {
    {"hires", false,
     [](RunOptions& o, const char*) {
       o.hires = true;
       o.hiresChosen = true;
     },
     "Isotope-aware matching of high-resolution precursors. When the\n"
     "first name is the spectrum file itself, it is on by default for\n"
     "high-resolution MS1 scans."},
    {"no-hires", false,
     [](RunOptions& o, const char*) {
       o.hires = false;
       // Set by both switches, which tells an explicit --no-hires from a run given neither. The
       // later of the two on the command line decides hires.
       o.hiresChosen = true;
     },
     "The default matching, also where --hires would be chosen."},
    {"report", true, [](RunOptions& o, const char* v) { o.reportFile = v; },
     "Write a one-page HTML report of the run to FILE."},
    {"assignments", true, [](RunOptions& o, const char* v) { o.assignmentsFile = v; },
     "Write a tab-separated table to FILE: one row per MS/MS scan\n"
     "and assigned feature, to join with search results by scan."},
    {"co-isolation", true, [](RunOptions& o, const char* v) { o.coIsolation = fractionOrNaN(v); },
     "With --hires, also assign features inside the isolation window\n"
     "at least FRACTION (0 to 1) as intense as the matched one.", "FRACTION"},
    {"run-name", true, [](RunOptions& o, const char* v) { o.runName = v; },
     "Begin MGF titles with NAME instead of \"test\" and give every MGF\n"
     "block a SCANS line; the assignments table's run column.", "NAME"},
    {"mzml-zlib", false, [](RunOptions& o, const char*) { o.mzmlZlib = true; },
     "Deflate the peak arrays of Pos and Neg files written as mzML\n"
     "(plain base64 by default)."},
    {"threads", true, [](RunOptions& o, const char* v) { o.threads = threadCountOrBad(v); },
     "Run on N threads (default: the CPUs this process may use; 1 is\n"
     "a single thread): reading, matching and writing overlap, and output\n"
     "batches are encoded in parallel. The output is the same for any N.", "N"},
    {"compression", true, [](RunOptions& o, const char* v) { o.compression = *v != '\0' ? v : "(empty)"; },
     "fast: deflate cms1/cms2 peaks several times faster into zlib\n"
     "streams of about the same size (every reader reads the same\n"
     "values; the bytes differ). standard (the default): the bytes\n"
     "of zlib's compress.", "HOW"},
};

const LongOption* findLongOption(const std::string& name) {
  // The name must match in full; abbreviations are not found. The result points into the static
  // table, so the caller has nothing to free.
  for (const LongOption& option : kLongOptions)
    if (name == option.name) return &option;
  return nullptr;
}

}  // namespace

void printVersion() {
  printLine("pelorin 1.26");
}

void printBanner() {
  printLine("Pelorin, v1.26, Dec 31, 2009");
  printLine("Matches persistent peptide features to the precursors of MS/MS scans.");
  printLine("Spectrum files are read and written with the Velomar library.");
}

void usage() {
  static const char* const kUsage =
      "Usage: pelorin [flags] <DV file> <Data file> <Pos file> <Neg file>\n"
      "\n"
      "  DV files are Dorvane generated results files.\n"
      "  Dorvane is available from its authors' download page.\n"
      "\n"
      "  Data files contain the MS/MS data to be used.\n"
      "  Acceptable formats:\n"
      "    Thermo RAW (Windows only), .mzXML\n"
      "    .ms2, .bms2, .cms2 (Extracted with Extrova)\n"
      "  Extrova is available from its authors' download page.\n"
      "\n"
      "  Pos and Neg files are output files for matches and non-matches, respectively.\n"
      "  Acceptable formats (specify with file extension):\n"
      "    .ms2, .bms2, .cms2, .mgf\n"
      "\n"
      "Example: pelorin -p 5 Peptides.dv RawData.RAW Matches.ms2 NoMatch.ms2\n"
      "\n"
      "Flags:\n"
      "  -c <num>  Ignore peptides that persist for this length in time.\n"
      "            These peptides are considered contaminants.\n"
      "            The unit of time is whatever unit is used in your data file.\n"
      "            Default value: 2\n"
      "\n"
      "  -e        Use exact match to precursor ion. Rather than use wide\n"
      "            precursor boundaries, this flag forces Pelorin to match\n"
      "            precursors to the base isotope peak identified in Dorvane.\n"
      "            The tolerance is set with the -p flag.\n"
      "\n"
      "  -g <num>  Gap size tolerance when checking for peptides across consecutive\n"
      "            scans.\n"
      "            Default value: 1\n"
      "\n"
      "  -m <num>  Only consider peptides below this maximum mass in daltons.\n"
      "            Default value: 8000\n"
      "\n"
      "  -n <num>  Only consider peptides above this minimum mass in daltons.\n"
      "            Default value: 600\n"
      "\n"
      "  -p <num>  Sets the tolerance (+/- ppm) for exact match searches.\n"
      "            Default value: 10\n"
      "\n"
      "  -r <num>  Sets the tolerance (+/- ppm) for finding persistent peptides.\n"
      "            Default value: 5\n"
      "\n"
      "  -s <num>  Number of consecutive scans over which a peptide must be\n"
      "            observed to be considered real. Gaps in persistence are allowed\n"
      "            when setting the -g flag.\n"
      "            Default value: 3\n"
      "\n"
      "  -t <num>  Sets the tolerance (+/- minutes) around the retention\n"
      "            time over which a peptide can be matched to the MS/MS\n"
      "            spectrum.\n"
      "            Default value: 0.5\n"
      "\n"
      "\n"
      "Please read the README.txt file for more information on Pelorin.\n";
  // fputs takes the text as it stands, so a percent sign added to it would not be read as a
  // format.
  fputs(kUsage, stdout);
  fflush(stdout);
}

void printLongOptions() {
  std::string text = "\nLong options (anywhere before the four file names):\n";
  const auto addOption = [&text](const std::string& head, const char* help) {
    // Help starts at column 22: two blanks, then the head padded to 20. "--help" has 6 characters
    // and gets 14 blanks; "--co-isolation FRACTION" has 23 and gets just one, so its first line
    // starts further right.
    text += "  " + head + std::string(head.size() < 20 ? 20 - head.size() : 1, ' ');
    // Each newline inside a help text is followed by 22 blanks, which keeps continuation lines in
    // the help column.
    for (const char* c = help; *c != '\0'; c++) text += *c == '\n' ? "\n" + std::string(22, ' ') : std::string(1, *c);
    text += '\n';
  };
  addOption("--help", "Print this text.");
  addOption("--version", "Print the version.");
  for (const LongOption& option : kLongOptions)
    addOption(std::string("--") + option.name + (option.takesValue ? std::string(" ") + option.valueName : ""), option.help);
  text += "  A value may also follow an equals sign: --report=run.html\n";
  text += "\n-t and -c are minutes for every data file: for mzXML, mzData and mzML data, whose\n"
          "times are seconds, both are multiplied by 60.\n"
          "The DV file may also be a spectrum file with MS1 scans, such as the data file itself:\n"
          "its isotope distributions are then found in this run, as pelorin-features finds them.\n";
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

void setMatcherDefaults() {
  ppmTolerance = 10.0;
  rtTolerance = 0.5;
  bMatchPrecursorOnly = false;
}

FlagOutcome readFlags(int argc, const char* const* argv, cPersistPep& store) {
  // Long options are still parsed and checked through this overload, but their values and the
  // problem text are dropped with these locals.
  RunOptions options;
  std::string problem;
  return readFlags(argc, argv, store, options, problem);
}

FlagOutcome readFlags(int argc, const char* const* argv, cPersistPep& store, RunOptions& options,
                      std::string& problem) {
  // Too few arguments for a run: they are only compared with --version and --help, the first match
  // winning, so the store and the matcher settings stay untouched.
  if (argc <= 4) {
    for (int i = 1; i < argc; i++) {
      if (std::strcmp(argv[i], "--version") == 0) return FlagOutcome::Version;
      if (std::strcmp(argv[i], "--help") == 0) return FlagOutcome::Help;
    }
    if (argc <= 1) return FlagOutcome::Usage;
    problem = "Error: " + std::to_string(argc - 1) + (argc == 2 ? " argument" : " arguments") +
              " given; a run needs four file names (the DV file, the data file, the Pos file and the Neg file), " +
              "after any flags.";
    return FlagOutcome::TooFewNames;
  }
  // With exactly four arguments there is no room for a flag: all four are names.
  if (argc == 5) return FlagOutcome::Run;
  // Also the index where the walk must stop. For "pelorin -p 5 a b c d", argc is 7 and firstName
  // is 3, so i goes from 1 to 3 and the loop ends.
  const int firstName = argc - 4;
  int i = 1;
  while (i < firstName) {
    const char* flag = argv[i];
    if (flag[0] != '-') {
      problem = invalidFlagProblem(argc, argv, i);
      return FlagOutcome::InvalidFlag;
    }
    if (flag[1] == '-') {
      std::string name = flag + 2;
      const char* value = nullptr;
      const size_t equals = name.find('=');
      if (equals != std::string::npos) {
        // The value points into argv itself, so shortening name does not affect it. For
        // "--report=run.html" the equals sign is at 6 in name, and flag + 9 is "run.html".
        value = flag + 2 + equals + 1;
        name.resize(equals);
      }
      // Answered as soon as it is met, so later arguments go unchecked, while flags already read
      // have reached the store and the matcher settings. The same holds when a later argument is
      // refused.
      if (name == "help") return FlagOutcome::Help;
      if (name == "version") return FlagOutcome::Version;
      const LongOption* option = findLongOption(name);
      // A long option never takes one of the four names as its value: a report
      // written over the DV file would destroy it.
      if (option == nullptr) {
        problem = std::string("Unknown option ") + flag;
        return FlagOutcome::UnknownOption;
      }
      if (option->takesValue && value == nullptr && i + 1 >= firstName) {
        problem = std::string("Option --") + name + " needs a value before the four file names";
        return FlagOutcome::UnknownOption;
      }
      if (!option->takesValue && value != nullptr) {
        problem = std::string("Option --") + name + " takes no value";
        return FlagOutcome::UnknownOption;
      }
      if (option->takesValue && value == nullptr) {
        value = argv[i + 1];
        // Steps over the separate value; the shared step below then passes the option itself.
        i += 1;
      }
      // Checked before the handler runs, because the tests after the loop do not look at the run
      // name.
      if (name == "run-name" && !isRunName(value)) {
        problem = "Option --run-name needs a name without blanks or control characters";
        return FlagOutcome::UnknownOption;
      }
      option->apply(options, value);
      i += 1;
      continue;
    }
    // The value is the next argument whatever it holds, a file name included:
    // the names are always the last four.
    const char* value = argv[i + 1];
    // strchr also finds the terminating zero of kFlagLetters, so a lone "-" would pass as a known
    // letter without the first test.
    if (flag[1] == '\0' || std::strchr(kFlagLetters, flag[1]) == nullptr) {
      problem = invalidFlagProblem(argc, argv, i);
      return FlagOutcome::InvalidFlag;
    }
    const char letter[3] = {'-', flag[1], '\0'};
    // Digits attached to the letter are not its value: "-p5 20" warns and sets the tolerance to
    // 20.
    if (flag[2] != '\0') {
      std::fprintf(stderr, "Warning: %s is read as %s: only the letter after the dash counts.\n", flag, letter);
      std::fflush(stderr);
    }
    switch (flag[1]) {
      case 'c': store.setCONTAM(readReal(letter, value)); break;
      case 'e':
        // -e has no value, so it steps by one and continues the outer loop, skipping the step of
        // two below.
        bMatchPrecursorOnly = true;
        i += 1;
        continue;
      case 'g': store.setGAP(readInteger(letter, value)); break;
      case 'm': store.setMAXMASS(readReal(letter, value)); break;
      case 'n': store.setMINMASS(readReal(letter, value)); break;
      case 'p': ppmTolerance = readReal(letter, value); break;
      case 'r': store.setPPM(readReal(letter, value)); break;
      // "-s 3" stores 4. The sum is made unsigned because adding 1 to 2147483647 as an int would
      // be undefined.
      case 's':
        // One more than the number given, wrapping like 32-bit addition.
        store.setPERSIST(static_cast<int>(static_cast<uint32_t>(readInteger(letter, value)) + 1u));
        break;
      case 't': rtTolerance = readReal(letter, value); break;
      default: break;
    }
    // Passes the flag and its value. If the value was the first file name, i ends one past
    // firstName and the loop still stops.
    i += 2;
  }
  // These tests see the final values, so a bad value followed by a good one for the same option is
  // accepted.
  if (std::isnan(options.coIsolation)) {
    problem = "Option --co-isolation needs a fraction above 0 and at most 1";
    return FlagOutcome::UnknownOption;
  }
  if (options.threads < 0) {
    problem = "Option --threads needs a whole number from 1 to " + std::to_string(kMostThreads);
    return FlagOutcome::UnknownOption;
  }
  // Empty means the option was not given; its handler stores "(empty)" for "--compression=" so
  // that an empty value is refused here.
  if (!options.compression.empty() && options.compression != "fast" && options.compression != "standard") {
    problem = "Option --compression needs fast or standard";
    return FlagOutcome::UnknownOption;
  }
  // Tested after the loop so that --hires may come before or after --co-isolation; a later
  // --no-hires makes the pair fail.
  if (options.coIsolation > 0 && !options.hires) {
    problem = "Option --co-isolation works with --hires only";
    return FlagOutcome::UnknownOption;
  }
  return FlagOutcome::Run;
}
