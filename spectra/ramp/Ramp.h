// Random-access reading of mzXML (2.x, 3.x) and mzData (1.05) files, one scan at
// a time. A file is opened, its scan index is loaded (from the file's own index
// when that matches the file, else by scanning the file once), and each scan is
// then read by seeking to its position and parsing that scan element alone, so
// memory holds the index and one scan, never the file.
//
// Nothing here throws or exits; problems with one scan are reported through the
// header (scan number -1) and rampLastError().
#ifndef VELOMAR_RAMP_H
#define VELOMAR_RAMP_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Spectrum.h"

// Opaque handle of one open file; defined in RampFile.h.
struct RAMPFILE;

typedef int64_t ramp_fileoffset_t;

// Longest activation method text kept, terminator included.
constexpr int kRampActivationLength = 32;

// The values of one scan's header that the readers use.
struct ScanHeaderStruct {
  int scanNumber;          // num (mzXML) or id (mzData); -1 when there is no readable scan
  int msLevel;             // 0 when unknown
  int peakCount;           // peaksCount (mzXML) or the arrays' length (mzData)
  double retentionTime;    // seconds
  double precursorMz;      // the first precursor's m/z, 0 when none (or written 0), NaN when not a number >= 0
  int precursorCharge;     // the first precursor's charge, 0 when none
  double isolationWidth;   // the first precursor's windowWideness (mzXML), 0 when not given
  char activationMethod[kRampActivationLength];  // as written; empty for mzData
  bool profile;            // centroided="0" (mzXML) or spectrumType="continuous" (mzData)
};

// Opens a readable regular file whose first element is an mzXML document (mzXML
// or msRun) or an mzData document. Returns null otherwise; release with rampCloseFile.
RAMPFILE* rampOpenFile(const char* fileName);

// A second handle on the file, for reading scans on another thread while this
// one reads too: the same bytes, its own parser, scratch and window of
// windowSize bytes (the handle's own reads ahead by 1 MB). Null when the file's
// reads cannot be shared (gzip). Its index is not loaded: readHeader and
// readPeaks are read by the offsets of the first handle's index.
RAMPFILE* rampOpenTwin(RAMPFILE* file, size_t windowSize);

// Closes the file and releases the handle; null is accepted.
void rampCloseFile(RAMPFILE* file);

// The position that the file's indexOffset names, or -1 when it names none (always
// so for mzData). The position is not checked here: readIndex decides whether to trust it.
ramp_fileoffset_t getIndexOffset(RAMPFILE* file);

// Builds the scan index: element n is the file position of scan number n, -1 for
// numbers that do not occur; entries 0 to *lastScan are valid and *lastScan is the
// highest scan number (0 for a file without scans). The file's own index at
// indexOffset is used when it is where it claims to be, names every scan number
// once and its first and last entries point at scans with their numbers;
// otherwise (and always for an indexOffset below 1) the file is scanned once. A
// scan number met twice keeps its first scan; rampLastError() then names the
// others, as it names scans left out for want of a valid number.
// Returns a malloc'd array that the caller releases with free; null only when
// memory runs out (then *lastScan is 0).
ramp_fileoffset_t* readIndex(RAMPFILE* file, ramp_fileoffset_t indexOffset, int* lastScan);

// Fills header from the scan element at offset. For an offset below 1 the header
// has scan number -1, MS level 0 and peak count 0. When no scan element starts at
// offset the scan number is 0 (the index does not match the file); when the scan
// starts there but cannot be read (cut off, not well-formed, a bad value) the scan
// number is -1 and rampLastError() says why.
void readHeader(RAMPFILE* file, ramp_fileoffset_t offset, ScanHeaderStruct* header);

// The number in the start tag of the scan that the last readHeader or readPeaks
// parsed, also when that scan could not be read; 0 when no scan with a valid
// number starts there. Tells whether a damaged scan is the one an index meant.
int rampLastScanNumber(RAMPFILE* file);

// True when the last readHeader kept only the first pieces of a long text (a
// precursor m/z of 256 characters or more): what it read then depends on where
// the handle's reads fell, so another handle may read that scan differently.
bool rampLastHeaderWasCapped(RAMPFILE* file);

// True when the last readIndex built the index by reading the whole file rather
// than taking the file's own index.
bool rampIndexWasScanned(RAMPFILE* file);

// The peaks of the scan at offset: m/z and intensity alternately, in the file's
// order, as many pairs as the header's peak count, followed by an end mark pair
// (-1, -1). *pairCount (when not null) gets the number of pairs. Returns a
// malloc'd array to release with free, or null when the peaks cannot be decoded
// (broken base64 or zlib data, an unknown precision, an array that holds another
// number of values than the peak count asks for; see rampLastError()) or the
// offset holds no readable scan.
double* readPeaks(RAMPFILE* file, ramp_fileoffset_t offset, int* pairCount = nullptr);

// The same peaks into a peak list, intensities narrowed as the list holds them:
// false, with the list empty, where readPeaks gives null.
bool rampReadPeaks(RAMPFILE* file, ramp_fileoffset_t offset, std::vector<Peak_T>* peaks);

// Why the last readHeader or readPeaks on this handle failed; empty after a success.
const char* rampLastError(RAMPFILE* file);

#endif
