/*
 * Judges from the data file's status alone, without reading its contents, why a run got no scan,
 * and reports that on standard error.
 */
#include "run/UnreadDataFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string noScanReason(const char* dataFile) {
  struct stat info;
  if (stat(dataFile, &info) != 0) return std::string("it cannot be opened (") + std::strerror(errno) + ")";
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  // Size counts only for a regular file: a pipe can report 0 and still deliver data.
  if (S_ISREG(info.st_mode) && info.st_size == 0) return "it is empty";
  return "it holds no MS/MS scan that could be read (is it an ms2, bms2, cms2, mzXML, mzData or mzML file?)";
}

void reportNoScanRead(const char* dataFile) {
  std::fprintf(stderr, "Error: no MS/MS scan was read from %s: %s.\n", dataFile, noScanReason(dataFile).c_str());
  std::fflush(stderr);
}
