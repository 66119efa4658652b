// The steps of the match loop that touch the files and the screen: appending a
// full batch, reading the next scan, showing the progress. The loop takes them
// in one order; SequentialSteps does each at once, PipelinedSteps hands them to
// the stage that does them, in the same order, so that the files and the
// screen end the same.
#ifndef PELORIN_RUNSTEPS_H
#define PELORIN_RUNSTEPS_H

#include <memory>

#include "cli/ExitStatus.h"
#include "MSObject.h"
#include "MSReader.h"
#include "Spectrum.h"

// One output file of the run: its writer, its name, its format and the word
// that names it in the message when it cannot be written ("Pos", "Neg").
struct RunOutput {
  MSReader& writer;
  const char* name;
  MSFileFormat format;
  const char* label;
};

// Says that the output file could not be written; returns kExitOutputFailed.
ExitStatus reportOutputFailed(const char* label, const char* name);

// Appends the batch and empties it. kExitRan, or kExitOutputFailed after the message
// that names the file.
ExitStatus appendToOutput(RunOutput& output, MSObject& batch);

// The "Matching MS/MS...0" figure: each rise replaces the digits shown.
class ProgressLine {
 public:
  void show(int percent);

 private:
  int shown = 0;
};

class RunSteps {
 public:
  virtual ~RunSteps() = default;
  // Appends the output's batch, leaving an empty batch in its place; false when
  // the run stops here.
  virtual bool append(RunOutput& output, std::unique_ptr<MSObject>& batch) = 0;
  // The next scan into spec (scan number 0 past the last); false when the run
  // stops here.
  virtual bool readNext(Spectrum& spec) = 0;
  // Shows the progress after the last read.
  virtual void showProgress() = 0;
  // How the run ends when a step stopped it.
  virtual ExitStatus status() const = 0;
};

// Every step at once, on the calling thread.
class SequentialSteps : public RunSteps {
 public:
  explicit SequentialSteps(MSReader& reader) : reader(reader) {}
  bool append(RunOutput& output, std::unique_ptr<MSObject>& batch) override;
  bool readNext(Spectrum& spec) override;
  void showProgress() override { progress.show(reader.getPercent()); }
  ExitStatus status() const override { return stopStatus; }

 private:
  MSReader& reader;
  ProgressLine progress;
  ExitStatus stopStatus = kExitRan;
};

#endif
