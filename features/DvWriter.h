// DV files as Pelorin reads them: per MS1 scan an S line (scan number,
// retention time, file-name token) and a P line per isotope distribution, all
// fields tab-separated, numbers in plain decimal notation.
#ifndef PELORIN_FEATURES_DVWRITER_H
#define PELORIN_FEATURES_DVWRITER_H

#include <cstdio>
#include <string>
#include <vector>

#include "DistributionFinder.h"

// The file name token of the S lines: the data file's name without its folders,
// white space turned into '_', at most 255 characters; "_" when nothing is left.
std::string dvFileToken(const std::string& dataFileName);

// Appends one scan's lines to text.
void appendDvScan(std::string& text, int scanNumber, double retentionTime,
                  const std::string& fileToken, const std::vector<FoundDistribution>& found);

#endif
