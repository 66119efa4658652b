#include "run/PipelinedSteps.h"

#include <utility>

#include "io/ParallelWork.h"
#include "run/MatchRun.h"

namespace {

// Scans handed from the reading stage at once, fewer when they hold many
// peaks, and how many such hand-offs may wait: about a batch of scans read
// ahead, and at most about 32 MB of peaks. (More chunks let the matching go on
// while a reader decodes its next block, but the writing sets the pace, so
// they only cost memory.)
constexpr size_t kChunkScans = 64;
constexpr size_t kChunkPeaks = size_t{1} << 18;
constexpr size_t kChunksAhead = 8;
// Chunks in use never reach this, so handing one back never waits.
constexpr size_t kSpentChunks = 2 * kChunksAhead;
// Hand-offs to the writing stage, each with one full batch: two wait while a
// third is written.
constexpr size_t kBatchesAhead = 2;
// Batches alive: the two being filled, those waiting and the one being written;
// a batch is made only when none comes back, so these never fill up.
constexpr size_t kSpentBatches = 8;

}  // namespace

PipelinedSteps::PipelinedSteps(MSReader& reader)
    : reader(reader), reads(kChunksAhead), spentReads(kSpentChunks), writes(kBatchesAhead),
      spentBatches(kSpentBatches) {}

bool PipelinedSteps::run(const std::function<void(RunSteps&)>& matchLoop) {
  auto match = [&] {
    try {
      matchLoop(*this);
      handOver();
    } catch (...) {
      stop(kExitRan, std::current_exception());
    }
    writes.close();
    reads.close();  // a reading stage still going stops at its next hand-off
  };
  if (!runAtOnce({[this] { readScans(); }, [this] { writeBatches(); }, match})) return false;
  if (failure) std::rethrow_exception(failure);
  return true;
}

void PipelinedSteps::readScans() {
  reader.holdMessages(true);
  try {
    for (bool last = false; !last;) {
      ReadChunk next;
      if (!spentReads.tryTake(next)) next.resize(kChunkScans);
      size_t count = 0;
      for (size_t peaks = 0; !last && count < next.size() && peaks < kChunkPeaks;) {
        ScanRead& r = next[count++];
        r.failure = nullptr;
        r.corrupted = false;
        try {
          reader.readFile(nullptr, r.spec, 0);
          r.corrupted = reader.lastReadState() == ReadState::indexCorrupted;
          r.percent = reader.getPercent();
        } catch (...) {
          r.failure = std::current_exception();
        }
        r.said = reader.takeMessages();
        last = r.failure || r.corrupted || r.spec.getScanNumber(false) <= 0;
        peaks += r.spec.getPeaks()->size();
      }
      next.resize(count);
      if (!reads.put(std::move(next))) break;  // the run stopped
    }
  } catch (...) {  // no memory for a chunk: the matching stage stops at the gap
    std::exception_ptr lost = std::current_exception();
    ReadChunk last(1);
    last[0].failure = lost;
    reads.put(std::move(last));
  }
  reader.holdMessages(false);
  reads.close();
}

bool PipelinedSteps::readNext(Spectrum& spec) {
  if (nextRead == chunk.size()) {
    if (!chunk.empty()) {
      chunk.resize(kChunkScans);  // the spectra keep their room for peaks
      spentReads.put(std::move(chunk));
      chunk.clear();
    }
    nextRead = 0;
    if (!reads.take(chunk) || chunk.empty()) {
      stop(kExitRan, std::make_exception_ptr(std::bad_alloc()));
      return false;
    }
  }
  ScanRead& r = chunk[nextRead++];
  std::swap(spec, r.spec);  // spec's room for peaks goes back for another read
  lastPercent = r.percent;
  if (!r.said.empty()) {
    WriteStep say(WriteStep::Kind::say);
    say.said = std::move(r.said);
    pending.push_back(std::move(say));
  }
  if (r.failure) {
    stop(kExitRan, r.failure);
    return false;
  }
  if (r.corrupted) {
    stop(kExitUnreadableInput, nullptr);
    return false;
  }
  return true;
}

void PipelinedSteps::showProgress() {
  // The line shows a figure only when it rises past every figure before it: a
  // step that cannot is not handed on (all but about a hundred of a run's).
  if (lastPercent <= queuedPercent) return;
  queuedPercent = lastPercent;
  WriteStep shown(WriteStep::Kind::progress);
  shown.percent = lastPercent;
  pending.push_back(std::move(shown));
}

bool PipelinedSteps::append(RunOutput& output, std::unique_ptr<MSObject>& batch) {
  WriteStep appended(WriteStep::Kind::append);
  appended.output = &output;
  appended.batch = std::move(batch);
  if (!spentBatches.tryTake(batch)) batch.reset(new MSObject);
  pending.push_back(std::move(appended));
  return handOver();
}

bool PipelinedSteps::handOver() {
  if (pending.empty()) return true;
  const bool taken = writes.put(std::move(pending));
  pending.clear();
  return taken;  // refused once the writing stage has stopped
}

void PipelinedSteps::stop(ExitStatus status, std::exception_ptr thrown) {
  WriteStep stopped(WriteStep::Kind::stop);
  stopped.status = status;
  stopped.failure = std::move(thrown);
  pending.push_back(std::move(stopped));
  handOver();
}

void PipelinedSteps::writeBatches() {
  WriteSteps steps;
  try {
    while (stopStatus == kExitRan && !failure && writes.take(steps)) {
      for (WriteStep& step : steps) {
        if (step.kind == WriteStep::Kind::append) {
          stopStatus = appendToOutput(*step.output, *step.batch);
          spentBatches.tryPut(step.batch);  // else freed with the step
        } else if (step.kind == WriteStep::Kind::say) {
          step.said.say();
        } else if (step.kind == WriteStep::Kind::progress) {
          progress.show(step.percent);
        } else {
          stopStatus = step.status;
          failure = step.failure;
        }
        if (stopStatus != kExitRan || failure) break;
      }
      steps.clear();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  writes.close();  // the matching stage's next hand-off is refused
}
