// Formats chosen by file names, the way Pelorin chooses its output formats.
#ifndef VELOMAR_FORMATNAMES_H
#define VELOMAR_FORMATNAMES_H

#include "ReaderTypes.h"

// The format named by the last token of fileName cut at "." and line feeds (the
// whole name when it has no dot): ms1, ms2, bms1, bms2, cms1, cms2, zs, uzs, mgf,
// mzXML, mzML or raw, each in lower or upper case. Any other name, an empty one or one
// made only of dots, is unknownFormat. Prints nothing.
MSFileFormat formatOfNameToken(const char* fileName);

#endif
