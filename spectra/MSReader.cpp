#include "MSReader.h"

#include <cstdio>
#include <strings.h>

#include <cstring>

#include "ByteOrder.h"
#include "input/BinaryInput.h"
#include "input/MzmlInput.h"
#include "input/TextInput.h"
#include "input/XmlInput.h"
#include "io/ByteSource.h"
#include "io/FileHandle.h"
#include "io/InflatedStream.h"
#include "io/ParallelWork.h"
#include "write/ScanWriter.h"

namespace {

// The inputs beside the text and binary scan files, which openFile opens. A new
// input kind is one row here (see input/ScanInput.h).
struct InputRoute {
  MSFileFormat format;
  InputOpener open;
};
const InputRoute kInputRoutes[] = {
    {mzXML, XmlInput::open},
    {mzData, XmlInput::open},
    {mzML, MzmlInput::open},
};

InputOpener openerOf(MSFileFormat format) {
  for (const InputRoute& route : kInputRoutes) {
    if (route.format == format) return route.open;
  }
  return nullptr;
}

struct Ending {
  const char* text;
  MSFileFormat format;
};

// Tried in this order; the first ending the name ends with decides.
const Ending kEndings[] = {
    {".ms1", ms1},         {".MS1", ms1},         {".ms2", ms2},       {".MS2", ms2},
    {".zs", zs},           {".ZS", zs},           {".uzs", uzs},       {".UZS", uzs},
    {".msmat", msmat},     {".MSMAT", msmat},     {".raw", raw},       {".RAW", raw},
    {".mzXML", mzXML},     {".mzxml", mzXML},     {".MZXML", mzXML},   {".mzData", mzData},
    {".mzdata", mzData},   {".MZDATA", mzData},   {".mgf", mgf},       {".MGF", mgf},
    {".sqlite3", sqlite3}, {".SQlite3", sqlite3}, {".SQLite3", sqlite3}, {".psm", psm},
    {".PSM", psm},
};

bool endsWith(const char* name, size_t nameLength, const char* ending) {
  size_t n = std::strlen(ending);
  return nameLength >= n && std::memcmp(name + nameLength - n, ending, n) == 0;
}

// mzML is known by its ending in any case.
bool endsWithMzml(const char* name, size_t nameLength) {
  return nameLength >= 5 && strncasecmp(name + nameLength - 5, ".mzML", 5) == 0;
}

// A data file as a stream: a gzip file is read through its inflated bytes,
// inflated ahead on a thread of its own when inflateAhead.
FileHandle openDataFile(const char* fileName, bool textMode, ReaderMessages* messages = nullptr,
                        bool inflateAhead = false) {
  if (fileName != nullptr && (hasGzipName(fileName) || hasGzipMagic(fileName))) {
    std::unique_ptr<ByteSource> source = openByteSource(fileName, nullptr, messages);
    if (source != nullptr && source->compressed()) {
      source->inflateAhead(inflateAhead);
      return FileHandle(openInflatedStream(std::move(source)));
    }
  }
  return FileHandle(fileName, textMode ? "rt" : "rb");
}

MSSpectrumType scanTypeOf(MSFileFormat format) {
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

}  // namespace

MSReader::MSReader()
    : fileType(Unspecified),
      lastReadFormat(unknownFormat),
      readState(ReadState::ok),
      fileVersion(0),
      binaryFileType(0),
      compressed(false),
      intensityPrecision(1),
      mzPrecision(4),
      highResMGF(false),
      rTimeInSeconds(false),
      threads(1),
      writeOK(true) {
  clearHeaderLines(noHeader);
}

// The input goes first: it may hold the pool.
MSReader::~MSReader() { input.reset(); }

void MSReader::setPrecision(int intensity, int mz) {
  intensityPrecision = intensity;
  mzPrecision = mz;
}
void MSReader::setPrecisionInt(int intensity) { intensityPrecision = intensity; }
void MSReader::setPrecisionMZ(int mz) { mzPrecision = mz; }
void MSReader::setCompression(bool c) { compressed = c; }
void MSReader::setHighResMGF(bool h) { highResMGF = h; }
void MSReader::setRTimeInSeconds(bool seconds) { rTimeInSeconds = seconds; }
void MSReader::setThreads(int n) {
  threads = n;
  if (input != nullptr) input->readAheadOn(nullptr);  // before its pool goes
  pool.reset(n > 1 ? new WorkerPool(n) : nullptr);
  if (input != nullptr) input->readAheadOn(pool.get());
  window.reset(n > 1 ? new EncodedWindow : nullptr);
}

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

MSHeader* MSReader::getHeader() {
  if (input != nullptr) {
    if (MSHeader* h = input->header()) return h;
  }
  clearHeaderLines(noHeader);
  return &noHeader;
}

MSSpectrumType MSReader::getFileType() { return fileType; }
int MSReader::getLastScan() { return input != nullptr ? input->lastScan() : -1; }
int MSReader::getPercent() { return input != nullptr ? input->percent() : -1; }

MSFileFormat MSReader::checkFileFormat(const char* fileName) {
  if (fileName == nullptr) return unknownFormat;
  size_t length = std::strlen(fileName);
  // A gzip file has the format of the name inside it: run.mzML.gz is mzML.
  if (hasGzipName(fileName)) length -= 3;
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
  if (endsWithMzml(fileName, length)) return mzML;

  FileHandle f(fileName, "rb");
  if (!f.isOpen()) {
    std::printf("Error! Cannot open file to check file format.\n");
    std::fflush(stdout);
    return unknownFormat;
  }
  unsigned char words[8];
  size_t got = std::fread(words, 1, sizeof(words), f.get());
  if (got >= 2 && words[0] == 0x1f && words[1] == 0x8b) {
    // gzip: the inflated bytes decide.
    f = openDataFile(fileName, false);
    got = f.isOpen() ? std::fread(words, 1, sizeof(words), f.get()) : 0;
  }
  if (got >= 4) {
    if (got == 8) fileVersion = byteorder::getInt32(words + 4);
    switch (byteorder::getInt32(words)) {
      case 1: return bms1;
      case 2: return cms1;
      case 3: return bms2;
      case 4: return cms2;
      default: break;
    }
  }
  if (got > 0 && isMzmlFile(fileName)) return mzML;
  return unknownFormat;
}

int MSReader::openFile(const char* fileName, bool textMode) {
  closeFile();
  FileHandle file = openDataFile(fileName, textMode, &messages, threads > 1);
  if (!file.isOpen()) return 1;
  fileType = Unspecified;
  FILE* f = file.get();
  std::fseek(f, 0, SEEK_END);
  int64_t size = ftello(f);
  if (size < 0) size = 0;
  std::fseek(f, 0, SEEK_SET);

  if (textMode && !isInflatedStream(f)) {
    // The text reader keeps its own large buffer; a second one in stdio would
    // only copy every byte twice. (An inflated stream keeps its buffer: stdio
    // reads one byte a call from an unbuffered one.)
    std::setvbuf(f, nullptr, _IONBF, 0);
  }
  if (textMode) {
    input.reset(new TextInput(std::move(file), size, fileName, messages));
    input->readAheadOn(pool.get());
  } else {
    auto* binary = new BinaryInput(std::move(file), size, fileName, compressed, messages);
    input.reset(binary);
    if (binary->hasTypeWords()) {
      binaryFileType = binary->fileType();
      fileVersion = binary->version();
    }
  }
  return 0;
}

void MSReader::closeFile() { input.reset(); }

bool MSReader::findSpectrum(int direction) {
  return input != nullptr && input->findSpectrum(direction);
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
    default:
      return readRoutedInput(fileName, format, spec, wantedScan);
  }
}

bool MSReader::readFile(const char* fileName, bool textMode, Spectrum& spec, int wantedScan) {
  readState = ReadState::ok;
  spec.clear();
  if (fileName != nullptr) {
    if (openFile(fileName, textMode) != 0) return false;
    lastReadFormat = checkFileFormat(fileName);
  }
  // The stream decides, not the argument: a sequential call must read the open
  // file the way it was opened.
  if (input == nullptr || !input->readsFormat(textMode ? ms2 : bms2)) return false;
  spec.setFileType(scanTypeOf(lastReadFormat));
  return input->readScan(spec, wantedScan);
}

bool MSReader::readRoutedInput(const char* fileName, MSFileFormat format, Spectrum& spec,
                               int wantedScan) {
  readState = ReadState::ok;
  InputOpener open = openerOf(format);
  if (open == nullptr) return false;  // not a readable format: nothing changes
  if (fileName != nullptr) {
    closeFile();
    input = open(fileName, InputSettings{&filter, &messages});
    if (input != nullptr) input->readAheadOn(pool.get());
  }
  if (input == nullptr || !input->readsFormat(format)) return false;
  spec.clear();
  bool found = input->readScan(spec, wantedScan);
  readState = input->state();
  return found;
}
