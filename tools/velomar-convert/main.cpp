// velomar-convert [--compression fast] [--ms-level N] [--mzml-zlib] IN OUT:
// converts one scan file into another, both chosen by their names as Pelorin
// chooses them, through the public interface of the Velomar library only. What can be read and written
// is the library's format table.
#include <sys/stat.h>
#include <velomar/FormatNames.h>
#include <velomar/FormatTable.h>
#include <velomar/MSReader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kExitFailed = 1;  // the input cannot be read or the output not written
constexpr int kExitUsage = 2;   // the command line is refused; nothing is read or written
// Kept scans held in memory before they are appended to the output, so memory use does not grow
// with the length of the input.
constexpr int kBatchSize = 500;

// Scan files of a level: the charge-state files (zs, uzs) hold none.
bool isReadable(MSFileFormat f) { return canRead(f) && formatRow(f).lowestLevel > 0; }
bool isWritable(MSFileFormat f) { return canWrite(f) && formatRow(f).lowestLevel > 0; }

// The formats the program reads or writes, from the library's table: "a, b or c".
std::string formatNames(bool (*wanted)(MSFileFormat), const char* lastJoin) {
  std::vector<std::string> names;
  size_t count = 0;
  const FormatRow* rows = formatRows(&count);
  for (size_t i = 0; i < count; i++)
    if (wanted(rows[i].format)) names.push_back(rows[i].name);
  std::string text;
  for (size_t i = 0; i < names.size(); i++)
    text += (i == 0 ? "" : i + 1 == names.size() ? lastJoin : ", ") + names[i];
  return text;
}

std::string usage() {
  return "Usage: velomar-convert [--compression fast] [--ms-level N] [--mzml-zlib] IN OUT\n"
         "  Converts the scans of IN into OUT.\n"
         "  IN:  " + formatNames(isReadable, " or ") + ", known by its name or else its content.\n"
         "  OUT: " + formatNames(isWritable, " or ") + ", by the last part of its name.\n"
         "  --ms-level N  keeps the scans of MS level N (1 to 3); by default the level OUT holds:\n"
         "                1 for ms1, bms1 and cms1, every level for mzML, 2 for the others.\n"
         "  --mzml-zlib   deflates the peak arrays of an mzML OUT (plain by default).\n"
         "  --compression fast  deflates cms1/cms2 peaks several times faster into zlib streams\n"
         "                of about the same size, read by every reader as the same values; the\n"
         "                bytes differ from the default (standard), which zlib's compress makes.\n"
         "  Progress goes to standard error. Exit status: 0 converted, 1 the input could not be\n"
         "  read or the output not written, 2 a refused command line.\n";
}

// The level written when none is asked: the one the format holds, or 0 (every
// level) for a format that holds MS1 and MS/MS scans alike.
int levelOfOutput(MSFileFormat f) {
  const FormatRow& row = formatRow(f);
  return row.lowestLevel == 1 && row.highestLevel > 1 ? 0 : row.lowestLevel;
}

// Every level other than 1 and 2 gives MS3, which relies on readOptions having limited the level
// to 1 to 3.
MSSpectrumType typeOfLevel(int level) { return level == 1 ? MS1 : level == 2 ? MS2 : MS3; }

// The MS level of a scan: files that hold every level (XML) say it per scan,
// the others per file.
int levelOf(Spectrum& spec, bool levelPerScan) {
  if (levelPerScan) return spec.getMsLevel();
  switch (spec.getFileType()) {
    case MS1: return 1;
    case MS2: return 2;
    case MS3: return 3;
    default: return 0;
  }
}

// Device and inode are compared because two spellings or links, such as a.ms2 and ./a.ms2, can
// reach one file. An output that does not exist yet fails stat and so counts as different. convert
// needs this check because it starts writing while the input is still being read.
bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (std::strcmp(a, b) == 0) return true;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "velomar-convert: %s\n\n%s", why.c_str(), usage().c_str());
  return kExitUsage;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "velomar-convert: %s\n", why.c_str());
  return kExitFailed;
}

struct Options {
  int level = 0;  // 0: the level of the output format
  bool zlib = false;
  PeakCompression compression = PeakCompression::standard;
  const char* in = nullptr;
  const char* out = nullptr;
};

// 0 when the command line is taken; else the status to end with.
int readOptions(int argc, char* argv[], Options& options) {
  int i = 1;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage().c_str(), stdout);
    return -1;
  }
  for (; i + 1 < argc && std::strcmp(argv[i], "--compression") == 0; i += 2) {
    if (std::strcmp(argv[i + 1], "fast") == 0)
      options.compression = PeakCompression::fast;
    else if (std::strcmp(argv[i + 1], "standard") == 0)
      options.compression = PeakCompression::standard;
    else
      return refuse(std::string("--compression takes fast or standard, not ") + argv[i + 1]);
  }
  if (i < argc && std::strcmp(argv[i], "--mzml-zlib") == 0) {
    options.zlib = true;
    i++;
  }
  if (i < argc && std::strcmp(argv[i], "--ms-level") == 0) {
    if (i + 1 >= argc) return refuse("--ms-level needs a level");
    char* end = nullptr;
    long level = std::strtol(argv[i + 1], &end, 10);
    if (end == argv[i + 1] || *end != '\0' || level < 1 || level > 3)
      return refuse(std::string("the MS level must be 1, 2 or 3, not ") + argv[i + 1]);
    options.level = static_cast<int>(level);
    i += 2;
  }
  if (!options.zlib && i < argc && std::strcmp(argv[i], "--mzml-zlib") == 0) {
    options.zlib = true;
    i++;
  }
  if (argc - i != 2) return refuse("give one input and one output file");
  options.in = argv[i];
  options.out = argv[i + 1];
  return 0;
}

int convert(const Options& options) {
  const MSFileFormat outFormat = formatOfNameToken(options.out);
  if (!isWritable(outFormat))
    return refuse(std::string("cannot write ") + options.out +
                  ": its name ends in no format written here (" + formatNames(isWritable, ", ") + ")");
  if (sameFile(options.in, options.out))
    return refuse(std::string(options.out) + " is the input file; choose another output name");

  MSReader reader;
  const MSFileFormat inFormat = reader.checkFileFormat(options.in);
  if (!isReadable(inFormat))
    return fail(std::string("cannot read ") + options.in + ": not a scan file of a kind read here");
  const bool levelPerScan = formatRow(inFormat).lowestLevel == 1 && formatRow(inFormat).highestLevel > 1;
  const int level = options.level != 0 ? options.level : levelOfOutput(outFormat);
  if (level != 0) {
    reader.setFilter(typeOfLevel(level));
  } else {
    std::vector<MSSpectrumType> every = {MS1, MS2, MS3};
    reader.setFilter(every);
  }

  Spectrum spec;
  reader.readFile(options.in, inFormat, spec);
  if (reader.getPercent() < 0) return fail(std::string("cannot open ") + options.in);

  MSReader writer;
  // ms1/ms2, bms and cms outputs carry minutes, MGF's RTINSECONDS seconds;
  // mzML the unit the input has.
  writer.setRTimeInSeconds(givesSeconds(inFormat));
  writer.setMzmlZlib(options.zlib);
  writer.setPeakCompression(options.compression);
  writer.setMzmlSource(options.in, inFormat);
  // The input's checksum for an mzML OUT, hashed beside the conversion.
  std::future<std::string> inChecksum;
  if (outFormat == mzML) {
    try {
      inChecksum = std::async(std::launch::async, sha1OfFile, options.in);
    } catch (const std::system_error&) {  // no thread to be had: the writer hashes it at the end
    }
  }
  MSObject batch;
  batch.setHeader(*reader.getHeader());
  writer.writeFile(options.out, outFormat, batch);
  if (!writer.lastWriteOK()) return fail(std::string("cannot write ") + options.out);

  long readCount = 0;
  long writtenCount = 0;
  int shownPercent = -1;
  auto flush = [&]() {
    writer.appendFile(options.out, outFormat, batch);
    batch.clear();
    return writer.lastWriteOK();
  };
  while (spec.getScanNumber() > 0) {
    readCount++;
    const int scanLevel = levelOf(spec, levelPerScan);
    if (level == 0 ? scanLevel >= 1 && scanLevel <= 3 : scanLevel == level) {
      spec.setFileType(typeOfLevel(scanLevel));
      batch.add(spec);
      writtenCount++;
      if (batch.size() >= kBatchSize && !flush()) return fail(std::string("cannot write ") + options.out);
    }
    reader.readFile(nullptr, spec);
    if (reader.lastReadState() == ReadState::indexCorrupted) {
      flush();
      return fail(std::string("the index of ") + options.in + " does not match the file");
    }
    int percent = reader.getPercent();
    if (percent != shownPercent) {
      std::fprintf(stderr, "\rvelomar-convert: %s %d%%", options.in, percent);
      shownPercent = percent;
    }
  }
  if (!flush()) return fail(std::string("cannot write ") + options.out);
  if (inChecksum.valid()) writer.setMzmlSourceChecksum(inChecksum.get());
  writer.finishOutput();
  if (!writer.lastWriteOK()) return fail(std::string("cannot write ") + options.out);
  const std::string levels = level == 0 ? std::string("every MS level") : "MS level " + std::to_string(level);
  std::fprintf(stderr, "\rvelomar-convert: %s 100%%: %ld of %ld scans (%s) written to %s\n", options.in,
               writtenCount, readCount, levels.c_str(), options.out);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  Options options;
  int status = readOptions(argc, argv, options);
  if (status == -1) return 0;
  if (status != 0) return status;
  return convert(options);
}
