// Placeholder until the binary formats land: every binary operation fails.
#include "MSReader.h"

bool MSReader::readBinaryScan(Spectrum&, int) { return false; }
bool MSReader::readBinaryFileHeader() { return false; }
bool MSReader::writeBinaryFileHeader(FILE*, MSObject&) { return false; }
bool MSReader::writeBinarySpecHeader(FILE*, Spectrum&) { return false; }
bool MSReader::writeBinarySpec(FILE*, Spectrum&) { return false; }
bool MSReader::writeCompressSpec(FILE*, Spectrum&) { return false; }
bool MSReader::readSpecHeader(FILE*, MSScanInfo&) { return false; }
bool MSReader::readCompressSpec(FILE*, MSScanInfo&, Spectrum&) { return false; }
