// Internal to Velomar: mzXML and mzData input through the ramp/ layer, one scan
// per call: the next scan in scan-number order that passes the filter, or one
// scan by number.
#ifndef VELOMAR_INPUT_XMLINPUT_H
#define VELOMAR_INPUT_XMLINPUT_H

#include <memory>
#include <string>
#include <vector>

#include "input/ScanInput.h"
#include "input/XmlReadAhead.h"
#include "ramp/Ramp.h"

class XmlInput : public ScanInput {
 public:
  // Opens the file and loads its index, reporting damage to the index on
  // standard error; null, after a message, when it is no readable mzXML or mzData.
  static std::unique_ptr<ScanInput> open(const char* fileName, const InputSettings& settings);
  ~XmlInput() override;
  XmlInput(const XmlInput&) = delete;
  XmlInput& operator=(const XmlInput&) = delete;

  bool readsFormat(MSFileFormat format) const override;
  bool readScan(Spectrum& spec, int wantedScan) override;
  int percent() const override;
  int lastScan() const override { return lastIndex; }
  ReadState state() const override { return readState; }
  // Sequential reads then take the scans that the pool's threads decoded ahead
  // (not for a gzip file, whose reads cannot be shared).
  void readAheadOn(WorkerPool* pool) override;

 private:
  XmlInput(RAMPFILE* handle, const char* fileName, const std::vector<MSSpectrumType>& filter,
           ReaderMessages& messages);
  // The peaks go straight into the spectrum's list, which is left empty when
  // no scan is found.
  bool readWantedScan(int wantedScan, ScanHeaderStruct& header, std::vector<Peak_T>& peaks);
  bool readNextScan(ScanHeaderStruct& header, std::vector<Peak_T>& peaks);
  bool readIndexedHeader(int number, ramp_fileoffset_t& offset, ScanHeaderStruct& header);
  bool readScanPeaks(int number, ramp_fileoffset_t offset, const ScanHeaderStruct& header,
                     std::vector<Peak_T>& peaks);
  // The file position of a scan; -1 for numbers outside the index.
  ramp_fileoffset_t offsetOf(int scan) const;

  RAMPFILE* handle;
  std::string fileName;
  const std::vector<MSSpectrumType>& filter;
  ReaderMessages& messages;
  ramp_fileoffset_t* offsets = nullptr;  // malloc'd by readIndex
  int lastIndex = 0;
  int position = 0;  // the scan number last read or asked for
  ReadState readState = ReadState::ok;
  std::unique_ptr<XmlReadAhead> ahead;  // null: every scan is read at its call
};

#endif
