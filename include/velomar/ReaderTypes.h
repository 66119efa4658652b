// The format names, the binary scan record and the read states that MSReader
// and its callers share.
#ifndef VELOMAR_READERTYPES_H
#define VELOMAR_READERTYPES_H

// The values are fixed: output selection produces them and readers switch on them.
enum MSFileFormat {
  bms1 = 0,
  bms2 = 1,
  cms1 = 2,
  cms2 = 3,
  mgf = 4,
  ms1 = 5,
  ms2 = 6,
  msmat = 7,
  mzXML = 8,
  mzData = 9,
  raw = 10,
  sqlite3 = 11,
  psm = 12,
  uzs = 13,
  zs = 14,
  unknownFormat = 15,
  mzML = 16
};

// Whether files of this format give retention times in seconds when read (mzXML,
// mzData, mzML); ms1, ms2, bms and cms files give minutes. A program that writes
// scans read from such a file sets MSReader::setRTimeInSeconds on its writers.
// Answered from the format table (FormatTable.h).
bool givesSeconds(MSFileFormat format);

// The scan record of the binary formats, in memory.
struct MSScanInfo {
  int scanNumbers[2];
  int peakCount;
  int ezStateCount;
  int zStateCount;
  float rTime;
  float ionInjectionTime;
  float bpi;
  double mz;
  double conversionA;
  double conversionB;
  double tic;
  double bpm;
};

// What the last read left behind, beside the scan it delivered or not. The
// library never ends the process; a program decides what a state means to it.
// How the peaks of cms1/cms2 files are deflated. standard: exactly the bytes of
// zlib's compress() at its default level. fast: zlib streams too, read by every
// zlib reader as the same values, made several times faster, within 1% of the
// size on real peak lists; the bytes differ.
enum class PeakCompression { standard, fast };

enum class ReadState {
  ok,
  // An mzXML or mzData index names a position whose scan has another number:
  // the file was changed after indexing (line endings, most often).
  indexCorrupted
};

#endif
