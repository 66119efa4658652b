// Internal to Velomar: mzXML and mzData scans decoded ahead of XmlInput's
// sequential reads, a block at a time on a pool's threads, each thread with a
// handle of its own on the file.
//
// A scan read ahead is kept only as "clean": it was read exactly as the
// sequential read reads it when nothing goes wrong, with nothing to say and
// nothing that depends on the reader's state (its index being rebuilt, say).
// Anything else (damage, a misplaced index entry, a failed decode) is left to
// the sequential read, which then reads that scan itself as it always did. A
// kept scan is a function of the file, its index entry and its offset alone,
// so the reader may take it whenever it would read that entry at that offset.
#ifndef VELOMAR_INPUT_XMLREADAHEAD_H
#define VELOMAR_INPUT_XMLREADAHEAD_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "Spectrum.h"
#include "ramp/Ramp.h"

class WorkerPool;

// What one pass over a scan's peaks finds: the number (from 1) of the first
// peak that is not a finite number (0 when all are), and how many have a
// negative m/z.
struct PeakFaults {
  size_t firstNotFinite = 0;
  size_t negativeMz = 0;
};
PeakFaults peakFaults(const std::vector<Peak_T>& peaks);

class XmlReadAhead {
 public:
  // Null when the file's reads cannot be shared between threads (gzip).
  static std::unique_ptr<XmlReadAhead> open(RAMPFILE* file, WorkerPool& pool);
  ~XmlReadAhead();
  XmlReadAhead(const XmlReadAhead&) = delete;
  XmlReadAhead& operator=(const XmlReadAhead&) = delete;

  // One index entry as a worker read it.
  struct Scan {
    int number = 0;
    ramp_fileoffset_t offset = -1;
    bool clean = false;      // read as the sequential read would, nothing said
    bool peaksRead = false;  // its level passed the filter then, so its peaks are here
    ScanHeaderStruct header{};
    std::vector<Peak_T> peaks;
  };

  // The scan read ahead for index entry `number` (whose offset is offsets[number],
  // at least 1), decoding the entries from there on first when none is held for
  // it. Null when what is held for it was read at another offset. offsets and
  // lastIndex are the reader's index; filter decides whose peaks are decoded.
  Scan* find(int number, const ramp_fileoffset_t* offsets, int lastIndex,
             const std::vector<MSSpectrumType>& filter);

 private:
  XmlReadAhead(RAMPFILE* file, WorkerPool& pool, RAMPFILE* firstTwin);
  void decodeFrom(int number, const ramp_fileoffset_t* offsets, int lastIndex,
                  const std::vector<MSSpectrumType>& filter);
  RAMPFILE* takeHandle();
  void giveBack(RAMPFILE* handle);

  RAMPFILE* file;
  WorkerPool& pool;
  std::mutex handlesGuard;
  std::vector<RAMPFILE*> idleHandles;  // one per thread at most, made as the threads need them
  std::vector<RAMPFILE*> allHandles;
  std::vector<Scan> scans;  // the last block; entries from `next` on are not yet taken
  size_t used = 0;
  size_t next = 0;
  size_t blockSize = 0;
};

#endif
