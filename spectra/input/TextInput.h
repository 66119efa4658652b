// Internal to Velomar: the ms1, ms2, zs and uzs text files, one scan per call,
// sequentially or by scan number (a bisection over byte offsets).
#ifndef VELOMAR_INPUT_TEXTINPUT_H
#define VELOMAR_INPUT_TEXTINPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/ScanInput.h"
#include "io/Bisection.h"
#include "io/FileHandle.h"
#include "io/TextSource.h"

// Lines other than peaks are handled in pieces of at most this many characters,
// the way a 256-byte line buffer sees them.
constexpr size_t kTextPieceLength = 255;

class TextInput : public ScanInput {
 public:
  // Takes an open file positioned at its start, of the given size; fileName is
  // named in messages about damaged lines, which go to messages.
  TextInput(FileHandle file, int64_t size, const char* fileName, ReaderMessages& messages);

  bool readsFormat(MSFileFormat format) const override;
  bool readScan(Spectrum& spec, int wantedScan) override;
  int percent() const override;
  MSHeader* header() override { return &headerLines; }
  bool findSpectrum(int direction) override;
  void readAheadOn(WorkerPool* pool) override;

 private:
  // Over one slice of the buffer, at the file offset where it lies: reads the
  // scans of a block ahead (TextReadAhead.cpp).
  TextInput(const char* data, size_t length, int64_t startOffset, ReaderMessages& messages);

  enum class Step { goOn, found, notFound };
  // One read in progress.
  struct Read {
    Spectrum& spec;
    int wantedScan;
    MSSpectrumType scanType;  // the record keeps the type of the file it comes from
    bool found = false;       // the scan asked for has begun
    bool pastHeader = false;  // H lines after the first S line are not header lines
    bool leavingOut = false;  // a damaged S line: its scan's lines are passed over
    bool searching() const { return wantedScan != 0; }
    bool skipsThisScan() { return searching() && spec.getScanNumber(false) != wantedScan; }
  };

  Step readLines(Read& read);
  Step endOfInput(Read& read);
  // The last line of a file that does not end with a line feed: cut off.
  Step cutLine(Read& read);
  // One line on standard output naming the file and the line at offset.
  void reportLine(int64_t offset, const char* why, const char* consequence);
  int64_t lineNumberAt(int64_t offset);
  void peakLine(Read& read);
  size_t plainPeakLines(Spectrum& spec);
  void headerLine(const Read& read);
  void itemLine(Read& read);
  Step scanLine(Read& read);
  void chargeLine(Read& read);
  // The one exit of a search that passes a scan or the end: the bisection moves,
  // the record is emptied, and the search goes on unless the step has run out.
  Step searchOn(Read& read, bool forward);

  size_t pieceLength();
  size_t takePiece();
  void skipPiece();
  template <typename T>
  bool takeNumber(T& value);

  // ---- reading ahead (TextReadAhead.cpp) ----
  // What the sequential call at offset start gives: the record, and where the
  // call leaves the position. Only a clean one stands in for the call.
  struct AheadScan {
    int64_t start = 0;
    int64_t end = 0;
    Spectrum spec;
    bool clean = false;
  };
  struct AheadSlice {
    std::vector<AheadScan> scans;  // slots kept from block to block
    size_t count = 0;
  };
  // The call's scan from the block when one was read ahead from exactly here.
  bool takeAhead(Spectrum& spec);
  // Reads the next block of scans ahead on the pool; false when there is none.
  bool decodeAhead(MSSpectrumType type);
  bool decodeAheadIfMemory(MSSpectrumType type);
  static void decodeSlice(AheadSlice& slice, const char* data, size_t length, int64_t offset, MSSpectrumType type);
  static void readSliceScans(AheadSlice& slice, const char* data, size_t length, int64_t offset, MSSpectrumType type);
  void dropAhead();

  WorkerPool* pool = nullptr;
  std::vector<AheadSlice> aheadSlices;
  size_t aheadSlice = 0;  // where the next scan ahead is
  size_t aheadScan = 0;
  MSSpectrumType aheadType = Unspecified;
  bool inMemory = false;
  bool metHeaderLine = false;  // in memory: a header line, which only the file's reader keeps

  ReaderMessages& messages;
  FileHandle file;
  int64_t size;
  std::string fileName;
  int64_t cutLineStart = -1;  // where a last line without a line feed begins; -1: none
  bool cutReported = false;
  // Line numbers are counted only when a message needs one, on from the last count.
  int64_t countedOffset = 0;
  int64_t countedLines = 0;
  TextSource source;
  Bisection search;
  MSHeader headerLines;
  int headerLineCount = 0;
  char line[kTextPieceLength + 1];
};

// The formats whose files one stream reads: the text and binary scan files.
bool isScanFileFormat(MSFileFormat format);

#endif
