// The assignments table: one tab-separated row per MS/MS scan and assigned
// feature, for joining with search results by scan number.
#ifndef PELORIN_ASSIGNMENTSTABLE_H
#define PELORIN_ASSIGNMENTSTABLE_H

#include <cstdio>

#include "record/RunRecord.h"

// Writes the header line and the rows to an open stream. The columns are the
// same for every input, so that the tables of several runs stack:
//   run                 the run's name (--run-name, else the data file's name)
//   scan                the scan number
//   native_id           the input's own id of the scan (mzML spectrum id); empty where it has none
//   rt_sec              the scan's retention time, seconds (4 decimals)
//   precursor_mz        the instrument's precursor m/z, Th (4 decimals)
//   instrument_charges  the charge states the data file gave, comma-separated; empty for none
//   set                 Pos or Neg
//   charge              the assigned feature's charge
//   mono_mz             the monoisotopic m/z the scan was given, Th (4 decimals)
//   feature_id          the feature's position (from 0) in the run's feature list as found
//   isotope_steps       mono_mz against precursor_mz in isotope steps, round(shift x z / 1.00335)
//   shift_ppm           mono_mz minus precursor_mz, ppm of precursor_mz (2 decimals)
//   feature_error_ppm   precursor_mz against the feature's nearest isotope peak, ppm (2 decimals)
//   feature_start_sec, feature_end_sec  the feature's elution, seconds (4 decimals)
//   feature_intensity   summed over the feature's sightings (1 decimal)
// A Neg scan has one row with the feature columns empty; a scan with several
// features has one row per feature. False when the stream reports an error.
bool writeAssignmentsTable(FILE* out, const RunRecord& record);

#endif
