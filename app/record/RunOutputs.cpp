/*
 * Writes the optional outputs of a finished run and turns a failure into an exit status. Both
 * writers open an AtomicFile, fill its stream and commit it; when a step fails, the destructor
 * removes the temporary file. writeRunOutputs still tries the report after a failed table, so one
 * bad path costs one output.
 */
#include "record/RunOutputs.h"

#include <cstdio>

#include "record/AssignmentsTable.h"
#include "record/AtomicFile.h"
#include "record/RunReport.h"

bool wantsRecord(const RunOptions& options) {
  return !options.reportFile.empty() || !options.assignmentsFile.empty();
}

namespace {

bool writeTable(const std::string& path, const RunRecord& record) {
  AtomicFile file(path);
  // The && chain keeps commit() from running after a failed write, so a regular file already there
  // stays as it was.
  return file.stream() != nullptr && writeAssignmentsTable(file.stream(), record) && file.commit();
}

bool writeReport(const std::string& path, const std::string& page) {
  AtomicFile file(path);
  return file.stream() != nullptr && std::fwrite(page.data(), 1, page.size(), file.stream()) == page.size() &&
         file.commit();
}

ExitStatus failed(const char* what, const std::string& path) {
  std::printf("Stopped: the %s file %s could not be written.\n", what, path.c_str());
  std::fflush(stdout);
  return kExitOutputFailed;
}

}  // namespace

ExitStatus writeRunOutputs(const RunOptions& options, const RunFiles& files, cPersistPep& store, const RunRecord& record) {
  ExitStatus status = kExitRan;
  if (!options.assignmentsFile.empty() && !writeTable(options.assignmentsFile, record))
    status = failed("assignments", options.assignmentsFile);
  if (!options.reportFile.empty() && !writeReport(options.reportFile, runReport(files, options, store, record)))
    status = failed("report", options.reportFile);
  return status;
}
