// velomar-convert [--compression fast] [--ms-level N] IN OUT: converts one scan file
// into another, both chosen by their names as Pelorin chooses them, through the
// public interface of the Velomar library only.
#include <sys/stat.h>
#include <velomar/FormatNames.h>
#include <velomar/MSReader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kExitFailed = 1;  // the input cannot be read or the output not written
constexpr int kExitUsage = 2;   // the command line is refused; nothing is read or written
constexpr int kBatchSize = 500;

const char* const kUsage =
    "Usage: velomar-convert [--compression fast] [--ms-level N] IN OUT\n"
    "  Converts the scans of IN (ms1, ms2, bms1, bms2, cms1, cms2, mzXML or mzData, known by\n"
    "  its name or else its content) into OUT (ms1, ms2, bms1, bms2, cms1, cms2 or mgf, by the\n"
    "  last part of its name).\n"
    "  --ms-level N  keeps the scans of MS level N (1 to 3); by default the level OUT holds:\n"
    "                1 for ms1, bms1 and cms1, 2 for the others.\n"
    "  --compression fast  deflates cms1/cms2 peaks several times faster into zlib streams\n"
    "                of about the same size, read by every reader as the same values; the\n"
    "                bytes differ from the default (standard), which zlib's compress makes.\n"
    "  Progress goes to standard error. Exit status: 0 converted, 1 the input could not be\n"
    "  read or the output not written, 2 a refused command line.\n";

bool isReadable(MSFileFormat f) {
  switch (f) {
    case ms1: case ms2: case bms1: case bms2: case cms1: case cms2: case mzXML: case mzData:
      return true;
    default:
      return false;
  }
}

bool isWritable(MSFileFormat f) {
  switch (f) {
    case ms1: case ms2: case bms1: case bms2: case cms1: case cms2: case mgf:
      return true;
    default:
      return false;
  }
}

int levelOfOutput(MSFileFormat f) { return f == ms1 || f == bms1 || f == cms1 ? 1 : 2; }

MSSpectrumType typeOfLevel(int level) { return level == 1 ? MS1 : level == 2 ? MS2 : MS3; }

// The MS level of a scan: XML files say it per scan, the others per file.
int levelOf(Spectrum& spec, bool xmlInput) {
  if (xmlInput) return spec.getMsLevel();
  switch (spec.getFileType()) {
    case MS1: return 1;
    case MS2: return 2;
    case MS3: return 3;
    default: return 0;
  }
}

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (std::strcmp(a, b) == 0) return true;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "velomar-convert: %s\n\n%s", why.c_str(), kUsage);
  return kExitUsage;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "velomar-convert: %s\n", why.c_str());
  return kExitFailed;
}

struct Options {
  int level = 0;  // 0: the level of the output format
  const char* in = nullptr;
  const char* out = nullptr;
  PeakCompression compression = PeakCompression::standard;
};

// 0 when the command line is taken; else the status to end with.
int readOptions(int argc, char* argv[], Options& options) {
  int i = 1;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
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
  if (i < argc && std::strcmp(argv[i], "--ms-level") == 0) {
    if (i + 1 >= argc) return refuse("--ms-level needs a level");
    char* end = nullptr;
    long level = std::strtol(argv[i + 1], &end, 10);
    if (end == argv[i + 1] || *end != '\0' || level < 1 || level > 3)
      return refuse(std::string("the MS level must be 1, 2 or 3, not ") + argv[i + 1]);
    options.level = static_cast<int>(level);
    i += 2;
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
                  ": its name ends in no format written here (ms1, ms2, bms1, bms2, cms1, cms2, mgf)");
  if (sameFile(options.in, options.out))
    return refuse(std::string(options.out) + " is the input file; choose another output name");

  MSReader reader;
  const MSFileFormat inFormat = reader.checkFileFormat(options.in);
  if (!isReadable(inFormat))
    return fail(std::string("cannot read ") + options.in + ": not a scan file of a kind read here");
  const bool xmlInput = inFormat == mzXML || inFormat == mzData;
  const int level = options.level != 0 ? options.level : levelOfOutput(outFormat);
  reader.setFilter(typeOfLevel(level));

  Spectrum spec;
  reader.readFile(options.in, inFormat, spec);
  if (reader.getPercent() < 0) return fail(std::string("cannot open ") + options.in);

  MSReader writer;
  writer.setPeakCompression(options.compression);
  // ms1/ms2, bms and cms outputs carry minutes, MGF's RTINSECONDS seconds.
  writer.setRTimeInSeconds(givesSeconds(inFormat));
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
    if (levelOf(spec, xmlInput) == level) {
      spec.setFileType(typeOfLevel(level));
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
  std::fprintf(stderr, "\rvelomar-convert: %s 100%%: %ld of %ld scans (MS level %d) written to %s\n",
               options.in, writtenCount, readCount, level, options.out);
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
