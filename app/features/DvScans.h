// The scans of a DV file as its records come in, and the loop that reads the
// records: over the whole file on one thread, or over one block of it, whose
// scans are then joined to those of the blocks before it.
#ifndef PELORIN_DVSCANS_H
#define PELORIN_DVSCANS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "features/DvInput.h"
#include "features/PersistPep.h"

class DvScans {
 public:
  // A block of the file (keepLead) keeps its peptide lines before its first
  // scan line: they belong to the last scan of the blocks before it.
  explicit DvScans(bool keepLead = false) : keepLead(keepLead) {}

  void scanLine(sScan&& scan) {
    if (scanSeen) closeScan();
    scanSeen = true;
    pending = std::move(scan);
  }
  // Peptides before the first scan line have no scan to go to. A charge no
  // peptide has, or a mass that is no number, would only turn into
  // impossible charge states downstream: such lines are counted and left out.
  void peptideLine(PeptideLine& line) {
    const bool plausible = plausiblePeptide(line);
    if (scanSeen) {
      if (plausible)
        peptides.push_back(std::move(line.pep));
      else if (dropped++ == 0)
        firstDropped = pending.scanNumber;
    } else if (keepLead) {
      if (plausible)
        lead.push_back(std::move(line.pep));
      else
        ++leadDropped;
    }
  }
  // Takes the records of the next block as if they had come in here.
  void append(DvScans&& later);
  // The scans, the last one closed.
  std::vector<sScan> finish();

  size_t droppedLines() const { return dropped; }
  int firstDroppedScan() const { return firstDropped; }

 private:
  void closeScan();

  bool keepLead;
  std::vector<sScan> scans;
  sScan pending;
  std::vector<sPep> peptides;  // of pending
  bool scanSeen = false;
  size_t dropped = 0;
  int firstDropped = 0;
  std::vector<sPep> lead;
  size_t leadDropped = 0;
};

// Where reading stopped: before the first record that starts at or after the
// limit, after the last record of the data, or before a record that looked at
// the end of data that is not the file's end, whose text is then not all there.
enum class DvStop { atLimit, atEnd, endUnsure };
struct DvStopPoint {
  DvStop how;
  int64_t at;  // offset of the stop from where the input began
};

// Reads records into out. Every stop but atEnd lies at the start of a record,
// so that a read begun there gives the records that follow.
template <typename Source>
DvStopPoint readRecords(DvInput<Source>& in, DvScans& out, int64_t limit, bool endIsFileEnd) {
  PeptideLine line;
  for (;;) {
    const int64_t at = in.position();
    if (in.endReached()) return {DvStop::atEnd, at};
    if (at >= limit) return {DvStop::atLimit, at};
    if (in.get() == 'S') {
      // Fields a malformed line does not supply stay zero or empty.
      sScan scan;
      readScanLine(in, scan);
      if (in.endReached() && !endIsFileEnd) return {DvStop::endUnsure, at};
      out.scanLine(std::move(scan));
    } else {
      readPeptideLine(in, line);
      if (in.endReached() && !endIsFileEnd) return {DvStop::endUnsure, at};
      out.peptideLine(line);
    }
  }
}

#endif
