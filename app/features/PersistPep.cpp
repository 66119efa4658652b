// The peptide store: sorting, checked access, and the DV file reader.
#include "features/PersistPep.h"

#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "features/DvBlockRead.h"
#include "features/DvInput.h"
#include "features/DvScans.h"
#include "io/FileHandle.h"
#include "io/InflatedStream.h"
#include "io/TextSource.h"
#include "persistence/PoolRounds.h"

realPep& cPersistPep::at(unsigned int i) {
  if (i >= peps.size()) throw std::out_of_range("cPersistPep::at: index out of range");
  return peps[i];
}

void givePagesBack() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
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

// Pieces of the key sort smaller than this are not worth a thread.
constexpr size_t kLeastSortPiece = 4096;
// Keys drawn a bucket to choose where the buckets split.
constexpr size_t kSamplesPerBucket = 64;

// A record's key and place; a sorted list of them is the order of the records.
struct Keyed {
  double key;
  uint32_t index;
};

template <int (*Compare)(const void*, const void*)>
std::vector<Keyed> qsortOrder(const std::vector<realPep>& records) {
  std::vector<const realPep*> pointers(records.size());
  for (size_t i = 0; i < records.size(); ++i) pointers[i] = &records[i];
  qsort(pointers.data(), pointers.size(), sizeof(const realPep*), compareThroughPointers<Compare>);
  std::vector<Keyed> order(records.size());
  for (size_t i = 0; i < pointers.size(); ++i) order[i] = {0, static_cast<uint32_t>(pointers[i] - records.data())};
  return order;
}

// The order qsort gives here, a stable merge sort, found on the keys alone,
// which lie together in memory. The comparators make every NaN equal to any
// key, which is no ordering a general sort can rely on; those lists go
// through qsort itself. The stable order by key is the order by key and then
// place, a total order, which any sort gives: on several threads the list is
// split in place at keys drawn from it, and the buckets are sorted at once,
// so no buffer beside the list is ever needed.
template <double realPep::*Key, int (*Compare)(const void*, const void*)>
std::vector<Keyed> sortedOrder(const std::vector<realPep>& records, WorkerPool& pool) {
  std::vector<Keyed> keyed(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    keyed[i] = {records[i].*Key, static_cast<uint32_t>(i)};
    if (std::isnan(keyed[i].key)) return qsortOrder<Compare>(records);
  }
  auto lowerThenEarlier = [](const Keyed& a, const Keyed& b) {
    return a.key < b.key || (!(b.key < a.key) && a.index < b.index);
  };
  const size_t n = keyed.size();
  const size_t buckets = std::min(pool.threads(), n / kLeastSortPiece + 1);
  std::vector<size_t> bounds{0};
  if (buckets > 1) {
    std::vector<Keyed> sample;
    const size_t step = std::max<size_t>(1, n / (buckets * kSamplesPerBucket));
    for (size_t i = 0; i < n; i += step) sample.push_back(keyed[i]);
    std::sort(sample.begin(), sample.end(), lowerThenEarlier);
    for (size_t b = 1; b < buckets; ++b) {
      const Keyed splitter = sample[sample.size() * b / buckets];
      auto from = keyed.begin() + static_cast<std::ptrdiff_t>(bounds.back());
      auto cut = std::partition(from, keyed.end(), [&](const Keyed& k) { return lowerThenEarlier(k, splitter); });
      bounds.push_back(static_cast<size_t>(cut - keyed.begin()));
    }
  }
  bounds.push_back(n);
  forEachItem(pool, bounds.size() - 1, [&](size_t b) {
    std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(bounds[b]),
              keyed.begin() + static_cast<std::ptrdiff_t>(bounds[b + 1]), lowerThenEarlier);
  });
  return keyed;
}

// Records one cycle step ahead of the move are fetched early: the cycles run
// through the list in no order, and each record would otherwise be a wait
// for memory.
constexpr int kFetchAhead = 8;

void fetchRecord(const realPep& record) {
  const char* bytes = reinterpret_cast<const char*>(&record);
  for (size_t offset = 0; offset < sizeof(realPep); offset += 64) __builtin_prefetch(bytes + offset);
}

template <double realPep::*Key, int (*Compare)(const void*, const void*)>
void sortRecords(std::vector<realPep>& records, int threads) {
  if (records.size() < 2) return;
  std::vector<Keyed> order;
  {
    WorkerPool pool(threads);
    order = sortedOrder<Key, Compare>(records, pool);
  }
  givePagesBack();
  // Place i takes the record at order[i].index: each cycle of that permutation is
  // followed once, in place, so no second list of records is ever made.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start].index == start) continue;
    size_t ahead = order[start].index;
    for (int d = 0; d < kFetchAhead && ahead != start; ++d) {
      fetchRecord(records[ahead]);
      ahead = order[ahead].index;
    }
    realPep held = std::move(records[start]);
    size_t at = start;
    while (order[at].index != start) {
      const size_t from = order[at].index;
      if (ahead != start) {
        fetchRecord(records[ahead]);
        ahead = order[ahead].index;
      }
      records[at] = std::move(records[from]);
      order[at].index = static_cast<uint32_t>(at);
      at = from;
    }
    records[at] = std::move(held);
    order[at].index = static_cast<uint32_t>(at);
  }
}

}  // namespace

void cPersistPep::sortBasePeak() { sortRecords<&realPep::basePeak, compareBP>(peps, threads); }

void cPersistPep::sortMonoMass() { sortRecords<&realPep::monoMass, compareMM>(peps, threads); }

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
  FileHandle file(openMaybeInflated(fileName, "r"));  // gzip or not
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
    readOK = readDvInBlocks(f, read, threads, std::min(threads, kMostDvBlocks), dvBlockBytes);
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
