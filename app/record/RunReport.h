// The report: one self-contained HTML page (inline SVG charts, no script, no
// file or address outside the page) with what a run was given and what it found.
// Written as well-formed XHTML-compatible HTML, readable at 1280 px and printable.
#ifndef PELORIN_RUNREPORT_H
#define PELORIN_RUNREPORT_H

#include <string>

#include "cli/RunOptions.h"
#include "features/PersistPep.h"
#include "record/RunOutputs.h"
#include "record/RunRecord.h"

// The page for a finished run. Reads the matcher settings and the store's
// persistence settings, features and rejects; the counts are the printed ones.
std::string runReport(const RunFiles& files, const RunOptions& options, cPersistPep& store, const RunRecord& record);

#endif
