// The match run as a pipeline: scans are read on a thread of their own and
// batches appended on another, while the calling thread matches. Each stage
// hands the next one its work in order through a bounded hand-off, so a few
// batches at most are held between stages. The writing stage shows the progress,
// says the reader's messages and appends the batches in the order the loop gave
// them, and stops at the first failure, so that the files and the screen end as
// the sequential run leaves them.
#ifndef PELORIN_PIPELINEDSTEPS_H
#define PELORIN_PIPELINEDSTEPS_H

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "run/HandOff.h"
#include "run/RunSteps.h"

class PipelinedSteps : public RunSteps {
 public:
  // reader has delivered the run's first scan; it is read on from here.
  explicit PipelinedSteps(MSReader& reader);

  // Runs matchLoop(*this) on the calling thread while the reading and writing
  // stages run on theirs, and returns when all three have ended. False, having
  // run nothing, when the threads cannot be started. Throws what a stage threw
  // (memory running out), once the steps before it are done.
  bool run(const std::function<void(RunSteps&)>& matchLoop);

  bool append(RunOutput& output, std::unique_ptr<MSObject>& batch) override;
  bool readNext(Spectrum& spec) override;
  void showProgress() override;
  ExitStatus status() const override { return stopStatus; }

 private:
  // One read as the reading stage made it, with what it printed and showed.
  struct ScanRead {
    Spectrum spec;
    int percent = 0;
    bool corrupted = false;
    ReaderMessages said;
    std::exception_ptr failure;
  };
  using ReadChunk = std::vector<ScanRead>;

  // One step for the writing stage.
  struct WriteStep {
    enum class Kind { append, say, progress, stop };
    explicit WriteStep(Kind kind) : kind(kind) {}
    Kind kind;
    RunOutput* output = nullptr;
    std::unique_ptr<MSObject> batch;
    int percent = 0;
    ReaderMessages said;
    ExitStatus status = kExitRan;
    std::exception_ptr failure;
  };
  using WriteSteps = std::vector<WriteStep>;

  void readScans();
  void writeBatches();
  bool handOver();  // the steps so far, to the writing stage
  void stop(ExitStatus status, std::exception_ptr failure);

  MSReader& reader;
  HandOff<ReadChunk> reads;
  HandOff<ReadChunk> spentReads;  // back to the reading stage, to be refilled
  HandOff<WriteSteps> writes;
  // Written batches, emptied with their room kept, back to the matching stage:
  // a scan's memory is then taken and given back on the same threads, and the
  // writing stage, which sets the pace, frees nothing.
  HandOff<std::unique_ptr<MSObject>> spentBatches;

  // The matching stage's side.
  ReadChunk chunk;
  size_t nextRead = 0;
  int lastPercent = 0;
  int queuedPercent = 0;  // the highest figure handed to the writing stage
  WriteSteps pending;

  // The writing stage's side; read by run once the stages have ended.
  ProgressLine progress;
  ExitStatus stopStatus = kExitRan;
  std::exception_ptr failure;
};

#endif
