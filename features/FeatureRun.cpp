#include "FeatureRun.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <new>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "Centroiding.h"
#include "DvWriter.h"
#include <velomar/MSReader.h>
#include <velomar/UsableCpus.h>

std::vector<FoundDistribution> scanDistributions(std::vector<Peak_T>& peaks, const FeatureOptions& options,
                                                 IsotopeModelCache& models, bool* profile) {
  auto byMz = [](const Peak_T& a, const Peak_T& b) { return a.mz < b.mz; };
  if (!std::is_sorted(peaks.begin(), peaks.end(), byMz))
    std::stable_sort(peaks.begin(), peaks.end(), byMz);
  const bool asProfile = options.peaks == PeakMode::Profile ||
                         (options.peaks == PeakMode::Auto && looksLikeProfile(peaks));
  if (profile) *profile = asProfile;
  if (asProfile) peaks = centroidProfile(peaks);
  return findDistributions(peaks, options.finder, models);
}

bool isMs1Scan(Spectrum& spec) {
  // Text and binary scans carry their file's kind and the record's default MS
  // level (2); the XML readers leave the kind unspecified and give the level.
  if (spec.getFileType() == MS1) return true;
  return spec.getFileType() == Unspecified && spec.getMsLevel() == 1;
}

namespace {

// Scans in flight (read, not yet written) per worker: enough to keep every
// worker busy while one slow scan holds up the writing.
constexpr size_t kSlotsPerWorker = 4;

struct Slot {
  int scanNumber = 0;
  double rTime = 0;
  std::vector<Peak_T> peaks;
  std::string text;
  bool ready = false;
};

class OrderedRun {
 public:
  OrderedRun(const FeatureOptions& options, const DvScanSink& sink, size_t workers)
      : options(options), sink(sink), slots(workers * kSlotsPerWorker), token(dvFileToken(options.dataFile)) {}

  bool run(size_t workers, FeatureRunCounts& counts);

 private:
  void work();

  const FeatureOptions& options;
  const DvScanSink& sink;
  std::vector<Slot> slots;
  std::string token;

  std::mutex lock;
  std::condition_variable slotFree;
  std::condition_variable workWaiting;
  std::deque<size_t> pending;  // indexes read and not yet taken by a worker
  size_t read = 0;
  size_t written = 0;
  bool finished = false;
  bool writeOK = true;
  bool outOfMemory = false;
  long profileScans = 0;
  long distributions = 0;
  SpacingAccuracy spacing;
};

void OrderedRun::work() {
  IsotopeModelCache models;
  SpacingAccuracy mySpacing;  // joined to the run's once this worker is done
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    workWaiting.wait(guard, [this] { return finished || !pending.empty(); });
    if (pending.empty()) {
      spacing.add(mySpacing);
      return;
    }
    const size_t index = pending.front();
    pending.pop_front();
    Slot& slot = slots[index % slots.size()];
    guard.unlock();

    bool profile = false;
    size_t foundCount = 0;
    bool failed = false;
    try {
      const std::vector<FoundDistribution> found = scanDistributions(slot.peaks, options, models, &profile);
      foundCount = found.size();
      for (const FoundDistribution& d : found) mySpacing.add(d);
      slot.text.clear();
      appendDvScan(slot.text, slot.scanNumber, slot.rTime, token, found);
    } catch (const std::bad_alloc&) {
      slot.text.clear();
      failed = true;
    }

    guard.lock();
    slot.ready = true;
    outOfMemory = outOfMemory || failed;
    profileScans += profile ? 1 : 0;
    distributions += static_cast<long>(foundCount);
    // Whoever finishes the next scan in file order writes it and those after it.
    bool wroteAny = false;
    while (written < read && slots[written % slots.size()].ready) {
      Slot& next = slots[written % slots.size()];
      if (writeOK && !sink(next.text)) writeOK = false;
      next.ready = false;
      ++written;
      wroteAny = true;
    }
    if (wroteAny) slotFree.notify_all();
  }
}

bool OrderedRun::run(size_t workers, FeatureRunCounts& counts) {
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i) {
    try {
      threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      if (threads.empty()) throw;
      break;  // the system gives no more threads: work with those there are
    }
  }

  // The workers are joined however reading ends: a thread left running at the
  // end of its scope would end the process without a word.
  std::exception_ptr readFailure;
  try {
    MSReader reader;
    reader.setFilter(MS1);
    Spectrum spec;
    const char* name = options.dataFile.c_str();
    for (;;) {
      reader.readFile(name, spec);
      name = nullptr;
      if (spec.getScanNumber() == 0) break;
      if (!isMs1Scan(spec)) continue;
      std::unique_lock<std::mutex> guard(lock);
      slotFree.wait(guard, [this] { return read - written < slots.size(); });
      Slot& slot = slots[read % slots.size()];
      slot.scanNumber = spec.getScanNumber();
      slot.rTime = spec.getRTime();
      slot.peaks.swap(*spec.getPeaks());
      spec.getPeaks()->clear();  // the slot's old peaks, now the reader's scratch space
      pending.push_back(read);
      ++read;
      workWaiting.notify_one();
    }
  } catch (...) {
    readFailure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
  }
  workWaiting.notify_all();
  for (std::thread& t : threads) t.join();
  if (readFailure) std::rethrow_exception(readFailure);
  if (outOfMemory) throw std::bad_alloc();

  counts.ms1Scans = static_cast<long>(read);
  counts.profileScans = profileScans;
  counts.distributions = distributions;
  counts.spacing = spacing;
  return writeOK;
}

}  // namespace

bool runFeatureSearch(const FeatureOptions& options, const DvScanSink& sink, FeatureRunCounts& counts) {
  size_t workers = options.threads > 0 ? static_cast<size_t>(options.threads) : static_cast<size_t>(usableCpus());
  if (workers == 0) workers = 1;
  OrderedRun run(options, sink, workers);
  return run.run(workers, counts);
}

bool runFeatureSearch(const FeatureOptions& options, FILE* out, FeatureRunCounts& counts) {
  const DvScanSink toFile = [out](const std::string& lines) {
    return std::fwrite(lines.data(), 1, lines.size(), out) == lines.size();
  };
  return runFeatureSearch(options, toFile, counts);
}
