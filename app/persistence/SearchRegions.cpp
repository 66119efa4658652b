#include "persistence/SearchRegions.h"

#include <algorithm>
#include <cmath>

#include "persistence/PoolRounds.h"

namespace {

constexpr int kLowestCharge = 1;
constexpr int kHighestCharge = 100;
constexpr size_t kChargeSlots = kHighestCharge + 1;
// Bins of all charges together, four bytes each.
constexpr size_t kMostBins = 1 << 18;

struct ChargeMasses {
  size_t count = 0;  // finite masses
  double lowest = INFINITY;
  double highest = -INFINITY;
  bool tiny = false;
};

// A charge's masses in bins of equal width, at least as wide as the widest
// search window: between peptides in bins on either side of an empty one no
// window reaches. binOf never decreases with the mass, so the same mass is
// always in the same bin, whatever the rounding.
struct ChargeBins {
  double lowest = 0;
  double perWidth = 1;  // bins per unit of mass
  size_t bins = 1;
  size_t firstBin = 0;  // in the numbering over all charges

  size_t binOf(double mass) const {
    const double t = (mass - lowest) * perWidth;
    if (!(t > 0)) return 0;  // NaN too
    if (t >= static_cast<double>(bins)) return bins - 1;
    return std::min(static_cast<size_t>(t), bins - 1);
  }
};

// The half width of the search window of a mass, as the search makes it.
double windowHalfWidth(double ppm, double mass) { return ppm * mass / 1000000 * (1 + 1e-6); }

// Counts, extremes and tiny masses per charge; false when a charge lies
// outside 1 to 100.
bool measureCharges(const std::vector<sScan>& scans, WorkerPool& pool, size_t parts,
                    std::vector<ChargeMasses>& charges) {
  std::vector<std::vector<ChargeMasses>> partial(std::max<size_t>(1, std::min(parts, scans.size())));
  std::vector<char> outside(partial.size(), 0);
  forEachRange(pool, scans.size(), partial.size(), [&](size_t part, size_t begin, size_t end) {
    std::vector<ChargeMasses>& mine = partial[part];
    mine.assign(kChargeSlots, ChargeMasses());
    for (size_t s = begin; s < end; ++s)
      for (const sPep& p : scans[s].peptides) {
        if (p.charge < kLowestCharge || p.charge > kHighestCharge) {
          outside[part] = 1;
          continue;
        }
        if (!std::isfinite(p.monoMass)) continue;
        ChargeMasses& c = mine[static_cast<size_t>(p.charge)];
        ++c.count;
        c.lowest = std::min(c.lowest, p.monoMass);
        c.highest = std::max(c.highest, p.monoMass);
        if (p.monoMass < 1e-200) c.tiny = true;
      }
  });
  charges.assign(kChargeSlots, ChargeMasses());
  for (size_t part = 0; part < partial.size(); ++part) {
    if (outside[part]) return false;
    for (size_t z = 0; z < partial[part].size(); ++z) {
      const ChargeMasses& m = partial[part][z];
      ChargeMasses& c = charges[z];
      c.count += m.count;
      c.lowest = std::min(c.lowest, m.lowest);
      c.highest = std::max(c.highest, m.highest);
      c.tiny = c.tiny || m.tiny;
    }
  }
  return true;
}

}  // namespace

SearchRegions splitIntoRegions(const std::vector<sScan>& scans, const std::vector<size_t>& firstOfScan, double ppm,
                               size_t wanted, WorkerPool& pool, size_t parts) {
  SearchRegions regions;
  std::vector<ChargeMasses> charges;
  if (wanted < 2 || scans.empty() || !measureCharges(scans, pool, parts, charges)) return regions;
  size_t total = 0;
  for (const ChargeMasses& c : charges) total += c.count;
  if (total == 0) return regions;

  // Each charge gets its share of the parts; mass cuts only where a charge has
  // more than one and its windows have a width. Every charge has at least one
  // bin, numbered over all charges.
  const bool windowsNarrow = ppm > 0 && std::isfinite(ppm);
  std::vector<size_t> share(kChargeSlots, 0);
  size_t splitCharges = 0;
  for (size_t z = 0; z < kChargeSlots; ++z) {
    const ChargeMasses& c = charges[z];
    share[z] = std::max<size_t>(
        1, static_cast<size_t>(
               std::llround(static_cast<double>(wanted) * static_cast<double>(c.count) / static_cast<double>(total))));
    if (share[z] > 1 && windowsNarrow && !c.tiny && c.highest > c.lowest) ++splitCharges;
  }
  std::vector<ChargeBins> bins(kChargeSlots);
  size_t binCount = 0;
  for (size_t z = 0; z < kChargeSlots; ++z) {
    const ChargeMasses& c = charges[z];
    ChargeBins& b = bins[z];
    b.firstBin = binCount;
    b.bins = 1;
    if (share[z] > 1 && windowsNarrow && !c.tiny && c.highest > c.lowest) {
      const size_t most = std::max<size_t>(1024, kMostBins / splitCharges);
      const double range = c.highest - c.lowest;
      const double width = std::max(windowHalfWidth(ppm, c.highest) * 1.01, range / static_cast<double>(most));
      if (width > 0 && std::isfinite(width) && width < range) {
        b.lowest = c.lowest;
        b.perWidth = 1 / width;
        b.bins = std::min(most, static_cast<size_t>(range / width) + 1);
      }
    }
    binCount += b.bins;
  }

  // Every peptide's bin, then the count of each bin: each thread counts a
  // stretch of the bins over all peptides.
  regions.regionOf.resize(firstOfScan.back());
  forEachRange(pool, scans.size(), parts, [&](size_t, size_t begin, size_t end) {
    for (size_t s = begin; s < end; ++s) {
      const std::vector<sPep>& list = scans[s].peptides;
      for (size_t k = 0; k < list.size(); ++k) {
        const ChargeBins& b = bins[static_cast<size_t>(list[k].charge)];
        regions.regionOf[firstOfScan[s] + k] = static_cast<uint32_t>(b.firstBin + b.binOf(list[k].monoMass));
      }
    }
  });
  std::vector<uint32_t> binSize(binCount, 0);
  forEachRange(pool, binCount, pool.threads(), [&](size_t, size_t first, size_t end) {
    for (const uint32_t bin : regions.regionOf)
      if (bin >= first && bin < end) ++binSize[bin];
  });

  // Cuts at empty bins, once a charge's part has its share of its peptides.
  std::vector<uint32_t> regionOfBin(binCount);
  uint32_t next = 0;
  for (size_t z = 0; z < kChargeSlots; ++z) {
    const ChargeBins& b = bins[z];
    size_t present = 0;
    for (size_t bin = b.firstBin; bin < b.firstBin + b.bins; ++bin) present += binSize[bin];
    if (present == 0) continue;
    uint32_t region = 0;
    size_t seen = 0;
    for (size_t bin = b.firstBin; bin < b.firstBin + b.bins; ++bin) {
      const size_t count = binSize[bin];
      if (count == 0 && region + 1 < share[z] && seen >= present * (region + 1) / share[z]) ++region;
      regionOfBin[bin] = next + region;
      seen += count;
    }
    next += region + 1;
  }
  if (next < 2) return SearchRegions();

  regions.count = next;
  forEachRange(pool, regions.regionOf.size(), parts, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) regions.regionOf[i] = regionOfBin[regions.regionOf[i]];
  });
  return regions;
}
