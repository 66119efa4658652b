#include "MSReader.h"

#include <cstdio>
#include <cstring>

MSReader::MSReader()
    : inputFile(nullptr),
      headerLineCount(0),
      fileType(Unspecified),
      fileSize(0),
      seekOffset(0),
      seekStep(0),
      intensityPrecision(1),
      mzPrecision(4),
      fileVersion(0),
      binaryFileType(0),
      lastReadFormat(unknownFormat),
      compressed(false),
      rampOffsets(nullptr),
      rampHandle(nullptr),
      rampActive(false),
      rampLastIndex(0),
      rampPosition(0),
      mgfMode(false),
      highResMGF(false),
      writeOK(true),
      textInput(false),
      textPos(0),
      textEnd(0),
      textStart(0),
      textEOF(false),
      textChunk(0) {
  clearHeaderLines(header);
}

MSReader::~MSReader() {
  closeFile();
  if (rampActive) closeXmlFile();
}

void MSReader::setPrecision(int intensity, int mz) {
  intensityPrecision = intensity;
  mzPrecision = mz;
}
void MSReader::setPrecisionInt(int intensity) { intensityPrecision = intensity; }
void MSReader::setPrecisionMZ(int mz) { mzPrecision = mz; }
void MSReader::setCompression(bool c) { compressed = c; }
void MSReader::setHighResMGF(bool h) { highResMGF = h; }

void MSReader::setFilter(MSSpectrumType type) {
  filter.clear();
  filter.push_back(type);
}

void MSReader::setFilter(std::vector<MSSpectrumType>& types) {
  filter.insert(filter.end(), types.begin(), types.end());
}

void MSReader::setAverageRaw(bool, int, long) {}
void MSReader::setLabel(bool) {}
void MSReader::setRawFilter(char*) {}

MSHeader* MSReader::getHeader() { return &header; }
MSSpectrumType MSReader::getFileType() { return fileType; }
int MSReader::getLastScan() { return rampHandle != nullptr ? rampLastIndex : -1; }

static int clampPercent(double fraction) {
  double percent = fraction * 100.0;
  if (!(percent > 0)) return 0;  // NaN included
  // Reads past the last scan of an indexed file move the position on; the
  // figure still ends at 100, so that a progress display never shows more.
  if (percent >= 100) return 100;
  return static_cast<int>(percent);
}

int MSReader::getPercent() {
  if (inputFile != nullptr) {
    if (fileSize <= 0) return 100;  // nothing to read: all of it is read
    int64_t position = textInput ? textStart + static_cast<int64_t>(textPos)
                                 : static_cast<int64_t>(ftello(inputFile));
    return clampPercent(static_cast<double>(position) / static_cast<double>(fileSize));
  }
  if (rampHandle != nullptr) {
    if (rampLastIndex <= 0) return 100;
    return clampPercent(static_cast<double>(rampPosition) / static_cast<double>(rampLastIndex));
  }
  return -1;
}

namespace {
struct Ending {
  const char* text;
  MSFileFormat format;
};
}  // namespace

// Tried in this order; the first ending the name ends with decides.
static const Ending kEndings[] = {
    {".ms1", ms1},         {".MS1", ms1},         {".ms2", ms2},       {".MS2", ms2},
    {".zs", zs},           {".ZS", zs},           {".uzs", uzs},       {".UZS", uzs},
    {".msmat", msmat},     {".MSMAT", msmat},     {".raw", raw},       {".RAW", raw},
    {".mzXML", mzXML},     {".mzxml", mzXML},     {".MZXML", mzXML},   {".mzData", mzData},
    {".mzdata", mzData},   {".MZDATA", mzData},   {".mgf", mgf},       {".MGF", mgf},
    {".sqlite3", sqlite3}, {".SQlite3", sqlite3}, {".SQLite3", sqlite3}, {".psm", psm},
    {".PSM", psm},
};

static bool endsWith(const char* name, size_t nameLength, const char* ending) {
  size_t n = std::strlen(ending);
  return nameLength >= n && std::memcmp(name + nameLength - n, ending, n) == 0;
}

static bool readInt32(FILE* f, int32_t& value) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                               static_cast<uint32_t>(b[2]) << 16 |
                               static_cast<uint32_t>(b[3]) << 24);
  return true;
}

MSFileFormat MSReader::checkFileFormat(const char* fileName) {
  if (fileName == nullptr) return unknownFormat;
  size_t length = std::strlen(fileName);
  for (const Ending& e : kEndings) {
    if (!endsWith(fileName, length, e.text)) continue;
    if (e.format == raw) {
      std::printf(
          "Thermo RAW files are only supported on Windows operating system with Xcalibur "
          "installed.\n");
      std::fflush(stdout);
      return unknownFormat;
    }
    return e.format;
  }

  FILE* f = std::fopen(fileName, "rb");
  if (f == nullptr) {
    std::printf("Error! Cannot open file to check file format.\n");
    std::fflush(stdout);
    return unknownFormat;
  }
  int32_t type = 0;
  bool haveType = readInt32(f, type);
  int32_t version = 0;
  if (haveType && readInt32(f, version)) fileVersion = version;
  std::fclose(f);
  if (!haveType) return unknownFormat;
  switch (type) {
    case 1: return bms1;
    case 2: return cms1;
    case 3: return bms2;
    case 4: return cms2;
    default: return unknownFormat;
  }
}

int MSReader::openFile(const char* fileName, bool textMode) {
  closeFile();
  inputFile = fileName != nullptr ? std::fopen(fileName, textMode ? "rt" : "rb") : nullptr;
  if (inputFile == nullptr) {
    clearHeaderLines(header);
    headerLineCount = 0;
    fileType = Unspecified;
    return 1;
  }
  inputFileName = fileName;
  fileType = Unspecified;
  std::fseek(inputFile, 0, SEEK_END);
  fileSize = ftello(inputFile);
  if (fileSize < 0) fileSize = 0;
  seekOffset = 0;
  seekStep = fileSize / 2;
  std::fseek(inputFile, 0, SEEK_SET);

  textInput = textMode;
  if (textMode) {
    // The text reader keeps its own large buffer; a second one in stdio would
    // only copy every byte twice.
    std::setvbuf(inputFile, nullptr, _IONBF, 0);
    textReset();
    clearHeaderLines(header);
    headerLineCount = 0;
  } else {
    readBinaryFileHeader();
  }
  return 0;
}

void MSReader::closeFile() {
  if (inputFile != nullptr) std::fclose(inputFile);
  inputFile = nullptr;
  textInput = false;
  textReset();
}

bool MSReader::findSpectrum(int direction) {
  if (direction == 0) {
    seekOffset = fileSize / 2;
    seekStep = seekOffset / 2;
  } else if (direction == -1) {
    seekOffset -= seekStep;
    seekStep /= 2;
  } else {
    seekOffset += seekStep;
    seekStep /= 2;
  }
  if (inputFile != nullptr) {
    if (textInput) {
      textSeek(seekOffset);
    } else {
      fseeko(inputFile, seekOffset, SEEK_SET);
    }
  }
  return seekStep > 0 && seekOffset > 0 && seekOffset < fileSize;
}

bool MSReader::readFile(const char* fileName, Spectrum& spec, int wantedScan) {
  if (fileName != nullptr) lastReadFormat = checkFileFormat(fileName);
  return readFile(fileName, lastReadFormat, spec, wantedScan);
}

bool MSReader::readFile(const char* fileName, MSFileFormat format, Spectrum& spec,
                        int wantedScan) {
  lastReadFormat = format;
  switch (format) {
    case bms1:
    case bms2:
      compressed = false;
      return readFile(fileName, false, spec, wantedScan);
    case cms1:
    case cms2:
      compressed = true;
      return readFile(fileName, false, spec, wantedScan);
    case ms1:
    case ms2:
    case uzs:
    case zs:
      return readFile(fileName, true, spec, wantedScan);
    case mzXML:
    case mzData:
      return readXmlScan(fileName, spec, wantedScan);
    default:
      return false;
  }
}

static MSSpectrumType scanTypeOf(MSFileFormat format) {
  switch (format) {
    case bms1:
    case cms1:
    case ms1:
      return MS1;
    case bms2:
    case cms2:
    case ms2:
      return MS2;
    case uzs:
      return UZS;
    case zs:
      return ZS;
    default:
      return Unspecified;
  }
}

bool MSReader::readFile(const char* fileName, bool textMode, Spectrum& spec, int wantedScan) {
  spec.clear();
  if (fileName != nullptr) {
    closeFile();
    if (openFile(fileName, textMode) != 0) return false;
    lastReadFormat = checkFileFormat(fileName);
  }
  if (inputFile == nullptr) return false;
  spec.setFileType(scanTypeOf(lastReadFormat));
  // The stream decides, not the argument: a sequential call must read the open
  // file the way it was opened.
  if (textInput) return readTextScan(spec, wantedScan);
  return readBinaryScan(spec, wantedScan);
}
