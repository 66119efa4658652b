// Placeholder until MGF output lands.
#include "MSReader.h"

bool MSReader::writeMgfSpec(FILE*, Spectrum&) { return false; }
bool MSReader::writeMgfFileHeader(FILE*) { return false; }
