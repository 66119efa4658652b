// Parts of a DV file's peptides that the persistence search may take on at
// the same time: a seed's run only ever holds peptides of its charge within
// a few ppm of its mass, so charges, and stretches of one charge's masses set
// apart by a gap wider than any search window, never meet. Each part searched
// alone in file order finds exactly the runs that the whole search finds there.
#ifndef PELORIN_SEARCHREGIONS_H
#define PELORIN_SEARCHREGIONS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "features/PersistPep.h"
#include "io/ParallelWork.h"

struct SearchRegions {
  size_t count = 1;
  std::vector<uint32_t> regionOf;  // per peptide, numbered over all scans in file order
};

// About wanted parts of similar size where the masses allow. A charge whose
// masses include one below 1e-200 (searched by a walk over every peptide of
// the charge), or a tolerance that is not a positive number, leaves each charge
// whole; charges outside 1 to 100, which the DV reader never keeps, leave all
// the peptides in one part.
SearchRegions splitIntoRegions(const std::vector<sScan>& scans, const std::vector<size_t>& firstOfScan, double ppm,
                               size_t wanted, WorkerPool& pool, size_t parts);

#endif
