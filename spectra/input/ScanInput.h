// Internal to Velomar: one open input file of some kind, read one scan per call.
// MSReader holds at most one and hands every read to it; opening another file
// replaces it, whatever the kinds.
//
// To add an input kind:
//   1. write a class deriving from ScanInput in its own pair of files here
//      (spectra/input/MyInput.h/.cpp), holding all of its file's state, with a
//      static open function of the InputOpener shape that prints its own
//      message and returns null when the file cannot be read;
//   2. add one row { format, MyInput::open } to kInputRoutes in MSReader.cpp
//      (and the format's name ending to kEndings there, if it has one).
// The text and binary scan files (ms1, ms2, zs, uzs, bms1, bms2, cms1, cms2)
// are opened by MSReader itself, as its public openFile says.
#ifndef VELOMAR_INPUT_SCANINPUT_H
#define VELOMAR_INPUT_SCANINPUT_H

#include <algorithm>
#include <memory>
#include <vector>

#include "MSObject.h"
#include "ReaderMessages.h"
#include "ReaderTypes.h"
#include "Spectrum.h"

class WorkerPool;

class ScanInput {
 public:
  virtual ~ScanInput() = default;

  // Whether a read asked in this format may go on with this input. The text and
  // binary inputs answer for all eight scan-file formats: the open stream
  // decides how it is read, not the format asked.
  virtual bool readsFormat(MSFileFormat format) const = 0;
  // One scan into spec, which the caller has emptied (and given its file type):
  // wantedScan 0 asks for the next scan, any other value for that scan number.
  // False when no scan was found; spec then has scan number 0.
  virtual bool readScan(Spectrum& spec, int wantedScan) = 0;
  // Progress in whole percent, 0 to 100.
  virtual int percent() const = 0;
  // The file's header lines; null for a kind that has none.
  virtual MSHeader* header() { return nullptr; }
  // Highest scan number of an indexed file; -1 for kinds without an index.
  virtual int lastScan() const { return -1; }
  // One move of the bisection over a text file; false where there is none.
  virtual bool findSpectrum(int) { return false; }
  // What the last readScan left behind.
  virtual ReadState state() const { return ReadState::ok; }
  // A pool whose threads a kind may use to decode scans ahead of sequential
  // reads, or null for none. Scans read ahead must come out exactly as the
  // calls would have made them, messages included; a kind that cannot be sure
  // of that for a scan reads it at its call. The pool outlives the input or is
  // taken back (null) first.
  virtual void readAheadOn(WorkerPool*) {}
};

// What an input may consult at every read; it belongs to the MSReader, which
// outlives its input.
struct InputSettings {
  const std::vector<MSSpectrumType>* filter;  // scan types that XML readers deliver
  ReaderMessages* messages;                   // where the input says what it met
};

using InputOpener = std::unique_ptr<ScanInput> (*)(const char* fileName, const InputSettings& settings);

// Whether a scan of this MS level passes the filter of the XML inputs. Levels 1
// to 3 have a scan type; any other level passes no filter.
inline bool levelPasses(const std::vector<MSSpectrumType>& filter, int msLevel) {
  MSSpectrumType type;
  switch (msLevel) {
    case 1: type = MS1; break;
    case 2: type = MS2; break;
    case 3: type = MS3; break;
    default: return false;
  }
  return std::find(filter.begin(), filter.end(), type) != filter.end();
}

// Progress from the fraction read: 0 to 100, whole percent, 0 for NaN. Reads past
// the last scan of an indexed file move the position on; the figure still ends
// at 100, so that a progress display never shows more.
inline int percentOf(double fraction) {
  double percent = fraction * 100.0;
  if (!(percent > 0)) return 0;
  if (percent >= 100) return 100;
  return static_cast<int>(percent);
}

#endif
