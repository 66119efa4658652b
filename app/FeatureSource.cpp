#include "FeatureSource.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "FeatureTableReader.h"
#include "FeatureXmlReader.h"
#include "io/InflatedStream.h"

namespace {

// Enough for the XML prolog and a long table header.
constexpr size_t kSniffSize = 1 << 16;

constexpr double kSecondsPerMinute = 60.0;

bool endsWith(const char* name, const char* ending) {
  const size_t n = std::strlen(name), e = std::strlen(ending);
  return n >= e && std::strcmp(name + n - e, ending) == 0;
}

// The data file's format as the match run will see it. Only a regular file is
// looked at: a pipe would lose what was read, and one that cannot be opened
// or a RAW file is reported by the match run.
MSFileFormat dataFileFormat(const char* dataFile) {
  if (endsWith(dataFile, ".raw") || endsWith(dataFile, ".RAW")) return raw;
  struct stat st;
  if (stat(dataFile, &st) != 0 || !S_ISREG(st.st_mode)) return unknownFormat;
  MSReader reader;
  return reader.checkFileFormat(dataFile);
}

}  // namespace

FeatureFileKind recogniseFeatureFile(const char* fileName) {
  struct stat st;
  if (stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) return FeatureFileKind::Dv;
  FILE* f = openMaybeInflated(fileName, "rb", false);  // a gzip file: its inflated head
  if (f == nullptr) return FeatureFileKind::Dv;
  std::string head(kSniffSize, '\0');
  head.resize(std::fread(&head[0], 1, kSniffSize, f));
  std::fclose(f);
  if (looksLikeFeatureXml(head)) return FeatureFileKind::FeatureXml;
  std::string_view firstLine(head);
  firstLine = firstLine.substr(0, firstLine.find('\n'));
  if (looksLikeFeatureTable(firstLine)) return FeatureFileKind::FeatureTable;
  return FeatureFileKind::Dv;
}

bool timesInSeconds(MSFileFormat format) {
  switch (format) {
    case mzXML:
    case mzData:
    case mzML:
      return true;
    default:
      return false;
  }
}

void loadFeatures(cPersistPep& store, const char* featureFile, const char* dataFile) {
  const FeatureFileKind kind = recogniseFeatureFile(featureFile);
  if (kind == FeatureFileKind::Dv) {
    store.readDV(featureFile);
    store.findPeps("");
    return;
  }
  const bool seconds = timesInSeconds(dataFileFormat(dataFile));
  if (kind == FeatureFileKind::FeatureXml)
    store.takeFeatures(readFeatureXml(featureFile, seconds ? 1.0 : 1.0 / kSecondsPerMinute));
  else
    store.takeFeatures(readFeatureTable(featureFile, seconds ? kSecondsPerMinute : 1.0));
}
