// The persistence search: peptides seen again, within a ppm tolerance and
// with short gaps, over consecutive DV scans become persistent features.
#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <functional>
#include <iterator>
#include <queue>
#include <utility>
#include <vector>

#include "features/PersistPep.h"
#include "io/FileHandle.h"
#include "persistence/PoolRounds.h"
#include "persistence/SearchRegions.h"

namespace {

// One observation of a run: a scan and a peptide's position in that scan's
// list as read from the file.
struct iTwo {
  int scanIndex;
  int pepIndex;
};

bool fitsSeed(double seedMass, double mass, double ppm) { return std::fabs(seedMass - mass) / seedMass * 1000000 < ppm; }

// The gap rule: the count of consecutive scans without the feature is compared
// with gap for equality after each miss, so only a whole gap of 1 or more ever
// ends a run, and then a stretch of at least gap misses does.
bool gapEverEndsRun(double gap) { return gap >= 1 && gap == std::floor(gap); }
bool gapEndsRun(long misses, double gap) { return gapEverEndsRun(gap) && gap <= static_cast<double>(misses); }

// Finds runs without walking every later scan's whole list for every seed.
// Used peptides are only marked while searching and removed once at the end,
// so positions stay those of the file; since removal keeps the order, the
// first unmarked fitting peptide of a scan is the first fitting one of its
// reduced list. Peptides are sorted by charge and mass, and a seed looks only
// at those inside a window slightly wider than the tolerance, applying the
// exact test to each of them.
//
// When a few misses end a run, each scan has its own sorted list and a seed
// visits the scans that follow it, which stay in cache. When misses never end
// a run (gap 0 or below, or not a whole number), or only after many scans, a
// seed would visit every later scan; then one list per charge over the whole
// file gives the fitting peptides of all later scans at once.
class RunFinder {
 public:
  // parts: how many pieces the index is built in on the pool's threads.
  RunFinder(const std::vector<sScan>& scans, double ppm, double gap, WorkerPool& pool, size_t parts)
      : scans(scans), ppm(ppm), gap(gap), perScan(gapEverEndsRun(gap) && gap <= 64) {
    firstOfScan.resize(scans.size() + 1);
    size_t total = 0;
    for (size_t s = 0; s < scans.size(); ++s) {
      firstOfScan[s] = total;
      total += scans[s].peptides.size();
    }
    firstOfScan[scans.size()] = total;
    used.assign(total, 0);
    if (perScan)
      buildScanIndex(pool, parts);
    else
      buildIndex();
  }

  const std::vector<size_t>& peptideNumbers() const { return firstOfScan; }
  bool isUsed(int scan, int pos) const { return used[firstOfScan[scan] + static_cast<size_t>(pos)] != 0; }
  void markUsed(const iTwo& o) { used[indexOf(o)] = 1; }

  // Peptides numbered over all scans, in file order.
  size_t peptideCount() const { return used.size(); }
  uint32_t indexOf(const iTwo& o) const {
    return static_cast<uint32_t>(firstOfScan[o.scanIndex] + static_cast<size_t>(o.pepIndex));
  }
  iTwo observation(uint32_t index) const {
    // The last scan that starts at or before the index: empty scans start
    // where the next one does and are passed over.
    const size_t scan =
        static_cast<size_t>(std::upper_bound(firstOfScan.begin(), firstOfScan.end(), index) - firstOfScan.begin()) - 1;
    return {static_cast<int>(scan), static_cast<int>(index - firstOfScan[scan])};
  }

  // Frees the search structures once every run is found; the marks stay.
  void dropIndex() {
    std::vector<uint32_t>().swap(scanOrder);
    std::vector<size_t>().swap(scanOrderStart);
    std::vector<Entry>().swap(entries);
    std::vector<ChargeGroup>().swap(groups);
  }

  // Fills run with the seed and every observation that joins it. It reads
  // and the caller marks only peptides of the seed's charge within the
  // search window of the seed's mass, so searches whose windows never meet
  // may run at the same time. candidates is room for the search.
  void findRun(int i, int j, std::vector<iTwo>& run, std::vector<uint64_t>& candidates) const {
    run.clear();
    run.push_back({i, j});
    const sPep& seed = scans[i].peptides[j];
    const double m = seed.monoMass;
    // For these seed masses the test holds for no peptide at all.
    if (std::isnan(m) || std::isinf(m) || (m == 0 && !std::signbit(m))) return;
    if (m >= 1e-200) {
      if (!(ppm > 0)) return;
      if (perScan)
        findPerScan(i, seed, run);
      else
        findIndexed(i, seed, run, candidates);
    } else {
      findLinear(i, seed, run);  // negative or tiny masses: the plain walk
    }
  }

 private:
  struct Entry {
    double mass;
    uint32_t scan;
    uint32_t pos;
  };
  // One charge's entries, sorted by mass, with a table of equal-width mass
  // bins that narrows the search for a mass to a few entries.
  struct ChargeGroup {
    int charge;
    size_t begin;
    size_t end;
    double lowest;
    double binWidth;
    std::vector<uint32_t> binStart;  // offsets from begin; one more than the bins

    // Non-decreasing in the mass, so that every entry before binStart[b]
    // is lighter than any mass of bin b and every entry from binStart[b + 1]
    // heavier: the lower bound of a mass lies within its bin.
    size_t binOf(double mass) const {
      const size_t bins = binStart.size() - 1;
      const double t = (mass - lowest) / binWidth;
      if (!(t > 0)) return 0;
      if (t >= static_cast<double>(bins)) return bins - 1;
      return static_cast<size_t>(t);
    }
  };

  static bool lighter(const sPep& a, const sPep& b) {
    return a.charge < b.charge || (a.charge == b.charge && a.monoMass < b.monoMass);
  }

  // Per scan, the positions of its peptides of finite mass, sorted by charge
  // and mass: four bytes a peptide, the records themselves give the keys.
  void buildScanIndex(WorkerPool& pool, size_t parts) {
    scanOrderStart.assign(scans.size() + 1, 0);
    forEachRange(pool, scans.size(), parts, [&](size_t, size_t begin, size_t end) {
      for (size_t s = begin; s < end; ++s)
        for (const sPep& p : scans[s].peptides) scanOrderStart[s + 1] += std::isfinite(p.monoMass) ? 1 : 0;
    });
    for (size_t s = 0; s < scans.size(); ++s) scanOrderStart[s + 1] += scanOrderStart[s];
    scanOrder.resize(scanOrderStart[scans.size()]);
    forEachRange(pool, scans.size(), parts, [&](size_t, size_t begin, size_t end) {
      for (size_t s = begin; s < end; ++s) {
        const std::vector<sPep>& list = scans[s].peptides;
        const auto first = scanOrder.begin() + static_cast<std::ptrdiff_t>(scanOrderStart[s]);
        auto at = first;
        for (size_t k = 0; k < list.size(); ++k)
          if (std::isfinite(list[k].monoMass)) *at++ = static_cast<uint32_t>(k);
        std::sort(first, at, [&list](uint32_t a, uint32_t b) { return lighter(list[a], list[b]); });
      }
    });
  }

  void findPerScan(int i, const sPep& seed, std::vector<iTwo>& run) const {
    const double m = seed.monoMass;
    const double halfWidth = ppm * m / 1000000 * (1 + 1e-6);  // see findIndexed
    sPep lowest;
    lowest.monoMass = m - halfWidth;
    lowest.charge = seed.charge;
    const double high = m + halfWidth;
    long misses = 0;
    for (size_t k = static_cast<size_t>(i) + 1; k < scans.size(); ++k) {
      const std::vector<sPep>& list = scans[k].peptides;
      const auto last = scanOrder.begin() + static_cast<std::ptrdiff_t>(scanOrderStart[k + 1]);
      auto it = std::lower_bound(scanOrder.begin() + static_cast<std::ptrdiff_t>(scanOrderStart[k]), last, lowest,
                                 [&list](uint32_t a, const sPep& key) { return lighter(list[a], key); });
      uint32_t first = UINT32_MAX;
      for (; it != last && list[*it].charge == seed.charge && list[*it].monoMass <= high; ++it)
        if (*it < first && used[firstOfScan[k] + *it] == 0 && fitsSeed(m, list[*it].monoMass, ppm)) first = *it;
      if (first != UINT32_MAX) {
        run.push_back({static_cast<int>(k), static_cast<int>(first)});
        misses = 0;
      } else if (gapEndsRun(++misses, gap)) {
        return;
      }
    }
  }

  void buildIndex() {
    const size_t total = used.size();

    // Non-finite masses never fit a seed of finite positive mass, the only
    // seeds that search the index.
    std::vector<int> charges;
    auto groupOf = [&](int charge) {
      return static_cast<size_t>(std::lower_bound(charges.begin(), charges.end(), charge) - charges.begin());
    };
    for (const sScan& s : scans)
      for (const sPep& p : s.peptides) {
        if (!std::isfinite(p.monoMass)) continue;
        const size_t g = groupOf(p.charge);
        if (g == charges.size() || charges[g] != p.charge)
          charges.insert(charges.begin() + static_cast<std::ptrdiff_t>(g), p.charge);
      }

    groups.resize(charges.size());
    for (size_t g = 0; g < charges.size(); ++g) {
      groups[g].charge = charges[g];
      groups[g].lowest = INFINITY;
      groups[g].binWidth = -INFINITY;  // the highest mass until the bins are laid out
    }
    std::vector<size_t> count(charges.size() + 1, 0);
    for (const sScan& s : scans)
      for (const sPep& p : s.peptides) {
        if (!std::isfinite(p.monoMass)) continue;
        ChargeGroup& group = groups[groupOf(p.charge)];
        ++count[groupOf(p.charge) + 1];
        group.lowest = std::min(group.lowest, p.monoMass);
        group.binWidth = std::max(group.binWidth, p.monoMass);
      }
    size_t offset = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
      ChargeGroup& group = groups[g];
      const size_t size = count[g + 1];
      group.begin = offset;
      group.end = offset + size;
      offset += size;
      size_t bins = std::max<size_t>(1, size / 4);
      double width = (group.binWidth - group.lowest) / static_cast<double>(bins);
      if (!(width > 0) || !std::isfinite(width)) {
        bins = 1;
        width = 1;
      }
      group.binWidth = width;
      group.binStart.assign(bins + 1, 0);
    }

    // Counting sort into the bins, then each bin sorted by mass.
    std::vector<uint32_t> bin(total);
    for (size_t s = 0; s < scans.size(); ++s) {
      const std::vector<sPep>& list = scans[s].peptides;
      for (size_t k = 0; k < list.size(); ++k) {
        if (!std::isfinite(list[k].monoMass)) continue;
        ChargeGroup& group = groups[groupOf(list[k].charge)];
        const size_t b = group.binOf(list[k].monoMass);
        bin[firstOfScan[s] + k] = static_cast<uint32_t>(b);
        ++group.binStart[b + 1];
      }
    }
    for (ChargeGroup& group : groups)
      for (size_t b = 1; b < group.binStart.size(); ++b) group.binStart[b] += group.binStart[b - 1];
    std::vector<std::vector<uint32_t>> next(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) next[g].assign(groups[g].binStart.begin(), groups[g].binStart.end() - 1);
    entries.resize(offset);
    for (size_t s = 0; s < scans.size(); ++s) {
      const std::vector<sPep>& list = scans[s].peptides;
      for (size_t k = 0; k < list.size(); ++k) {
        if (!std::isfinite(list[k].monoMass)) continue;
        const size_t g = groupOf(list[k].charge);
        const size_t at = groups[g].begin + next[g][bin[firstOfScan[s] + k]]++;
        entries[at] = {list[k].monoMass, static_cast<uint32_t>(s), static_cast<uint32_t>(k)};
      }
    }
    for (const ChargeGroup& group : groups)
      for (size_t b = 0; b + 1 < group.binStart.size(); ++b)
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(group.begin + group.binStart[b]),
                  entries.begin() + static_cast<std::ptrdiff_t>(group.begin + group.binStart[b + 1]),
                  [](const Entry& x, const Entry& y) { return x.mass < y.mass; });
  }

  void findIndexed(int i, const sPep& seed, std::vector<iTwo>& run, std::vector<uint64_t>& candidates) const {
    auto g = std::lower_bound(groups.begin(), groups.end(), seed.charge,
                              [](const ChargeGroup& a, int charge) { return a.charge < charge; });
    if (g == groups.end() || g->charge != seed.charge) return;
    const double m = seed.monoMass;
    // A margin far beyond the rounding of the exact test keeps the window a
    // superset of the peptides that pass it.
    const double halfWidth = ppm * m / 1000000 * (1 + 1e-6);
    const double low = m - halfWidth;
    const double high = m + halfWidth;
    const size_t b = g->binOf(low);
    const auto groupStart = entries.begin() + static_cast<std::ptrdiff_t>(g->begin);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(g->end);
    auto it = std::lower_bound(groupStart + g->binStart[b], groupStart + g->binStart[b + 1], low,
                               [](const Entry& e, double v) { return e.mass < v; });
    candidates.clear();
    const uint32_t seedScan = static_cast<uint32_t>(i);
    for (; it != last && it->mass <= high; ++it) {
      if (it->scan <= seedScan || used[firstOfScan[it->scan] + it->pos]) continue;
      if (!fitsSeed(m, it->mass, ppm)) continue;
      candidates.push_back(static_cast<uint64_t>(it->scan) << 32 | it->pos);
    }
    std::sort(candidates.begin(), candidates.end());
    long previous = i;
    for (size_t c = 0; c < candidates.size(); ++c) {
      const long scan = static_cast<long>(candidates[c] >> 32);
      if (scan == previous) continue;  // a scan gives its first fitting peptide only
      if (gapEndsRun(scan - previous - 1, gap)) return;
      run.push_back({static_cast<int>(scan), static_cast<int>(candidates[c] & 0xffffffffu)});
      previous = scan;
    }
  }

  void findLinear(int i, const sPep& seed, std::vector<iTwo>& run) const {
    long misses = 0;
    for (size_t k = static_cast<size_t>(i) + 1; k < scans.size(); ++k) {
      const std::vector<sPep>& list = scans[k].peptides;
      size_t found = list.size();
      for (size_t p = 0; p < list.size(); ++p) {
        if (list[p].charge == seed.charge && used[firstOfScan[k] + p] == 0 &&
            fitsSeed(seed.monoMass, list[p].monoMass, ppm)) {
          found = p;
          break;
        }
      }
      if (found < list.size()) {
        run.push_back({static_cast<int>(k), static_cast<int>(found)});
        misses = 0;
      } else {
        if (gapEndsRun(++misses, gap)) return;
      }
    }
  }

  const std::vector<sScan>& scans;
  const double ppm;
  const double gap;
  const bool perScan;
  std::vector<size_t> firstOfScan;
  std::vector<uint8_t> used;
  std::vector<Entry> entries;
  std::vector<ChargeGroup> groups;
  std::vector<uint32_t> scanOrder;
  std::vector<size_t> scanOrderStart;
};

void fillFeature(realPep& f, const std::vector<sScan>& scans, const std::vector<iTwo>& run) {
  auto scanOf = [&](const iTwo& o) -> const sScan& { return scans[o.scanIndex]; };
  auto pepOf = [&](const iTwo& o) -> const sPep& { return scans[o.scanIndex].peptides[o.pepIndex]; };
  const iTwo& first = run.front();
  const iTwo& last = run.back();

  size_t best = 0;
  float bestIntensity = 0;
  float summedIntensity = 0;
  double summedMass = 0;
  f.profile.reserve(run.size());
  for (size_t r = 0; r < run.size(); ++r) {
    const sPep& p = pepOf(run[r]);
    if (p.intensity > bestIntensity) {
      bestIntensity = p.intensity;
      best = r;
    }
    summedIntensity += p.intensity;
    summedMass += p.monoMass;
    f.profile.push_back({scanOf(run[r]).scanNumber, p.intensity});
  }
  const sPep& bestPep = pepOf(run[best]);
  const sScan& bestScan = scanOf(run[best]);

  f.fileName = scanOf(first).fileName;
  f.firstScan = scanOf(first).scanNumber;
  f.lastScan = scanOf(last).scanNumber;
  f.numScans = static_cast<int>(run.size());
  f.charge = pepOf(first).charge;
  f.monoMass = bestPep.monoMass;
  f.basePeak = bestPep.basePeak;
  f.bestIntensity = bestIntensity;
  f.summedIntensity = summedIntensity;
  f.bestRTime = bestScan.rTime;
  f.firstRTime = scanOf(first).rTime;
  f.lastRTime = scanOf(last).rTime;
  f.bestCorrelation = bestPep.correlation;
  f.modifications = pepOf(first).modifications.str();
  f.annotation = "NULL";
  f.bestScan = bestScan.scanNumber;
  f.firstMonoMass = pepOf(first).monoMass;
  f.lastMonoMass = pepOf(last).monoMass;
  f.avgMonoMass = summedMass / static_cast<double>(run.size());
  f.marked = false;
  f.firstIntensity = pepOf(first).intensity;
  f.lastIntensity = pepOf(last).intensity;
  f.spareInt = 0;
}

bool writeTable(FILE* table, const std::vector<realPep>& peps) {
  fputs("File\tFirst Scan\tLast Scan\tNum of Scans\tBestScan\tCharge\tMonoisotopic Mass\tBase Isotope Peak\t"
        "Best Intensity\tSummed Intensity\tFirst RTime\tLast RTime\tBest RTime\tBest Correlation\tModifications\n",
        table);
  for (const realPep& p : peps)
    fprintf(table, "%s\t%d\t%d\t%d\t%d\t%d\t%lf\t%lf\t%f\t%f\t%f\t%f\t%f\t%lf\t%s\n", p.fileName.c_str(), p.firstScan,
            p.lastScan, p.numScans, p.bestScan, p.charge, p.monoMass, p.basePeak,
            static_cast<double>(p.bestIntensity), static_cast<double>(p.summedIntensity),
            static_cast<double>(p.firstRTime), static_cast<double>(p.lastRTime), static_cast<double>(p.bestRTime),
            p.bestCorrelation, p.modifications.c_str());
  return ferror(table) == 0;
}

// Work items per thread, so that uneven items still share out evenly.
constexpr size_t kPartsPerThread = 4;
// Feature records made in a round before the scans done with are emptied.
constexpr size_t kFeaturesPerRound = 1 << 14;

// The features a search found, runs of peptide numbers one after another.
// Peptide numbers are 32-bit, so every offset into the runs is too. The runs
// whose records are made are given back from the front, a block at a time.
struct FoundRuns {
  std::deque<uint32_t> joined;  // from offset `dropped` on
  size_t dropped = 0;
  std::vector<uint32_t> runEnds;
  size_t runStart(size_t run) const { return run == 0 ? 0 : runEnds[run - 1]; }
  uint32_t at(size_t offset) const { return joined[offset - dropped]; }
  size_t size() const { return dropped + joined.size(); }
  void dropBefore(size_t offset) {
    for (; dropped < offset; ++dropped) joined.pop_front();
  }
};

// Where a feature's run lies: its region's runs, and its place among them.
struct RunPlace {
  uint32_t region;
  uint32_t run;
};

// The search from every seed that eachSeed hands out, in file order.
template <typename EachSeed>
void searchRuns(RunFinder& finder, double persist, FoundRuns& out, EachSeed eachSeed) {
  std::vector<iTwo> run;
  std::vector<uint64_t> candidates;
  eachSeed([&](int i, int j) {
    // Peptides taken by an earlier run have left the list; the next one
    // moves up into their place.
    if (finder.isUsed(i, j)) return;
    finder.findRun(i, j, run, candidates);
    const int matchCount = static_cast<int>(run.size()) - 1;
    if (persist - 1 > static_cast<double>(matchCount)) return;
    for (const iTwo& o : run) {
      finder.markUsed(o);
      out.joined.push_back(finder.indexOf(o));
    }
    out.runEnds.push_back(static_cast<uint32_t>(out.size()));
  });
}

}  // namespace

void cPersistPep::findPeps(const char* tableFileName) {
  std::vector<realPep>().swap(peps);
  std::vector<realPep>().swap(rejects);

  FileHandle table;
  if (tableFileName != nullptr && tableFileName[0] != '\0') {
    table = FileHandle(tableFileName, "w");
    if (!table.isOpen()) {
      printf("Cannot write to %s\n", tableFileName);
      fflush(stdout);
      return;
    }
  }

  int featureCount = 0;
  {
    WorkerPool pool(threads);
    const size_t parts = static_cast<size_t>(threads) * kPartsPerThread;
    RunFinder finder(scans, ppm, gap, pool, parts);
    SearchRegions regions =
        threads > 1 ? splitIntoRegions(scans, finder.peptideNumbers(), ppm, parts, pool, parts) : SearchRegions();
    // The runs of each region's features, one after another, as peptide
    // numbers; the records are made after the search, when its index is gone.
    // Each peptide joins one run at most.
    std::vector<FoundRuns> found(regions.count);

    if (regions.count == 1) {
      searchRuns(finder, persist, found[0], [&](auto&& seed) {
        for (size_t i = 0; i < scans.size(); ++i)
          for (size_t j = 0; j < scans[i].peptides.size(); ++j) seed(static_cast<int>(i), static_cast<int>(j));
      });
    } else {
      forEachItem(pool, regions.count, [&](size_t r) {
        searchRuns(finder, persist, found[r], [&](auto&& seed) {
          size_t number = 0;
          for (size_t i = 0; i < scans.size(); ++i)
            for (size_t j = 0; j < scans[i].peptides.size(); ++j, ++number)
              if (regions.regionOf[number] == r) seed(static_cast<int>(i), static_cast<int>(j));
        });
      });
    }
    finder.dropIndex();

    // The features in the order of their seeds, as the search in file order
    // finds them: the first peptide of a run is its seed. Each region's runs
    // are in that order already, so with regions the features come from a
    // merge of theirs by seed, taken a round at a time.
    std::vector<uint32_t>().swap(regions.regionOf);
    size_t features = 0;
    for (const FoundRuns& runs : found) features += runs.runEnds.size();
    featureCount = static_cast<int>(features);
    auto seedOf = [&](uint32_t region, uint32_t run) { return found[region].at(found[region].runStart(run)); };
    using Head = std::pair<uint32_t, uint32_t>;  // a region's next seed, and the region
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<uint32_t> nextRun(found.size(), 0);
    for (uint32_t r = 0; r < found.size(); ++r)
      if (!found[r].runEnds.empty()) heads.push({seedOf(r, 0), r});
    auto takePlace = [&]() {
      const uint32_t r = heads.top().second;
      heads.pop();
      const uint32_t run = nextRun[r]++;
      if (nextRun[r] < found[r].runEnds.size()) heads.push({seedOf(r, nextRun[r]), r});
      return RunPlace{r, run};
    };
    std::vector<RunPlace> places;  // the round's

    // The records are made in rounds, in seed order, and after each round the
    // scans that no later feature reaches give up their used peptides: a run
    // starts at its seed and goes on in later scans, so scans before the next
    // round's first seed are done with. The store shrinks as the records grow,
    // and the record list's pages are touched only as records are made, so the
    // two are never held whole at once. The peptides left stay for the rest of
    // the run.
    auto runOf = [&](RunPlace place, std::vector<iTwo>& run) {
      const FoundRuns& runs = found[place.region];
      run.clear();
      for (size_t o = runs.runStart(place.run); o < runs.runEnds[place.run]; ++o)
        run.push_back(finder.observation(runs.at(o)));
    };
    auto dropUsed = [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        std::vector<sPep>& list = scans[i].peptides;
        size_t kept = 0;
        for (size_t j = 0; j < list.size(); ++j) {
          if (finder.isUsed(static_cast<int>(i), static_cast<int>(j))) continue;
          if (kept != j) list[kept] = std::move(list[j]);
          ++kept;
        }
        if (kept == list.size()) continue;
        std::vector<sPep>(std::make_move_iterator(list.begin()),
                          std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(kept)))
            .swap(list);
      }
    };
    peps.reserve(features);
    size_t scansDone = 0;
    for (size_t first = 0; first < features || scansDone < scans.size();) {
      const size_t last = std::min(features, first + kFeaturesPerRound);
      peps.resize(last);
      places.clear();
      for (size_t f = first; f < last; ++f) places.push_back(takePlace());
      forEachRange(pool, last - first, parts, [&](size_t, size_t begin, size_t end) {
        std::vector<iTwo> run;
        for (size_t k = begin; k < end; ++k) {
          runOf(places[k], run);
          fillFeature(peps[first + k], scans, run);
        }
      });
      for (size_t r = 0; r < found.size(); ++r)
        found[r].dropBefore(nextRun[r] == 0 ? 0 : found[r].runEnds[nextRun[r] - 1]);
      const size_t reached =
          heads.empty() ? scans.size() : static_cast<size_t>(finder.observation(heads.top().first).scanIndex);
      if (reached > scansDone)
        forEachRange(pool, reached - scansDone, parts,
                     [&](size_t, size_t begin, size_t end) { dropUsed(scansDone + begin, scansDone + end); });
      scansDone = std::max(scansDone, reached);
      first = last;
      givePagesBack();
    }
    std::vector<FoundRuns>().swap(found);
    std::vector<RunPlace>().swap(places);
  }
  givePagesBack();

  filterFeatures(featureCount);

  if (table.isOpen()) {
    bool written = writeTable(table.get(), peps);
    written = table.close() && written;
    if (!written) {
      printf("Cannot write to %s\n", tableFileName);
      fflush(stdout);
    }
  }
}

void cPersistPep::takeFeatures(std::vector<realPep> features) {
  peps = std::move(features);
  std::vector<realPep>().swap(rejects);
  filterFeatures(size());
}

void cPersistPep::filterFeatures(int featureCount) {
  std::cout << "Persistent PIDs: " << featureCount << std::endl;

  // Decided first, so that each record moves at most once: the kept ones
  // close up in place, the rejected go to rejects, contaminants before those
  // out of the mass range, each in feature order.
  enum Verdict : uint8_t { kKept, kContaminant, kOutOfRange };
  std::vector<uint8_t> verdict(peps.size(), kKept);
  size_t contaminants = 0;
  size_t outOfRange = 0;
  for (size_t i = 0; i < peps.size(); ++i) {
    const realPep& p = peps[i];
    const float duration = p.lastRTime - p.firstRTime;
    if (static_cast<double>(duration) > contam) {
      verdict[i] = kContaminant;
      ++contaminants;
    } else if (p.monoMass < minMass || p.monoMass > maxMass) {
      verdict[i] = kOutOfRange;
      ++outOfRange;
    }
  }
  std::cout << "After removing contaminants: " << peps.size() - contaminants << std::endl;

  rejects.reserve(rejects.size() + contaminants + outOfRange);
  for (uint8_t wanted : {kContaminant, kOutOfRange})
    for (size_t i = 0; i < peps.size(); ++i)
      if (verdict[i] == wanted) rejects.push_back(std::move(peps[i]));
  size_t kept = 0;
  for (size_t i = 0; i < peps.size(); ++i) {
    if (verdict[i] != kKept) continue;
    if (kept != i) peps[kept] = std::move(peps[i]);
    ++kept;
  }
  peps.erase(peps.begin() + static_cast<std::ptrdiff_t>(kept), peps.end());
  std::cout << "From range " << minMass << " to " << maxMass << ": " << peps.size() << std::endl;
}
