// Feature tables of Dinosaur and Biosaur2: tab-separated text, a header line
// naming the columns, one feature a row, retention times in minutes. Columns
// are found by name, in any order, upper or lower case alike:
//   mz              monoisotopic m/z (or, without it, mass or massCalib: the
//                   neutral monoisotopic mass)
//   charge          charge state, 1 or more
//   rtStart, rtEnd  first and last retention time (minutes)
//   intensityApex, intensitySum, intensity: at least one of them
//   rtApex          optional: best retention time (else midway)
//   mostAbundantMz  optional: base isotope peak (else the monoisotopic m/z)
//   nScans          optional: number of scans
// Every other column is ignored.
#ifndef PELORIN_FEATURETABLEREADER_H
#define PELORIN_FEATURETABLEREADER_H

#include <string_view>
#include <vector>

#include "features/PersistPep.h"

// Whether a file's first line is the header of such a table: at least two of
// its tab-separated fields are column names above.
bool looksLikeFeatureTable(std::string_view firstLine);

// Reads a feature table, times multiplied by timeScale (from minutes to the
// data file's unit). A row that cannot be used (a field missing, not a number,
// NaN, a charge of 0 or below, an end before its start) is reported with its
// line and column and skipped; a table without a needed column is reported
// and gives no feature. The file name must name a readable file.
std::vector<realPep> readFeatureTable(const char* fileName, double timeScale);

#endif
