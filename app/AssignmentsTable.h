// The assignments table: one tab-separated row per MS/MS scan and assigned
// feature, for joining with search results by scan number.
#ifndef PELORIN_ASSIGNMENTSTABLE_H
#define PELORIN_ASSIGNMENTSTABLE_H

#include <cstdio>

#include "RunRecord.h"

// Writes the header line and the rows to an open stream. Columns:
//   scan, rt_min or rt_sec (the data file's unit), precursor_mz, instrument_charges
//   (comma-separated, empty for none), set (Pos or Neg), charge, mono_mz, shift_ppm,
//   shift_isotopes, feature_first_rt_*, feature_last_rt_*, feature_intensity.
// A Neg scan has one row with the feature columns empty; a scan with several
// features has one row per feature. False when the stream reports an error.
bool writeAssignmentsTable(FILE* out, const RunRecord& record);

#endif
