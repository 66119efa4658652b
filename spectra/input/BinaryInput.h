// Internal to Velomar: the bms1/bms2/cms1/cms2 binary scan files, one scan per
// call, sequentially or by scan number. Readers trust nothing in the file: every
// count is held against the bytes that remain, and a damaged scan ends the
// reading with one line naming the file and the offset of the record, as the end
// of the file would.
#ifndef VELOMAR_INPUT_BINARYINPUT_H
#define VELOMAR_INPUT_BINARYINPUT_H

#include <cstdint>
#include <string>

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

  // The file type and version words, when the file is long enough to hold them.
  bool hasTypeWords() const { return typeWordsRead; }
  int fileType() const { return binaryFileType; }
  int version() const { return fileVersion; }

 private:
  // 1: a record was read, 0: the file ended cleanly, -1: damage (already reported).
  int nextRecord(Spectrum& spec, MSScanInfo& info, int64_t& recordStart);
  bool damaged(Spectrum& spec, int64_t recordStart, const char* what);
  // Moves past the states and peaks of a record that is not the one searched for.
  const char* skipScan(const MSScanInfo& info);
  bool readPeaks(Spectrum& spec, const MSScanInfo& info, int64_t recordStart);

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

#endif
