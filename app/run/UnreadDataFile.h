// The message of a run that read no MS/MS scan from its data file, so that an
// empty run is never a silent one.
#ifndef PELORIN_UNREADDATAFILE_H
#define PELORIN_UNREADDATAFILE_H

#include <string>

// Why a data file gave no scan, as far as the file itself tells: it cannot be
// opened, it is a folder, it is empty, or it holds no MS/MS scan that could be
// read. One line naming the file.
std::string noScanReason(const char* dataFile);

// Writes "Error: no MS/MS scan was read from <file>: <why>." to standard error.
void reportNoScanRead(const char* dataFile);

#endif
