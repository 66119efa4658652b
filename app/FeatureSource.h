// The first of the four names: a DV file, or the features of another feature
// finder (OpenMS featureXML, a Dinosaur or Biosaur2 table), told apart by
// content. A DV file is read and searched exactly as always.
#ifndef PELORIN_FEATURESOURCE_H
#define PELORIN_FEATURESOURCE_H

#include "MSReader.h"
#include "PersistPep.h"

enum class FeatureFileKind { Dv, FeatureXml, FeatureTable };

// Looks at the start of a regular file; anything not recognised, and
// anything that is not a regular file (a pipe is read once only), is a DV file.
FeatureFileKind recogniseFeatureFile(const char* fileName);

// Whether a data file of this format gives retention times in seconds; the
// others give minutes.
bool timesInSeconds(MSFileFormat format);

// Fills the store's persistent features from the feature file: a DV file
// through readDV and findPeps; featureXML and tables directly, one feature
// each, their times converted to the data file's unit, then the contaminant
// and mass filters (cPersistPep::takeFeatures).
void loadFeatures(cPersistPep& store, const char* featureFile, const char* dataFile);

#endif
