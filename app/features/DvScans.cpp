#include "features/DvScans.h"

#include <iterator>

// The peptides of a scan in a list of their own size: lists that grow by
// doubling would carry a third more on average.
void DvScans::closeScan() {
  pending.peptides.assign(std::make_move_iterator(peptides.begin()), std::make_move_iterator(peptides.end()));
  peptides.clear();
  scans.push_back(std::move(pending));
}

void DvScans::append(DvScans&& later) {
  if (scanSeen) {
    peptides.insert(peptides.end(), std::make_move_iterator(later.lead.begin()),
                    std::make_move_iterator(later.lead.end()));
    if (later.leadDropped > 0 && dropped == 0) firstDropped = pending.scanNumber;
    dropped += later.leadDropped;
  }
  if (!later.scanSeen) return;
  if (scanSeen) closeScan();
  scanSeen = true;
  if (scans.empty())
    scans = std::move(later.scans);
  else
    scans.insert(scans.end(), std::make_move_iterator(later.scans.begin()), std::make_move_iterator(later.scans.end()));
  pending = std::move(later.pending);
  peptides = std::move(later.peptides);
  if (later.dropped > 0 && dropped == 0) firstDropped = later.firstDropped;
  dropped += later.dropped;
}

std::vector<sScan> DvScans::finish() {
  if (scanSeen) closeScan();
  scanSeen = false;
  return std::move(scans);
}
