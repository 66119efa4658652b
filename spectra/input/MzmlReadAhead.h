// Internal to Velomar: mzML spectra decoded ahead of MzmlInput's reads in file
// order, on a pool's threads, from the bytes its window already holds.
//
// The input hands over the window from the position it reads next; the
// threads find every spectrum start tag there, scan each spectrum with the
// quick scanner and decode its peaks. A spectrum is kept as "clean" only when
// the input's own read would have read it in one quick pass over the same
// window (the whole element lies in it) and would have had nothing to say of
// it. The input takes a clean spectrum when it reaches that position; all
// else it reads itself, as without threads. Since nothing here reads the file,
// the input's reads of its source (and so what a gzip source says, and the
// progress) are the same whatever the thread count.
#ifndef VELOMAR_INPUT_MZMLREADAHEAD_H
#define VELOMAR_INPUT_MZMLREADAHEAD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Spectrum.h"
#include "input/MzmlSpectrum.h"

class WorkerPool;

// A spectrum read ahead.
struct MzmlAheadSpectrum {
  int64_t offset = -1;   // file position of its start tag
  size_t length = 0;     // of the element, when clean
  bool clean = false;    // read as the input reads it, nothing to say
  bool peaksRead = false;  // its level passes the filter: its peaks are here
  MzmlSpectrum spectrum;
  std::vector<Peak_T> peaks;
};

// The precursor m/z of an MS/MS spectrum that the input keeps (else it says
// that it drops it).
bool mzmlPrecursorUsable(const MzmlSpectrum& s);

class MzmlReadAhead {
 public:
  MzmlReadAhead(WorkerPool& pool, const MzmlParamGroups& groups);
  ~MzmlReadAhead();
  MzmlReadAhead(const MzmlReadAhead&) = delete;
  MzmlReadAhead& operator=(const MzmlReadAhead&) = delete;

  // Decodes the spectra whose start tags lie in data (length bytes, from file
  // position `offset` on), each read no further than data's end, for this filter.
  // What was held before is dropped.
  void decode(const char* data, size_t length, int64_t offset, const std::vector<MSSpectrumType>& filter);
  // Whether the last block was decoded from `position`'s neighbourhood: it lies
  // in the block and the filter is the one of the block.
  bool covers(int64_t position, const std::vector<MSSpectrumType>& filter) const;
  // The spectrum read ahead whose start tag is at position, null when the
  // block holds none there. Positions asked go forward.
  MzmlAheadSpectrum* at(int64_t position);
  void clear();

 private:
  struct Decoder;
  void decodeRange(Decoder& decoder, size_t item);

  WorkerPool& pool;
  const MzmlParamGroups& groups;
  std::vector<std::unique_ptr<Decoder>> decoders;  // one per item of a block
  std::vector<MSSpectrumType> blockFilter;
  const char* data = nullptr;  // the block while it is decoded
  size_t length = 0;
  size_t claim = 0;            // start tags at offsets below this are in the block
  size_t itemBytes = 0;
  int64_t blockStart = -1;
  std::vector<MzmlAheadSpectrum*> order;  // the block's spectra in file order
  std::vector<int64_t> offsets;           // theirs, at hand without reaching for each
  size_t next = 0;
};

#endif
