// Placeholder until mzXML/mzData input lands.
#include "MSReader.h"

bool MSReader::readXmlScan(const char*, Spectrum&, int) { return false; }
void MSReader::closeXmlFile() {}
