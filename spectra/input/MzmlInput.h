// mzML input (mzML 1.1, plain or wrapped in indexedmzML; the file may be gzip
// compressed): one spectrum per call, either the next one in the file's order
// whose MS level passes the filter, or the one with a given scan number.
//
// Reading in file order is one streaming pass of expat over the file, paused
// after each spectrum, so a .mzML.gz is inflated once. Reading by scan number
// needs the positions of the spectra: the index of an indexedmzML file is used
// when its first and last entries point at spectra with their ids (and a read
// finds the id it expects), otherwise the file is indexed by one pass. After a
// read by number, reading in file order goes on with the spectrum after it.
//
// Scan numbers come from the spectrum's id (its native id): the number of a
// "scan=N" item; else of an "index=N" item, plus 1 (such ids count from 0);
// else of a "spectrum=N" item; else the spectrum's index attribute plus 1.
// Items are the blank-separated words of the id, so "scanId=5" is no scan item.
//
// A spectrum that cannot be read (a bad value, broken peak data, MS-Numpress
// peaks) is refused with a message on standard error and reading goes on with
// the next; XML that breaks ends the reading with a message.
#ifndef VELOMAR_INPUT_MZMLINPUT_H
#define VELOMAR_INPUT_MZMLINPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Spectrum.h"
#include "input/MzmlParse.h"
#include "input/MzmlPeaks.h"
#include "input/MzmlQuickScan.h"
#include "input/MzmlReadAhead.h"
#include "input/MzmlSpectrum.h"
#include "input/ScanInput.h"
#include "io/ByteSource.h"

// The scan number that the rule above gives for an id and an index attribute
// (-1 when missing); 0 when it gives none (no item and no index).
int mzmlScanNumber(const std::string& id, int64_t index);

// True when the file (plain or gzip) starts with an indexedmzML or mzML element.
bool isMzmlFile(const char* fileName);
// The local name of the first element in the head of an XML file; empty when
// none is found there.
std::string xmlRootName(const char* bytes, size_t length);

class MzmlInput : public ScanInput {
 public:
  // The input as MSReader opens it: null, after a message on standard error,
  // when the file cannot be opened or is not mzML.
  static std::unique_ptr<ScanInput> open(const char* fileName, const InputSettings& settings);

  MzmlInput(const std::vector<MSSpectrumType>& levels, ReaderMessages& said) : filter(levels), messages(said) {}
  ~MzmlInput() override;
  MzmlInput(const MzmlInput&) = delete;
  MzmlInput& operator=(const MzmlInput&) = delete;

  // Opens an mzML file and reads its head (the parameter groups). False when it
  // cannot be opened or is not mzML; error() then says why.
  bool openFile(const char* fileName);
  const std::string& error() const { return why; }

  bool readsFormat(MSFileFormat format) const override { return format == mzML; }
  // Fills spec (which it clears first) with the next spectrum in file order
  // whose MS level is in the filter (wantedScan 0), or with the spectrum
  // numbered wantedScan. False, with spec cleared, when there is none, its
  // level is not in the filter, or it cannot be read (then with a message on
  // standard error).
  bool readScan(Spectrum& spec, int wantedScan) override;
  // With threads, the spectra that reading in file order meets are decoded
  // ahead on them (see MzmlReadAhead.h), and a gzip file is inflated ahead of
  // the parser on one of its own.
  void readAheadOn(WorkerPool* threads) override;
  // Highest scan number of the file, 0 when it has no spectrum; indexes the
  // file when that was not done yet (for a gzip file, one inflate pass).
  int lastScan() const override;
  // Progress in whole percent, 0 to 100.
  int percent() const override;

  // The values of the spectrum read last, beside what spec holds, such as the
  // precursor intensity, which Spectrum has no field for.
  const MzmlSpectrum& lastSpectrum() const { return spectrum; }
  // How the positions for reading by number were found.
  enum class IndexSource { none, fileIndex, pass };
  IndexSource indexSource() const { return index.from; }

 private:
  struct Entry {
    int64_t offset;
    int scanNumber;
    std::string id;
  };

  bool streamNext();                   // the next spectrum of the streaming pass
  std::string problem(MzmlParser& p, MzmlFed fed) const;
  // Parses the spectrum whose start tag is at offset; *next gets the position
  // past it (-1 when its end is not known). False, with *failure, when it cannot be
  // read; *notThere when no spectrum starts at offset.
  bool parseSpectrum(int64_t offset, int64_t* next, std::string* failure, bool* notThere);
  // The spectrum at offset as read ahead, when it was read as parseSpectrum
  // would read it; *next gets the position past it. False: parseSpectrum reads it.
  bool takeAhead(int64_t offset, int64_t* next);
  // The window over the file: made to hold `at`, and grown by one read, of
  // the window's own size when doubling (false at the end of the file or at
  // the size limit of one element).
  bool windowFrom(int64_t at);
  // A read into the window: as the source reads it (the same bytes and count),
  // in pieces on the pool's threads at once when the file is plain.
  int64_t readForWindow(int64_t position, char* buffer, size_t length);
  bool windowGrow(bool doubling);
  // The file position of the first pattern at or after from, -1 when the file
  // has none; loads the window from `from` on.
  // -2 when none is within `within` bytes of from (or the window's limit).
  int64_t findInFile(int64_t from, const char* pattern, size_t within = SIZE_MAX);
  // length bytes of the file from at on, null when the file ends first; valid
  // until the window moves.
  const char* bytesAt(int64_t at, size_t length);
  // The file position of the first spectrum start tag at or after from, -1 when none.
  int64_t nextSpectrumStart(int64_t from);
  // One spectrum by its index entry; quiet: no message when it fails.
  bool parseAt(size_t entry, bool quiet);
  void ensureIndex() const;
  bool loadFileIndex() const;
  void indexByPass() const;
  void buildLookup() const;
  bool deliver(Spectrum& spec, int scanNumber);
  // The messages about this file, on standard error.
  // True the first time reading in file order meets a scan number; a later
  // spectrum with the same number is reported and left out, as in the index.
  bool firstOfItsNumber(int scanNumber);
  void report(const std::string& what) const;
  void reportScan(int scanNumber, const std::string& what);

  const std::vector<MSSpectrumType>& filter;
  ReaderMessages& messages;
  std::unique_ptr<ByteSource> source;
  std::string fileName;
  std::string why;
  MzmlParamGroups groups;
  MzmlParser streamParser;
  MzmlParser fragmentParser;
  int64_t contentStart = 0;  // past a byte-order mark
  int64_t spectrumCount = -1;  // the spectrum list's count, -1 when not given
  bool streamEnded = false;
  int64_t streamPos = 0;   // where the next spectrum in file order is looked for
  std::vector<char> window;  // bytes of the file from windowStart on
  int64_t windowStart = 0;
  size_t windowLength = 0;
  size_t windowStep = 0;     // what the window grows by at a time
  MzmlQuickBuffers quickBuffers;
  bool streaming = true;   // reading in file order through the stream, not the index
  int64_t spectraStreamed = 0;
  std::unordered_set<int> readInOrder;  // scan numbers met reading in file order

  // Positions for reading by number, found when first needed: a cache, so
  // that lastScan() may fill it.
  struct Index {
    std::vector<Entry> entries;                        // in file order
    std::vector<std::pair<int, size_t>> byScanNumber;  // sorted; the first of equal numbers
    IndexSource from = IndexSource::none;
    int highestScan = 0;
  };
  mutable Index index;
  size_t cursor = 0;  // next entry to read in file order when not streaming

  MzmlSpectrum spectrum;
  MzmlPeakBuffers buffers;
  WorkerPool* pool = nullptr;
  std::unique_ptr<MzmlReadAhead> ahead;
  std::vector<std::unique_ptr<ByteSource>> twins;  // the source again, one for each piece of a read
  MzmlAheadSpectrum* taken = nullptr;  // what spectrum came from, with its peaks, when read ahead
  bool adviceGiven = false;
};

#endif
