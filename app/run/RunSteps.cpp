#include "run/RunSteps.h"

#include <cstdio>


ExitStatus reportOutputFailed(const char* label, const char* name) {
  std::printf("Stopped: the %s file %s could not be written.\n", label, name);
  std::fflush(stdout);
  return kExitOutputFailed;
}

ExitStatus appendToOutput(RunOutput& output, MSObject& batch) {
  // The format the output check chose for the name, so that a name such as
  // "ms2" (no dot) receives its scans too.
  output.writer.appendFile(output.name, output.format, batch);
  batch.clearKeepingRoom();
  return output.writer.lastWriteOK() ? kExitRan : reportOutputFailed(output.label, output.name);
}

void ProgressLine::show(int percent) {
  if (percent <= shown) return;
  std::fputs(shown <= 9 ? "\b" : "\b\b", stdout);
  std::fflush(stdout);
  shown = percent;
  std::printf("%d", shown);
  std::fflush(stdout);
}

bool SequentialSteps::append(RunOutput& output, std::unique_ptr<MSObject>& batch) {
  stopStatus = appendToOutput(output, *batch);
  return stopStatus == kExitRan;
}

bool SequentialSteps::readNext(Spectrum& spec) {
  reader.readFile(nullptr, spec, 0);
  // The scans read so far stay unwritten, as when the reader ended the process.
  if (reader.lastReadState() == ReadState::indexCorrupted) stopStatus = kExitUnreadableInput;
  return stopStatus == kExitRan;
}
