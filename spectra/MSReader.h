// The one reader and writer of spectrum files. A reader reads one input file at a
// time, one scan per call; writes and appends open and close their file within
// the call. Members are defined across one source file per format family:
//   MSReader.cpp     state, settings, format recognition, opening, progress, routing
//   TextFormat.cpp   ms1/ms2/zs/uzs scans
//   BinaryFormat.cpp bms1/bms2/cms1/cms2 scans
//   MgfFormat.cpp    MGF ion blocks
//   XmlFormat.cpp    mzXML/mzData input through the ramp/ layer
//   FileWriting.cpp  writeFile and appendFile
#ifndef VELOMAR_MSREADER_H
#define VELOMAR_MSREADER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MSObject.h"
#include "Spectrum.h"

struct RAMPFILE;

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
  unknownFormat = 15
};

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

class MSReader {
 public:
  MSReader();
  ~MSReader();
  MSReader(const MSReader&) = delete;
  MSReader& operator=(const MSReader&) = delete;

  // Settings: each stores its argument.
  void setPrecision(int intensity, int mz);
  void setPrecisionInt(int intensity);
  void setPrecisionMZ(int mz);
  void setCompression(bool c);
  void setHighResMGF(bool h);
  void setFilter(MSSpectrumType type);                // replaces the filter
  void setFilter(std::vector<MSSpectrumType>& types);  // appends to the filter
  const std::vector<MSSpectrumType>& getFilter() const { return filter; }
  // Thermo RAW settings: accepted and ignored, there is no RAW reader here.
  void setAverageRaw(bool average, int width, long cutoff);
  void setLabel(bool label);
  void setRawFilter(char* filter);

  MSHeader* getHeader();
  MSSpectrumType getFileType();
  // Highest scan number of the open mzXML/mzData index, or -1 when none is open.
  int getLastScan();
  // Progress through the input in whole percent, 0 to 100; -1 with no input.
  int getPercent();

  // Recognises a file by its name's ending, else by its first word. Never fails:
  // every problem ends in unknownFormat (with a message where one applies).
  MSFileFormat checkFileFormat(const char* fileName);
  // 0 when opened, 1 when the file cannot be opened.
  int openFile(const char* fileName, bool textMode);
  void closeFile();
  // One move of the bisection over a text file; true while the search may go on.
  bool findSpectrum(int direction);

  // Reading one scan. wantedScan 0 asks for the next scan, any other value for that
  // scan number; a null fileName continues with the open file. A read that finds
  // no scan leaves spec with scan number 0.
  bool readFile(const char* fileName, Spectrum& spec, int wantedScan = 0);
  bool readFile(const char* fileName, MSFileFormat format, Spectrum& spec, int wantedScan = 0);
  bool readFile(const char* fileName, bool textMode, Spectrum& spec, int wantedScan = 0);

  // Writing. Nothing is returned; lastWriteOK() tells whether the last write or
  // append reached its file completely (it is false after a refused format too).
  void writeFile(const char* fileName, MSFileFormat format, MSObject& obj, char* unused = nullptr);
  void writeFile(const char* fileName, bool textMode, MSObject& obj);
  void appendFile(char* fileName, MSObject& obj);
  void appendFile(char* fileName, Spectrum& spec);
  void appendFile(char* fileName, bool textMode, MSObject& obj);
  void appendFile(char* fileName, bool textMode, Spectrum& spec);
  // Appends in the given format whatever the name says, so that a name the
  // caller accepted (such as one without a dot) receives its scans.
  void appendFile(const char* fileName, MSFileFormat format, MSObject& obj);
  bool lastWriteOK() const { return writeOK; }

  // One scan's records. Text: S, I and Z lines; binary: the scan record with its
  // Z and EZ states. Return false when the stream reports a write error.
  bool writeSpecHeader(FILE* file, bool textMode, Spectrum& spec);
  // Text peak lines, or the MGF ion blocks while mgfMode is set.
  bool writeTextSpec(FILE* file, Spectrum& spec);
  bool writeBinarySpec(FILE* file, Spectrum& spec);
  bool writeCompressSpec(FILE* file, Spectrum& spec);
  // Binary reading; readSpecHeader returns false when the record is missing or cut off.
  bool readSpecHeader(FILE* file, MSScanInfo& info);
  bool readCompressSpec(FILE* file, MSScanInfo& info, Spectrum& spec);

 private:
  // Seams between the routing here and the per-format files.
  bool readTextScan(Spectrum& spec, int wantedScan);            // TextFormat.cpp
  bool writeTextSpecHeader(FILE* file, Spectrum& spec);         // TextFormat.cpp
  bool writePeakLines(FILE* file, Spectrum& spec);              // TextFormat.cpp
  bool readBinaryScan(Spectrum& spec, int wantedScan);          // BinaryFormat.cpp
  bool readBinaryFileHeader();                                  // BinaryFormat.cpp
  bool writeBinaryFileHeader(FILE* file, MSObject& obj);        // BinaryFormat.cpp
  bool writeBinarySpecHeader(FILE* file, Spectrum& spec);       // BinaryFormat.cpp
  bool writeMgfSpec(FILE* file, Spectrum& spec);                // MgfFormat.cpp
  bool writeMgfFileHeader(FILE* file);                          // MgfFormat.cpp
  bool readXmlScan(const char* fileName, Spectrum& spec, int wantedScan);  // XmlFormat.cpp
  void closeXmlFile();                                          // XmlFormat.cpp
  // Writes the scans of obj to an open file in the form the settings say.
  bool writeScans(FILE* file, bool textMode, MSObject& obj);   // FileWriting.cpp

  FILE* inputFile;
  MSHeader header;
  int headerLineCount;
  MSSpectrumType fileType;
  int64_t fileSize;
  int64_t seekOffset;
  int64_t seekStep;
  int intensityPrecision;
  int mzPrecision;
  int fileVersion;
  int binaryFileType;
  MSFileFormat lastReadFormat;
  bool compressed;
  int64_t* rampOffsets;
  RAMPFILE* rampHandle;
  bool rampActive;
  int rampLastIndex;
  int rampPosition;
  std::vector<MSSpectrumType> filter;
  bool mgfMode;
  bool highResMGF;

  std::string inputFileName;  // named in messages about a damaged input file
  bool writeOK;

  // Text input goes through a read-ahead buffer of its own (TextFormat.cpp):
  // textStart is the file offset of textBuf[0], so textStart + textPos is the
  // position the reader has consumed, which progress and the bisection use.
  bool textInput;
  std::vector<char> textBuf;
  size_t textPos;
  size_t textEnd;
  int64_t textStart;
  bool textEOF;
  size_t textChunk;
  bool textFill(size_t need);    // TextFormat.cpp: true when need bytes are available
  void textSeek(int64_t offset);  // TextFormat.cpp
  void textReset();               // TextFormat.cpp
};

#endif
