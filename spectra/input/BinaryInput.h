// Internal to Velomar: the bms1/bms2/cms1/cms2 binary scan files, one scan per
// call, sequentially or by scan number. Readers trust nothing in the file: every
// count is held against the bytes that remain, and a damaged scan ends the
// reading with one line naming the file and the offset of the record, as the end
// of the file would.
#ifndef VELOMAR_INPUT_BINARYINPUT_H
#define VELOMAR_INPUT_BINARYINPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "input/ScanInput.h"
#include "io/Bisection.h"
#include "io/FileHandle.h"

class BinaryInput : public ScanInput {
 public:
  // Takes an open file positioned at its start, of the given size, and reads its
  // file header; compressed says whether the peaks are zlib blocks. Damage is
  // reported to messages.
  BinaryInput(FileHandle file, int64_t size, const char* fileName, bool compressed, ReaderMessages& messages);

  bool readsFormat(MSFileFormat format) const override;
  bool readScan(Spectrum& spec, int wantedScan) override;
  int percent() const override;
  MSHeader* header() override { return &headerLines; }
  bool findSpectrum(int direction) override;
  void readAheadOn(WorkerPool* pool) override;

  // The file type and version words, when the file is long enough to hold them.
  bool hasTypeWords() const { return typeWordsRead; }
  int fileType() const { return binaryFileType; }
  int version() const { return fileVersion; }

  // The least and greatest retention time of the scans that reading the file on
  // from its first scan gives, found from the scan records, their charge states
  // and the lengths of their peak blocks: plain peaks are checked as that read
  // checks them, compressed ones are skipped without being inflated. False, with
  // nothing said, for a file without scans and at anything seen that would end
  // that read before the end of the file.
  bool timeSpan(float& least, float& most);

 private:
  // 1: a record was read, 0: the file ended cleanly, -1: damage (already reported).
  int nextRecord(Spectrum& spec, MSScanInfo& info, int64_t& recordStart);
  bool damaged(Spectrum& spec, int64_t recordStart, const char* what);
  // Moves past the states and peaks of a record that is not the one searched for.
  const char* skipScan(const MSScanInfo& info);
  bool readPeaks(Spectrum& spec, const MSScanInfo& info, int64_t recordStart);

  // ---- reading ahead (BinaryReadAhead.cpp) ----
  // What the sequential call at offset start gives, and where it leaves the
  // position. Only a clean one (no damage met) stands in for the call.
  struct AheadScan {
    int64_t start = 0;
    int64_t end = 0;
    size_t at = 0;  // where the record lies in the block
    MSScanInfo info;
    Spectrum spec;
    bool clean = false;
  };
  // The call's scan from the block when one was read ahead from exactly here.
  bool takeAhead(Spectrum& spec);
  // Reads the next block of records and decodes them on the pool; false when
  // not one whole record lies ahead.
  bool decodeAhead();
  void decodeAheadScan(AheadScan& scan) const;
  // The end of the record at `at` of the block when it is whole and nothing in
  // its counts would stop the sequential read; 0 otherwise.
  size_t aheadRecordEnd(size_t at, MSScanInfo& info) const;
  void dropAhead() { aheadCount = aheadNext = 0; }

  WorkerPool* pool = nullptr;
  std::vector<unsigned char> aheadBlock;
  std::vector<AheadScan> aheadScans;  // slots kept from block to block
  size_t aheadCount = 0;
  size_t aheadNext = 0;

  ReaderMessages& messages;
  FileHandle file;
  int64_t size;
  std::string fileName;
  bool compressed;
  Bisection search;
  MSHeader headerLines;
  bool typeWordsRead = false;
  int binaryFileType = 0;
  int fileVersion = 0;
};

// BinaryInput::timeSpan for a binary scan file by name (a gzip one through its
// inflated bytes); compressed says whether its peaks are zlib blocks.
bool binaryFileTimeSpan(const char* fileName, bool compressed, float& least, float& most);

// Shared by the sequential read and the read ahead.
// The bytes of a record's charge states.
int64_t statesSize(const MSScanInfo& info);
// The record's values and its states (statesSize bytes at states) into spec.
void fillRecord(Spectrum& spec, const MSScanInfo& info, const unsigned char* states);
// What is implausible about a record's own values, or about the charge states
// and peaks of a scan; null when nothing is.
const char* implausibleRecord(const MSScanInfo& info);
const char* implausibleContent(Spectrum& spec);

#endif
