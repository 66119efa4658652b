#include "MSReader.h"

#include <cstdio>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "FormatTable.h"
#include "input/BinaryInput.h"
#include "input/MzmlInput.h"
#include "input/TextInput.h"
#include "input/XmlInput.h"
#include "io/ByteSource.h"
#include "io/FileHandle.h"
#include "io/InflatedStream.h"
#include "io/ParallelWork.h"
#include "write/MzmlWriter.h"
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

// Null tells readRoutedInput that the format has no reader here.
InputOpener openerOf(MSFileFormat format) {
  for (const InputRoute& route : kInputRoutes) {
    if (route.format == format) return route.open;
  }
  return nullptr;
}

// The head of a data file that recognition by content reads: enough for the
// root element of an XML file behind its prolog.
constexpr size_t kHeadBytes = 65536;

// A data file as a stream: a gzip file is read through its inflated bytes,
// inflated ahead on a thread of its own when inflateAhead, its damage said to
// messages. A regular file is opened once, as a source (opened, when the head
// was read already, or now) whose descriptor the stream takes over when it is
// plain; anything else (a pipe, a device) is opened as it is.
FileHandle openDataFile(const char* fileName, bool textMode, ReaderMessages* messages = nullptr,
                        bool inflateAhead = false, std::unique_ptr<ByteSource> opened = nullptr) {
  if (opened == nullptr) opened = openByteSource(fileName);
  if (opened != nullptr && opened->compressed()) {
    opened->reportTo(messages);
    opened->inflateAhead(inflateAhead);
    FileHandle gzip(openInflatedStream(std::move(opened)));
    if (gzip.isOpen()) return gzip;
  } else if (opened != nullptr) {
    const int fd = opened->releaseDescriptor();
    FILE* file = fd >= 0 ? fdopen(fd, textMode ? "r" : "rb") : nullptr;
    if (file != nullptr) return FileHandle(file);
    if (fd >= 0) close(fd);
  }
  return FileHandle(fileName, textMode ? "rt" : "rb");
}

// The format a name's ending gives; a gzip file has the format of the name
// inside it: run.mzML.gz is mzML.
MSFileFormat formatOfName(const char* fileName, const char** message) {
  size_t length = std::strlen(fileName);
  if (hasGzipName(fileName)) length -= 3;
  return formatOfEnding(fileName, length, message);
}

// Whether the name alone decides (a format or the RAW message).
bool nameSaysFormat(const char* fileName) {
  const char* message = nullptr;
  return formatOfName(fileName, &message) != unknownFormat || message != nullptr;
}

// Formats that can mix scan types, such as mzXML, give Unspecified.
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
      peakCompression(PeakCompression::standard),
      intensityPrecision(1),
      mzPrecision(4),
      highResMGF(false),
      rTimeInSeconds(false),
      threads(1),
      writeOK(true),
      mzmlZlib(false),
      mzmlSourceFormat(unknownFormat) {
  clearHeaderLines(noHeader);
}

// The input goes first: it may hold the pool. An mzML output is finished
// while the pool that encodes it still exists.
MSReader::~MSReader() {
  input.reset();
  finishOutput();
}

void MSReader::setPrecision(int intensity, int mz) {
  intensityPrecision = intensity;
  mzPrecision = mz;
}
void MSReader::setPrecisionInt(int intensity) { intensityPrecision = intensity; }
void MSReader::setPrecisionMZ(int mz) { mzPrecision = mz; }
void MSReader::setCompression(bool c) { compressed = c; }
void MSReader::setPeakCompression(PeakCompression how) { peakCompression = how; }
void MSReader::setHighResMGF(bool h) { highResMGF = h; }
void MSReader::setRTimeInSeconds(bool seconds) { rTimeInSeconds = seconds; }
void MSReader::setMgfRunName(const std::string& name) { mgfRunName = name; }
void MSReader::setThreads(int n) {
  threads = n;
  if (input != nullptr) input->readAheadOn(nullptr);  // before its pool goes
  pool.reset(n > 1 ? new WorkerPool(n) : nullptr);
  if (input != nullptr) input->readAheadOn(pool.get());
  window.reset(n > 1 ? new EncodedWindow : nullptr);
}

void MSReader::setMzmlZlib(bool on) { mzmlZlib = on; }
void MSReader::setMzmlSource(const char* fileName, MSFileFormat format, const std::string& checksum) {
  mzmlSourceName = fileName != nullptr ? fileName : "";
  mzmlSourceFormat = format;
  mzmlSourceChecksum = checksum;
}

void MSReader::setMzmlSourceChecksum(const std::string& checksum) {
  mzmlSourceChecksum = checksum;
  if (mzmlOutput != nullptr) mzmlOutput->settings.sourceChecksum = checksum;
}

void MSReader::finishOutput() {
  if (mzmlOutput == nullptr) return;
  std::unique_ptr<MzmlOutput> output = std::move(mzmlOutput);
  writeOK = finishMzml(*output);
  if (!writeOK) {
    std::printf("Error! Cannot write file %s.\n", output->fileName.c_str());
    std::fflush(stdout);
  }
}

void MSReader::writeMzml(const char* fileName, MSObject& obj) {
  // Written again from the start: what was kept of an earlier file of that name goes.
  if (mzmlOutput != nullptr && mzmlOutput->fileName == fileName) mzmlOutput.reset();
  finishOutput();
  MzmlSettings settings;
  settings.zlib = mzmlZlib;
  settings.sourceName = mzmlSourceName;
  settings.sourceFormat = mzmlSourceFormat;
  settings.sourceChecksum = mzmlSourceChecksum;
  std::unique_ptr<MzmlOutput> output(new MzmlOutput);
  writeOK = startMzml(fileName, obj.getHeader(), settings, *output) &&
            ::appendMzml(*output, obj.size(), [&obj](int i) -> Spectrum& { return obj.at(static_cast<unsigned int>(i)); },
                         writeSettings());
  if (!writeOK) {
    std::printf("Error! Cannot write file %s.\n", fileName);
    std::fflush(stdout);
    return;
  }
  mzmlOutput = std::move(output);
}

void MSReader::appendMzml(const char* fileName, MSObject& obj) {
  if (mzmlOutput == nullptr || mzmlOutput->fileName != fileName) {
    // Only the file this writer started can grow: a finished one has its index.
    std::printf("Cannot append file: unknown or unsupported file type.\n");
    std::fflush(stdout);
    writeOK = false;
    return;
  }
  writeOK = ::appendMzml(*mzmlOutput, obj.size(),
                         [&obj](int i) -> Spectrum& { return obj.at(static_cast<unsigned int>(i)); }, writeSettings());
  if (!writeOK) {
    std::printf("Error! Cannot write file %s.\n", fileName);
    std::fflush(stdout);
  }
}

// Replaces the filter, while the overload for a list adds to it. To start a new list, set a single
// type first.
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

// Never null. Without a header from the input, the reader's own blank one is returned, wiped on
// each call so that a caller's earlier edits do not show.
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
  const char* message = nullptr;
  const MSFileFormat byName = formatOfName(fileName, &message);
  if (message != nullptr) {
    std::printf("%s\n", message);
    std::fflush(stdout);
  }
  if (byName != unknownFormat || message != nullptr) return byName;

  // The content decides: the head is read once, inflated when the file is gzip.
  std::unique_ptr<ByteSource> source = openByteSource(fileName);
  if (source == nullptr) {
    // Not a regular file (a folder holds no format) or not to be opened at all.
    if (!FileHandle(fileName, "rb").isOpen()) {
      std::printf("Error! Cannot open file to check file format.\n");
      std::fflush(stdout);
    }
    return unknownFormat;
  }
  std::vector<char> head(kHeadBytes);
  const int64_t read = source->read(0, head.data(), head.size());
  const size_t got = read > 0 ? static_cast<size_t>(read) : 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(head.data());
  MSFileFormat byContent = unknownFormat;
  if (got >= 4) {
    if (got >= 8) fileVersion = byteorder::getInt32(bytes + 4);
    byContent = formatOfTypeWord(byteorder::getInt32(bytes));
  }
  if (byContent == unknownFormat && got > 0) byContent = formatOfRoot(xmlRootName(head.data(), got).c_str());
  headSource = std::move(source);
  headName = fileName;
  return byContent;
}

int MSReader::openFile(const char* fileName, bool textMode) {
  std::unique_ptr<ByteSource> opened;
  if (headSource != nullptr && fileName != nullptr && headName == fileName) opened = std::move(headSource);
  closeFile();
  FileHandle file = openDataFile(fileName, textMode, &messages, threads > 1, std::move(opened));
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
    input->readAheadOn(pool.get());
    if (binary->hasTypeWords()) {
      binaryFileType = binary->fileType();
      fileVersion = binary->version();
    }
  }
  return 0;
}

void MSReader::closeFile() {
  input.reset();
  headSource.reset();
}

bool MSReader::findSpectrum(int direction) {
  return input != nullptr && input->findSpectrum(direction);
}

bool MSReader::readFile(const char* fileName, Spectrum& spec, int wantedScan) {
  // A null name skips detection and keeps the format of the last call, which is what a sequential
  // read needs.
  if (fileName != nullptr) lastReadFormat = checkFileFormat(fileName);
  return readFile(fileName, lastReadFormat, spec, wantedScan);
}

bool MSReader::readFile(const char* fileName, MSFileFormat format, Spectrum& spec,
                        int wantedScan) {
  lastReadFormat = format;
  // The table says what can be read and whether as text or bytes; the inputs
  // of their own kind (XML) have a route each.
  const FormatRow& row = formatRow(format);
  if (!row.readable || openerOf(format) != nullptr) return readRoutedInput(fileName, format, spec, wantedScan);
  if (row.binary) {
    compressed = format == cms1 || format == cms2;  // their peak blocks are zlib streams
    return readFile(fileName, false, spec, wantedScan);
  }
  return readFile(fileName, true, spec, wantedScan);
}

bool MSReader::readFile(const char* fileName, bool textMode, Spectrum& spec, int wantedScan) {
  readState = ReadState::ok;
  spec.clear();
  if (fileName != nullptr) {
    if (openFile(fileName, textMode) != 0) return false;
    // A binary file just opened has given its type word: its name, when it says
    // nothing, need not send the file through recognition again.
    const auto* binary = textMode ? nullptr : dynamic_cast<const BinaryInput*>(input.get());
    const MSFileFormat byWord =
        binary != nullptr && binary->hasTypeWords() && !nameSaysFormat(fileName) ? formatOfTypeWord(binary->fileType())
                                                                                : unknownFormat;
    lastReadFormat = byWord != unknownFormat ? byWord : checkFileFormat(fileName);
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
    // The input gets pointers to this reader's filter and messages, not copies, so it must not
    // outlive the reader.
    input = open(fileName, InputSettings{&filter, &messages});
    if (input != nullptr) input->readAheadOn(pool.get());
  }
  // Refuses a sequential call whose format differs from the open file, such as mzXML while an mzML
  // file is open. spec is cleared only after this test and keeps its contents on refusal.
  if (input == nullptr || !input->readsFormat(format)) return false;
  spec.clear();
  bool found = input->readScan(spec, wantedScan);
  // Taken over whether or not a scan was found, so that a caller who got false can ask for the
  // state.
  readState = input->state();
  return found;
}
