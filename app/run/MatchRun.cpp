#include "run/MatchRun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/OutputFormat.h"
#include "cli/RunFileChecks.h"
#include "cli/RunThreads.h"
#include "match/IsotopeMatcher.h"
#include "match/Matcher.h"
#include "MSObject.h"
#include "MSReader.h"
#include "run/PipelinedSteps.h"
#include "run/RunSteps.h"
#include "run/UnreadDataFile.h"
#include "Spectrum.h"

namespace {

constexpr int kBatchLimit = 500;  // a collection holding more is written out
constexpr int kBlockSize = 1000;  // scans per block line of the summary
constexpr int kChargeSlots = 10;

void print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// What the summary counts.
struct ScanTally {
  int noMatchCount = 0, singleMatchCount = 0, multiMatchCount = 0, multiMatchStates = 0;
  int chargeCounts[kChargeSlots] = {};
  std::vector<int> scanMatchCounts;
};

void printSummary(const ScanTally& tally) {
  const std::vector<int>& scanMatchCounts = tally.scanMatchCounts;
  std::printf("%d scans had no visible parental distribution.\n", tally.noMatchCount);
  std::printf("%d scans had a single parental distribution.\n", tally.singleMatchCount);
  std::printf("%d scans had multiple possible parental distributions.\n", tally.multiMatchCount);
  std::printf("\nScan:\tNeg\tPos\n");
  int neg = 0, pos = 0;
  const size_t total = scanMatchCounts.size();
  for (size_t i = 0; i < total; i++) {
    if (scanMatchCounts[i] == 0) neg++;
    else pos++;
    if ((i + 1) % kBlockSize == 0) {
      std::printf("%zu\t%d\t%d\n", i + 1, neg, pos);
      neg = pos = 0;
    }
  }
  std::printf("%zu\t%d\t%d\n", total, neg, pos);
  std::printf("\nUnknown charge: %d\n", tally.chargeCounts[0]);
  for (int z = 1; z < kChargeSlots; z++) std::printf("+%d: %d\n", z, tally.chargeCounts[z]);
  std::printf("%d singles and %d doubles total.\n", tally.singleMatchCount, tally.multiMatchStates);
  std::fflush(stdout);
}

// The matching, scan after scan from the first one read; the steps read, append
// and show. The record, the tally and the batches are the loop's own.
struct ScanMatching {
  ScanMatching(cPersistPep& store, PrecursorMatcher& matcher, IsotopeMatcher& isotopeMatcher, const RunOptions& options,
               RunRecord* record, RunOutput& pos, RunOutput& neg)
      : store(store), matcher(matcher), isotopeMatcher(isotopeMatcher), options(options), record(record), pos(pos),
        neg(neg) {}

  cPersistPep& store;
  PrecursorMatcher& matcher;
  IsotopeMatcher& isotopeMatcher;
  const RunOptions& options;
  RunRecord* record;
  RunOutput& pos;
  RunOutput& neg;
  std::unique_ptr<MSObject> posBatch{new MSObject};
  std::unique_ptr<MSObject> negBatch{new MSObject};
  ScanTally tally;
  std::vector<int> candidates;
  std::vector<double> assignedMZ;  // --hires: the monoisotopic m/z each candidate gives the scan

  // False when a step stopped the run.
  bool run(Spectrum& spec, RunSteps& steps);
};

bool ScanMatching::run(Spectrum& spec, RunSteps& steps) {
  while (spec.getScanNumber(false) > 0) {
    const int matchCount =
        options.hires
            ? isotopeMatcher.findCandidates(spec.getMZ(), spec.getRTime(), spec.getIsolationWidth(), candidates, assignedMZ)
            : matcher.findCandidates(spec.getMZ(), spec.getRTime(), candidates);
    tally.scanMatchCounts.push_back(matchCount);
    if (record != nullptr) {
      record->addScan(spec, matchCount > 0);
      for (size_t i = 0; i < candidates.size(); i++) {
        AssignedFeature assigned = assignedFeature(store.at(static_cast<unsigned int>(candidates[i])));
        if (options.hires) assigned.monoMZ = assignedMZ[i];
        record->addFeature(assigned);
      }
    }
    spec.setFileType(MS2);
    if (matchCount == 0) {
      tally.noMatchCount++;
      negBatch->add(std::move(spec));  // refilled by the read below
      if (negBatch->size() > kBatchLimit && !steps.append(neg, negBatch)) return false;
      tally.chargeCounts[0]++;
    } else {
      if (options.hires) setIsotopeChargeStates(spec, store, candidates, assignedMZ, pos.format);
      else setChargeStates(spec, store, candidates, pos.format);
      if (candidates.size() == 1) {
        tally.singleMatchCount++;
      } else {
        tally.multiMatchCount++;
        tally.multiMatchStates += static_cast<int>(candidates.size());
      }
      posBatch->add(std::move(spec));
      if (posBatch->size() > kBatchLimit && !steps.append(pos, posBatch)) return false;
    }

    if (!steps.readNext(spec)) return false;

    // Charges outside the slots (10 or more, or negative) are not counted.
    for (int position : candidates) {
      const int z = store.at(static_cast<unsigned int>(position)).charge;
      if (z >= 0 && z < kChargeSlots) tally.chargeCounts[z]++;
    }
    steps.showProgress();
  }
  return true;
}

}  // namespace

ExitStatus matchMS2(cPersistPep& store, const char* dataFile, const char* posFile, const char* negFile,
                    const char* dvFile, const RunOptions& options, RunRecord* record) {
  OutputFormats formats{};
  if (!requireOutputFormats(posFile, negFile, formats)) return kExitOutputRefused;
  std::string refusal;
  if (checkOutputNames(dataFile, posFile, negFile, dvFile, refusal) != kExitRan ||
      checkSideOutputNames(options, dataFile, posFile, negFile, dvFile, refusal) != kExitRan) {
    std::printf("%s\n", refusal.c_str());
    std::fflush(stdout);
    return kExitOutputRefused;
  }

  print("Sorting Dorvane results...");
  store.sortBasePeak();
  print("Done!\n");

  print("Building lookup table...");
  PrecursorMatcher matcher;
  IsotopeMatcher isotopeMatcher;
  if (options.hires)
    isotopeMatcher.build(store, IsotopeMatchSettings{ppmTolerance, rtTolerance, options.coIsolation});
  else
    matcher.buildLookupTable(store);
  print("Done!\n");

  print("Matching MS/MS...0");
  Spectrum spec;
  const int threads = runThreads(options.threads);
  MSReader reader, posWriter, negWriter;
  reader.setFilter(MS2);
  reader.setThreads(threads);
  const MSFileFormat dataFormat = reader.checkFileFormat(dataFile);
  const bool firstFound = reader.readFile(dataFile, dataFormat, spec, 0);
  if (record != nullptr) record->setDataFormat(dataFormat);
  if (reader.lastReadState() == ReadState::indexCorrupted) return kExitUnreadableInput;
  // No output is made for a run that has nothing to write.
  if (spec.getScanNumber(false) <= 0) {
    print("\n");
    // Reading ends at a scan number of 0 or less, as it always has; a scan so
    // numbered is there when it has a precursor or peaks.
    if (firstFound && (spec.getMZ() > 0 || spec.size() > 0))
      std::fprintf(stderr, "Error: no MS/MS scan was read from %s: its first MS/MS scan has the scan number %d, "
                           "and reading ends at a scan number of 0 or less.\n", dataFile, spec.getScanNumber(false));
    else
      reportNoScanRead(dataFile);
    std::fflush(stderr);
    return kExitUnreadableInput;
  }

  MSObject headerOnly;
  headerOnly.setHeader(*reader.getHeader());
  headerOnly.addToHeader(std::string("FileGenerator\tPelorin v1.25\n"));

  posWriter.setPrecisionMZ(4);
  negWriter.setPrecisionMZ(4);
  posWriter.setHighResMGF(true);
  negWriter.setHighResMGF(false);
  // The readers deliver each file's own unit; ms2, bms2 and cms2 outputs carry minutes.
  posWriter.setRTimeInSeconds(givesSeconds(dataFormat));
  negWriter.setRTimeInSeconds(givesSeconds(dataFormat));
  posWriter.setThreads(threads);
  negWriter.setThreads(threads);
  posWriter.setMgfRunName(options.runName);
  negWriter.setMgfRunName(options.runName);
  const PeakCompression compression = options.compression == "fast" ? PeakCompression::fast : PeakCompression::standard;
  posWriter.setPeakCompression(compression);
  negWriter.setPeakCompression(compression);
  // mzML outputs name the data file as their source, with its checksum: read
  // once for both, on a thread of its own beside the run (with one thread too:
  // hashing the data file after the run would add half a second a gigabyte).
  const bool mzmlOutput = formats.pos == mzML || formats.neg == mzML;
  std::future<std::string> dataChecksum;
  if (mzmlOutput) {
    try {
      dataChecksum = std::async(std::launch::async, sha1OfFile, dataFile);
    } catch (const std::system_error&) {  // no thread to be had: hashed at the end
      dataChecksum = std::async(std::launch::deferred, sha1OfFile, dataFile);
    }
  }
  for (MSReader* writer : {&posWriter, &negWriter}) {
    writer->setMzmlZlib(options.mzmlZlib);
    writer->setMzmlSource(dataFile, dataFormat);
  }

  posWriter.writeFile(posFile, formats.pos, headerOnly, nullptr);
  if (!posWriter.lastWriteOK()) return reportOutputFailed("Pos", posFile);
  negWriter.writeFile(negFile, formats.neg, headerOnly, nullptr);
  if (!negWriter.lastWriteOK()) return reportOutputFailed("Neg", negFile);

  RunOutput pos{posWriter, posFile, formats.pos, "Pos"};
  RunOutput neg{negWriter, negFile, formats.neg, "Neg"};
  ScanMatching matching(store, matcher, isotopeMatcher, options, record, pos, neg);
  ExitStatus status = kExitRan;
  bool pipelined = false;
  if (threads > 1) {
    PipelinedSteps steps(reader);
    pipelined = steps.run([&](RunSteps& s) { matching.run(spec, s); });
    status = steps.status();
  }
  if (!pipelined) {  // one thread, or no threads to be had
    SequentialSteps steps(reader);
    matching.run(spec, steps);
    status = steps.status();
  }
  if (status != kExitRan) return status;

  if (appendToOutput(pos, *matching.posBatch) != kExitRan || appendToOutput(neg, *matching.negBatch) != kExitRan)
    return kExitOutputFailed;
  // An mzML output gets its index and checksums now; other formats are complete already.
  if (mzmlOutput) {
    const std::string checksum = dataChecksum.get();
    posWriter.setMzmlSourceChecksum(checksum);
    negWriter.setMzmlSourceChecksum(checksum);
  }
  // Each checksum reads its whole file: the two files at once, as the data
  // file's checksum beside the run.
  std::future<void> posFinished;
  if (mzmlOutput) {
    try {
      posFinished = std::async(std::launch::async, [&posWriter] { posWriter.finishOutput(); });
    } catch (const std::system_error&) {  // no thread to be had: one after the other
    }
  }
  if (!posFinished.valid()) posWriter.finishOutput();
  negWriter.finishOutput();
  if (posFinished.valid()) posFinished.get();
  if (!posWriter.lastWriteOK()) return reportOutputFailed("Pos", posFile);
  if (!negWriter.lastWriteOK()) return reportOutputFailed("Neg", negFile);
  print("Done!\n");

  printSummary(matching.tally);
  return kExitRan;
}
