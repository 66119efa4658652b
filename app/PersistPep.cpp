// The peptide store: sorting, checked access, and the DV file reader.
#include "PersistPep.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "DvBlockRead.h"
#include "DvInput.h"
#include "DvScans.h"
#include "io/FileHandle.h"
#include "io/TextSource.h"

realPep& cPersistPep::at(unsigned int i) {
  if (i >= peps.size()) throw std::out_of_range("cPersistPep::at: index out of range");
  return peps[i];
}

void cPersistPep::clear() {
  std::vector<sScan>().swap(scans);
  std::vector<realPep>().swap(peps);
}

namespace {

// qsort moves elements as raw bytes, which a record holding std::string and
// std::vector does not survive (the short-string buffer points into the
// object itself). So qsort sorts pointers with the record comparator, and the
// records are then moved into that order.
template <int (*Compare)(const void*, const void*)>
int compareThroughPointers(const void* p1, const void* p2) {
  return Compare(*static_cast<const realPep* const*>(p1), *static_cast<const realPep* const*>(p2));
}

template <int (*Compare)(const void*, const void*)>
std::vector<uint32_t> qsortOrder(const std::vector<realPep>& records) {
  std::vector<const realPep*> pointers(records.size());
  for (size_t i = 0; i < records.size(); ++i) pointers[i] = &records[i];
  qsort(pointers.data(), pointers.size(), sizeof(const realPep*), compareThroughPointers<Compare>);
  std::vector<uint32_t> order(records.size());
  for (size_t i = 0; i < pointers.size(); ++i) order[i] = static_cast<uint32_t>(pointers[i] - records.data());
  return order;
}

// The order qsort gives here, a stable merge sort, found on the keys alone,
// which lie together in memory. The comparators make every NaN equal to any
// key, which is no ordering a general sort can rely on; those lists go
// through qsort itself.
template <double realPep::*Key, int (*Compare)(const void*, const void*)>
std::vector<uint32_t> sortedOrder(const std::vector<realPep>& records) {
  struct Keyed {
    double key;
    uint32_t index;
  };
  std::vector<Keyed> keyed(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    keyed[i] = {records[i].*Key, static_cast<uint32_t>(i)};
    if (std::isnan(keyed[i].key)) return qsortOrder<Compare>(records);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<uint32_t> order(records.size());
  for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].index;
  return order;
}

template <double realPep::*Key, int (*Compare)(const void*, const void*)>
void sortRecords(std::vector<realPep>& records) {
  if (records.size() < 2) return;
  std::vector<uint32_t> order = sortedOrder<Key, Compare>(records);
  // Place i takes the record at order[i]: each cycle of that permutation is
  // followed once, in place, so no second list of records is ever made.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    realPep held = std::move(records[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      records[at] = std::move(records[from]);
      order[at] = static_cast<uint32_t>(at);
      at = from;
    }
    records[at] = std::move(held);
    order[at] = static_cast<uint32_t>(at);
  }
}

}  // namespace

void cPersistPep::sortBasePeak() { sortRecords<&realPep::basePeak, compareBP>(peps); }

void cPersistPep::sortMonoMass() { sortRecords<&realPep::monoMass, compareMM>(peps); }

int cPersistPep::compareBP(const void* p1, const void* p2) {
  const realPep& a = *static_cast<const realPep*>(p1);
  const realPep& b = *static_cast<const realPep*>(p2);
  if (a.basePeak < b.basePeak) return -1;
  if (a.basePeak > b.basePeak) return 1;
  return 0;
}

int cPersistPep::compareMM(const void* p1, const void* p2) {
  const realPep& a = *static_cast<const realPep*>(p1);
  const realPep& b = *static_cast<const realPep*>(p2);
  if (a.monoMass < b.monoMass) return -1;
  if (a.monoMass > b.monoMass) return 1;
  return 0;
}

void cPersistPep::readDV(const char* fileName) {
  std::vector<sScan>().swap(scans);
  FileHandle file(fileName, "r");
  FILE* f = file.get();
  if (f == nullptr) {
    printf("Problem reading file.\n");
    fflush(stdout);
    return;
  }
  DvScans read;
  bool readOK = true;
  // Blocks pay only when there are several of them; a pipe is read once, as
  // it comes.
  struct stat st;
  if (threads > 1 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > dvBlockBytes) {
    readOK = readDvInBlocks(f, read, threads, dvBlockBytes);
  } else {
    DvInput<TextSource> in(f);
    readRecords(in, read, INT64_MAX, true);
  }
  scans = read.finish();
  // A folder opens like a file and only fails on reading; a disk error can do
  // the same mid-file. Either way the scans are not the file's.
  if (!readOK || ferror(f)) {
    std::vector<sScan>().swap(scans);
    printf("Problem reading file.\n");
    fflush(stdout);
  } else if (read.droppedLines() > 0) {
    printf("DV file %s: %zu peptide line(s) left out, with a charge outside 1 to 100 or a mass that is not a finite "
           "number (the first in scan %d).\n",
           fileName, read.droppedLines(), read.firstDroppedScan());
    fflush(stdout);
  }
}
