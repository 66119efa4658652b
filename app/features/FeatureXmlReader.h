// OpenMS featureXML (FeatureFinderCentroided, FeatureFinderMultiplex and the
// like). Of each top-level feature of the featureList: the retention time
// (position dim="0", seconds) and monoisotopic m/z (position dim="1"),
// intensity, charge, and one convexhull per isotope mass trace, whose points
// give the trace's retention-time and m/z extent. Subordinate features and
// identifications are passed over.
#ifndef PELORIN_FEATUREXMLREADER_H
#define PELORIN_FEATUREXMLREADER_H

#include <string_view>
#include <vector>

#include "features/PersistPep.h"

// Whether the start of a file is a featureXML document: XML whose first
// block names a featureMap element.
bool looksLikeFeatureXml(std::string_view head);

// Reads the features of a featureXML file, times multiplied by timeScale
// (from seconds to the data file's unit). Each feature gives: first and last
// retention time from the extent of its convex hulls (the apex when it has
// none); best retention time the apex; best and summed intensity the
// feature's intensity; base isotope peak the m/z of the most intense mass
// trace when a masstrace_intensity list gives one value per hull, else the
// monoisotopic m/z. A feature that cannot be used (a value missing, not a
// number, NaN, a charge of 0 or below) is reported with its id and line and
// skipped; XML that is not well-formed ends reading with a message, keeping
// the features before it. The file name must name a readable file.
std::vector<realPep> readFeatureXml(const char* fileName, double timeScale);

#endif
