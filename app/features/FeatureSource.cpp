#include "features/FeatureSource.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/RunThreads.h"
#include "FeatureRun.h"
#include "features/DvInput.h"
#include "features/DvScans.h"
#include "features/FeatureTableReader.h"
#include "features/FeatureXmlReader.h"
#include "FormatTable.h"
#include "input/BinaryInput.h"
#include "io/InflatedStream.h"
#include "match/Matcher.h"

namespace {

// Enough for the XML prolog and a long table header.
constexpr size_t kSniffSize = 1 << 16;

constexpr double kSecondsPerMinute = 60.0;

bool endsWith(const char* name, const char* ending) {
  const size_t n = std::strlen(name), e = std::strlen(ending);
  return n >= e && std::strcmp(name + n - e, ending) == 0;
}

bool isRegularFile(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// A file the match run will read: what goes wrong with any other is said there, once.
bool isReadableFile(const char* name) {
  if (!isRegularFile(name)) return false;
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// The data file's format as the match run will see it. Only a regular file is
// looked at: a pipe would lose what was read, and one that cannot be opened
// or a RAW file is reported by the match run.
MSFileFormat dataFileFormat(const char* dataFile) {
  if (endsWith(dataFile, ".raw") || endsWith(dataFile, ".RAW")) return raw;
  if (!isReadableFile(dataFile)) return unknownFormat;
  MSReader reader;
  return reader.checkFileFormat(dataFile);
}

// The first bytes of a file, inflated when it is gzip (zlib reads any other
// file as it is).
std::string inflatedHead(const char* fileName) {
  std::string head;
  gzFile f = gzopen(fileName, "rb");
  if (f == nullptr) return head;
  head.resize(kSniffSize);
  const int got = gzread(f, &head[0], static_cast<unsigned>(kSniffSize));
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  gzclose(f);
  return head;
}

// Files whose scans may be MS1 scans, by the format table.
bool canHoldMs1(MSFileFormat format) { return canRead(format) && holdsLevel(format, 1); }

// The name of the first element of XML text, past the prolog, comments and
// the document type; empty when the text is not markup.
std::string_view firstElement(std::string_view text) {
  size_t at = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  for (;;) {
    while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr) ++at;
    if (at >= text.size() || text[at] != '<') return {};
    const std::string_view rest = text.substr(at);
    size_t close = std::string_view::npos;
    if (rest.substr(0, 4) == "<!--") {
      close = rest.find("-->");
      if (close != std::string_view::npos) close += 2;
    } else if (rest.substr(0, 2) == "<?" || rest.substr(0, 2) == "<!") {
      close = rest.find('>');
    } else {
      size_t end = 1;
      while (end < rest.size() && std::strchr(" \t\r\n/>", rest[end]) == nullptr) ++end;
      std::string_view name = rest.substr(1, end - 1);
      const size_t colon = name.find(':');
      return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }
    if (close == std::string_view::npos) return {};
    at += close + 1;
  }
}

// ms1 text has header, information and peak lines; a DV file S and P lines only.
bool hasNonDvLine(std::string_view head) {
  constexpr int kLinesLooked = 64;
  size_t at = 0;
  for (int n = 0; n < kLinesLooked && at < head.size(); ++n) {
    const char c = head[at];
    if (c != 'S' && c != 'P' && c != '\n' && c != '\r') return c != '<';
    const size_t lf = head.find('\n', at);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return false;
}

double spanLength(const TimeSpan& s) { return s.last - s.first; }

void widen(TimeSpan& span, double t) {
  if (!std::isfinite(t)) return;
  if (!span.known) span = {t, t, true};
  span.first = std::min(span.first, t);
  span.last = std::max(span.last, t);
}

TimeSpan dvTimeSpan(const cPersistPep& store) {
  TimeSpan span;
  for (const sScan& s : store.getScans()) widen(span, static_cast<double>(s.rTime));
  return span;
}

// Moves of the bisection over a text file before reading on to its end: the
// last 1/256 of the file.
constexpr int kTailMoves = 8;

// Reads on from where reader stands to the end of its file.
bool widenToEnd(MSReader& reader, Spectrum& spec, TimeSpan& span) {
  bool any = false;
  for (;;) {
    reader.readFile(nullptr, spec);
    if (spec.getScanNumber() <= 0) return any;
    widen(span, spec.getRTime());
    any = true;
  }
}

// The span of the data file's MS/MS scans: from the first one to the file's
// last scan, reached through the file's index, or by the bisection over a text
// file, or else by reading every scan. A binary file's span is that of reading
// every scan, taken from its records without inflating their peaks; what that
// walk cannot take on is read in full. Whatever the reading meets is said again
// by the match run, so it is kept quiet here.
TimeSpan dataTimeSpan(const char* dataFile, int threads) {
  TimeSpan span;
  if (!isReadableFile(dataFile) || endsWith(dataFile, ".raw") || endsWith(dataFile, ".RAW")) return span;
  {
    MSReader probe;
    const MSFileFormat format = probe.checkFileFormat(dataFile);
    float least = 0, most = 0;
    const bool binary = format == bms1 || format == bms2 || format == cms1 || format == cms2;
    if (binary && binaryFileTimeSpan(dataFile, format == cms1 || format == cms2, least, most))
      return {least, most, true};
  }
  Spectrum spec;
  int firstScan = 0;
  {
    MSReader reader;
    reader.holdMessages(true);
    reader.setFilter(MS2);
    reader.readFile(dataFile, spec);
    firstScan = spec.getScanNumber();
    if (firstScan <= 0) return span;
    widen(span, spec.getRTime());
    const int lastScan = reader.getLastScan();
    if (lastScan > firstScan) {
      MSReader byNumber;  // the last scan, whatever its level, ends the run
      byNumber.holdMessages(true);
      std::vector<MSSpectrumType> levels{MS1, MS2, MS3};
      byNumber.setFilter(levels);
      if (byNumber.readFile(dataFile, spec, lastScan) && spec.getScanNumber() == lastScan) {
        widen(span, spec.getRTime());
        return span;
      }
    } else if (lastScan < 0) {
      TimeSpan tail = span;
      bool moved = false;
      for (int k = 0; k < kTailMoves && reader.findSpectrum(1); ++k) moved = true;
      if (moved && widenToEnd(reader, spec, tail)) return tail;
    }
  }
  MSReader reader;
  reader.holdMessages(true);
  reader.setFilter(MS2);
  reader.setThreads(threads);
  reader.readFile(dataFile, spec);
  widenToEnd(reader, spec, span);
  return span;
}

const char* unitName(double factor, bool dvSide) {
  // factor 60: DV in minutes, data in seconds.
  if (factor > 1) return dvSide ? "minutes" : "seconds";
  return dvSide ? "seconds" : "minutes";
}

// The DV lines the isotope-distribution finder makes from the file's MS1
// scans, read as readDV reads a DV file of those lines.
SpacingAccuracy findSpectrumFeatures(cPersistPep& store, const char* spectrumFile, int threads) {
  FeatureOptions options;
  options.dataFile = spectrumFile;
  options.threads = threads;
  DvScans read;
  bool outOfMemory = false;
  // Each scan's lines end with a line feed, so records never cross scans and
  // reading them one scan at a time gives the records of reading them whole.
  const DvScanSink toScans = [&read, &outOfMemory](const std::string& lines) {
    try {
      DvInput<MemoryText> in(MemoryText(lines.data(), lines.data(), lines.data() + lines.size()));
      readRecords(in, read, INT64_MAX, true);
      return true;
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      return false;
    }
  };
  FeatureRunCounts counts;
  try {
    runFeatureSearch(options, toScans, counts);
  } catch (const std::system_error& e) {
    printf("Error! No thread could be started to find the features of %s (%s): the run goes on without them.\n",
           spectrumFile, e.what());
    fflush(stdout);
    store.takeScans({});
    return SpacingAccuracy();
  }
  if (outOfMemory) throw std::bad_alloc();
  store.takeScans(read.finish());
  // Said where pelorin-features says it, so that standard output stays that of
  // the two steps.
  if (counts.ms1Scans == 0) fprintf(stderr, "Warning: %s holds no MS1 scans: no features were found.\n", spectrumFile);
  if (read.droppedLines() > 0) {
    printf("DV file %s: %zu peptide line(s) left out, with a charge outside 1 to 100 or a mass that is not a finite "
           "number (the first in scan %d).\n",
           spectrumFile, read.droppedLines(), read.firstDroppedScan());
    fflush(stdout);
  }
  return counts.spacing;
}

// --hires for a one-step run that was given neither --hires nor --no-hires.
void chooseHires(const char* spectrumFile, const SpacingAccuracy& spacing, RunOptions& options) {
  const double finderPpm = FinderSettings().ppm;
  options.hires = looksHighResolution(spacing, finderPpm);
  if (spacing.count() < kFewestMeasured)
    printf("Isotope spacing in the MS1 scans of %s: %ld distribution(s), too few to tell the resolution: --hires is "
           "off (--hires turns it on).\n",
           spectrumFile, spacing.count());
  else
    printf("Isotope spacing in the MS1 scans of %s: median error %.1f ppm over %ld distributions, %s: --hires is %s "
           "(%s).\n",
           spectrumFile, spacing.medianPpm(), spacing.count(),
           options.hires ? "high resolution" : "not high resolution", options.hires ? "on" : "off",
           options.hires ? "--no-hires turns it off" : "--hires turns it on");
  fflush(stdout);
}

}  // namespace

bool looksLikeMs1SpectrumFile(std::string_view head, MSFileFormat format) {
  if (head.empty()) return false;
  switch (format) {
    case mzXML:
    case mzData:
    case mzML: {
      const std::string_view root = firstElement(head);
      return root == "mzXML" || root == "msRun" || root == "mzData" || root == "mzML" || root == "indexedmzML";
    }
    case bms1:
    case cms1:
      return head.size() >= 4;
    case ms1:
      return hasNonDvLine(head);
    default:
      return false;
  }
}

FeatureFileKind recogniseFeatureFile(const char* fileName) {
  if (!isRegularFile(fileName)) return FeatureFileKind::Dv;
  FILE* f = openMaybeInflated(fileName, "rb", false);  // a gzip file: its inflated head
  if (f == nullptr) return FeatureFileKind::Dv;
  std::string head(kSniffSize, '\0');
  head.resize(std::fread(&head[0], 1, kSniffSize, f));
  std::fclose(f);
  if (looksLikeFeatureXml(head)) return FeatureFileKind::FeatureXml;
  std::string_view firstLine(head);
  firstLine = firstLine.substr(0, firstLine.find('\n'));
  if (looksLikeFeatureTable(firstLine)) return FeatureFileKind::FeatureTable;
  if (!endsWith(fileName, ".raw") && !endsWith(fileName, ".RAW")) {
    MSReader reader;
    const MSFileFormat format = reader.checkFileFormat(fileName);
    if (canHoldMs1(format) && looksLikeMs1SpectrumFile(inflatedHead(fileName), format))
      return FeatureFileKind::SpectrumFile;
  }
  return FeatureFileKind::Dv;
}

bool timesInSeconds(MSFileFormat format) { return givesSeconds(format); }

void timeFlagsToDataUnit(cPersistPep& store, const char* dataFile, RunOptions& options) {
  options.rtToleranceMinutes = rtTolerance;
  options.contamMinutes = store.getCONTAM();
  if (!timesInSeconds(dataFileFormat(dataFile))) return;
  rtTolerance *= kSecondsPerMinute;
  store.setCONTAM(store.getCONTAM() * kSecondsPerMinute);
}

double dvTimeFactor(const TimeSpan& dv, const TimeSpan& data) {
  if (!dv.known || !data.known) return 1;
  const double dvLength = spanLength(dv), dataLength = spanLength(data);
  if (!(dvLength > 0) || !(dataLength > 0)) return 1;
  // About 60 times: within a factor of 3 either way, so that a DV file of
  // part of the run still counts.
  constexpr double kLeeway = 3.0;
  const double ratio = dataLength / dvLength;
  double factor = 1;
  if (ratio > kSecondsPerMinute / kLeeway && ratio < kSecondsPerMinute * kLeeway)
    factor = kSecondsPerMinute;
  else if (ratio < kLeeway / kSecondsPerMinute && ratio > 1 / (kSecondsPerMinute * kLeeway))
    factor = 1 / kSecondsPerMinute;
  else
    return 1;
  const auto overlap = [&data](double first, double last) {
    return std::max(0.0, std::min(last, data.last) - std::max(first, data.first));
  };
  // Barely overlapping as they stand, and mostly once converted: a DV file of
  // one minute of an hour's run in the same unit is left as it is.
  const double longer = std::max(dvLength, dataLength), converted = std::max(dvLength * factor, dataLength);
  if (overlap(dv.first, dv.last) > 0.25 * longer) return 1;
  if (overlap(dv.first * factor, dv.last * factor) < 0.5 * converted) return 1;
  return factor;
}

FeatureSourceInfo loadFeatures(cPersistPep& store, const char* featureFile, const char* dataFile, int threads) {
  FeatureSourceInfo info;
  info.kind = recogniseFeatureFile(featureFile);
  if (info.kind == FeatureFileKind::Dv || info.kind == FeatureFileKind::SpectrumFile) {
    if (info.kind == FeatureFileKind::Dv)
      store.readDV(featureFile);
    else
      info.spacing = findSpectrumFeatures(store, featureFile, threads);
    const TimeSpan dv = dvTimeSpan(store);
    const TimeSpan data = dv.known ? dataTimeSpan(dataFile, threads) : TimeSpan();
    info.timeFactor = dvTimeFactor(dv, data);
    if (info.timeFactor != 1) {
      printf("DV file %s has retention times %.4g to %.4g, the data file %s %.4g to %.4g (%s): the DV file's "
             "times are read as %s and converted to %s.\n",
             featureFile, dv.first, dv.last, dataFile, data.first, data.last, unitName(info.timeFactor, false),
             unitName(info.timeFactor, true), unitName(info.timeFactor, false));
      fflush(stdout);
      store.scaleScanTimes(info.timeFactor);
    }
    store.findPeps("");
    return info;
  }
  const bool seconds = timesInSeconds(dataFileFormat(dataFile));
  if (info.kind == FeatureFileKind::FeatureXml)
    store.takeFeatures(readFeatureXml(featureFile, seconds ? 1.0 : 1.0 / kSecondsPerMinute));
  else
    store.takeFeatures(readFeatureTable(featureFile, seconds ? kSecondsPerMinute : 1.0));
  return info;
}

void loadFeatures(cPersistPep& store, const char* featureFile, const char* dataFile, RunOptions& options) {
  const FeatureSourceInfo info = loadFeatures(store, featureFile, dataFile, runThreads(options.threads));
  options.featureSource = featureSourceText(info);
  if (info.kind == FeatureFileKind::SpectrumFile && !options.hiresChosen) chooseHires(featureFile, info.spacing, options);
}

std::string featureSourceText(const FeatureSourceInfo& info) {
  std::string text;
  switch (info.kind) {
    case FeatureFileKind::Dv: text = "DV file"; break;
    case FeatureFileKind::FeatureXml: text = "featureXML: one persistent feature per feature"; break;
    case FeatureFileKind::FeatureTable: text = "feature table: one persistent feature per row"; break;
    case FeatureFileKind::SpectrumFile:
      text = "spectrum file: isotope distributions found in its MS1 scans (pelorin-features' defaults)";
      break;
  }
  if (info.timeFactor > 1) text += "; its times read as minutes and converted to seconds";
  if (info.timeFactor < 1) text += "; its times read as seconds and converted to minutes";
  return text;
}
