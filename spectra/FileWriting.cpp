// Whole-file writing and appending. Each call opens its output, writes and
// closes it; a failure to open, write or close is reported once, naming the
// file, and leaves lastWriteOK() false so that the caller can act on it.
#include <cstdio>
#include <memory>

#include "MSReader.h"
#include "input/BinaryRecord.h"
#include "io/FileHandle.h"
#include "write/ScanWriter.h"

namespace {

// Large blocks: a batch of scans is written in a few system calls.
constexpr size_t kOutputBuffer = 1 << 20;

// An output stream with its buffer; the buffer outlives the stream. Left
// uninitialised: a run opens its outputs for every batch it appends.
struct OutputFile {
  // Members are destroyed in reverse order of declaration, so keeping buffer first means handle
  // goes before the memory its stream still points into.
  std::unique_ptr<char[]> buffer;
  FileHandle handle;

  bool open(const char* fileName, const char* mode) {
    handle = FileHandle(fileName, mode);
    if (!handle.isOpen()) return false;
    buffer.reset(new char[kOutputBuffer]);
    // setvbuf has to come before any other operation on the stream, which is why the buffer is
    // attached here and not by the callers. It is allocated only once the open has succeeded.
    std::setvbuf(handle.get(), buffer.get(), _IOFBF, kOutputBuffer);
    return true;
  }
};

void reportWriteFailure(const char* fileName) {
  std::printf("Error! Cannot write file %s.\n", fileName);
  std::fflush(stdout);
}

void printAppendRefused() {
  std::printf("Cannot append file: unknown or unsupported file type.\n");
  std::fflush(stdout);
}

// Decides between "b" and "t" in the open mode. On Windows a text stream turns each newline byte
// into two, which would corrupt binary records.
bool isBinary(ScanLayout layout) {
  return layout == ScanLayout::binary || layout == ScanLayout::compressed;
}

// Appends `count` scans, taken from `scanAt`, in `layout`; reports failure.
template <typename ScanAt>
bool appendScans(const char* fileName, ScanLayout layout, const WriteSettings& settings, int count,
                 ScanAt scanAt) {
  OutputFile out;
  if (!out.open(fileName, isBinary(layout) ? "ab" : "at")) {
    reportWriteFailure(fileName);
    return false;
  }
  bool ok = writeScans(out.handle.get(), layout, count, scanAt, settings);
  // close() stands on the left of && so that it runs even when writing failed. Buffered data may
  // reach the disk only at this point, so a full disk can first show up here.
  ok = out.handle.close() && ok;
  if (!ok) reportWriteFailure(fileName);
  return ok;
}

}  // namespace

ScanLayout MSReader::mgfLayout() const { return highResMGF ? ScanLayout::highResMgf : ScanLayout::mgf; }

// textMode wins over the compressed member, which keeps its value between calls: after writeFile
// with cms2, layoutOfMode(false) gives compressed until a bms, mgf or text format clears it.
ScanLayout MSReader::layoutOfMode(bool textMode) const {
  if (textMode) return ScanLayout::text;
  return compressed ? ScanLayout::compressed : ScanLayout::binary;
}

WriteSettings MSReader::writeSettings() const {
  WriteSettings s;
  s.intensityPrecision = intensityPrecision;
  s.mzPrecision = mzPrecision;
  s.rTimeInSeconds = rTimeInSeconds;
  s.mgfRunName = mgfRunName;
  s.threads = threads;
  s.fastCompression = peakCompression == PeakCompression::fast;
  // pool and window are lent as plain pointers and stay owned by the reader, so the settings must
  // not be used after it is gone.
  s.pool = pool.get();
  s.window = window.get();
  return s;
}

bool MSReader::writeSpecHeader(FILE* file, bool textMode, Spectrum& spec) {
  return textMode ? writeTextScanHeader(file, spec, writeSettings()) : writeBinaryScanHeader(file, spec, writeSettings());
}

bool MSReader::writeTextSpec(FILE* file, Spectrum& spec) {
  return writePeakLines(file, spec, writeSettings());
}

bool MSReader::writeBinarySpec(FILE* file, Spectrum& spec) { return writeBinaryPeaks(file, spec); }

bool MSReader::writeCompressSpec(FILE* file, Spectrum& spec) {
  return writeCompressedPeaks(file, spec, writeSettings());
}

bool MSReader::readSpecHeader(FILE* file, MSScanInfo& info) {
  return readScanRecord(file, fileVersion, info);
}

// The bytes left in the file go along with the peak count, giving the block reader a limit to hold
// the block's sizes against. It returns null for success, hence the comparison.
bool MSReader::readCompressSpec(FILE* file, MSScanInfo& info, Spectrum& spec) {
  if (file == nullptr || info.peakCount < 0) return false;
  int64_t left = bytesLeft(file);
  if (left < 0) return false;
  return readCompressedBlock(file, info.peakCount, left, spec) == nullptr;
}

void MSReader::writeFile(const char* fileName, MSFileFormat format, MSObject& obj, char*) {
  // Cleared before anything else, so that each early return below counts as a failed write.
  writeOK = false;
  if (fileName == nullptr) return;
  switch (format) {
    case bms1:
    case bms2:
    case cms1:
    case cms2:
      // Must be set before layoutOfMode(false), which reads it. For cms2, compressed becomes true,
      // binaryFileType 4 and the layout compressed; for bms1 they are false, 1 and binary.
      compressed = format == cms1 || format == cms2;
      binaryFileType = format == bms1 ? 1 : format == cms1 ? 2 : format == bms2 ? 3 : 4;
      writeWholeFile(fileName, layoutOfMode(false), obj);
      return;
    case mgf:
      compressed = false;
      writeWholeFile(fileName, mgfLayout(), obj);
      return;
    case ms1:
    case ms2:
    case uzs:
    case zs:
      compressed = false;
      writeWholeFile(fileName, ScanLayout::text, obj);
      return;
    case mzML:
      writeMzml(fileName, obj);
      return;
    case mzXML:
    case mzData:
      std::printf("Cannot write mzXML or mzData formats. Nothing written.\n");
      std::fflush(stdout);
      return;
    // Writes nothing and prints nothing, but lastWriteOK() stays false.
    case psm:
      return;
    default:
      std::printf("Unknown file format. Nothing written.\n");
      std::fflush(stdout);
      return;
  }
}

// The file name's extension plays no part here. A binary header takes binaryFileType as it stands,
// since only the overload with a format sets it.
void MSReader::writeFile(const char* fileName, bool textMode, MSObject& obj) {
  writeOK = false;
  if (fileName == nullptr) return;
  writeWholeFile(fileName, layoutOfMode(textMode), obj);
}

void MSReader::writeWholeFile(const char* fileName, ScanLayout layout, MSObject& obj) {
  writeOK = false;
  OutputFile out;
  if (!out.open(fileName, isBinary(layout) ? "wb" : "wt")) {
    reportWriteFailure(fileName);
    return;
  }
  const WriteSettings settings = writeSettings();
  FILE* f = out.handle.get();
  // The && skips the scans once the header has failed. The lambda hands out references, so spectra
  // are not copied on their way to writeScans.
  bool ok = writeFileHeader(f, layout, obj.getHeader(), binaryFileType) &&
            writeScans(f, layout, obj.size(),
                       [&obj](int i) -> Spectrum& { return obj.at(static_cast<unsigned int>(i)); }, settings);
  ok = out.handle.close() && ok;
  if (!ok) reportWriteFailure(fileName);
  writeOK = ok;
}

namespace {

// The layout a format is appended in; false for a format that cannot be appended.
bool appendLayoutOf(MSFileFormat format, ScanLayout mgfLayout, ScanLayout& layout) {
  // Unlike writeFile, this leaves compressed and binaryFileType alone, so appending to a cms2 file
  // does not change what a later layoutOfMode(false) returns. On false, layout is left unset and
  // must not be read.
  switch (format) {
    case bms1:
    case bms2:
      layout = ScanLayout::binary;
      return true;
    case cms1:
    case cms2:
      layout = ScanLayout::compressed;
      return true;
    case mgf:
      layout = mgfLayout;
      return true;
    case ms1:
    case ms2:
    case uzs:
    case zs:
      layout = ScanLayout::text;
      return true;
    default:
      return false;
  }
}

}  // namespace

void MSReader::appendFile(const char* fileName, MSFileFormat format, MSObject& obj) {
  writeOK = false;
  if (fileName == nullptr) return;
  // mzML has to branch off first, because appendLayoutOf has no layout for it and would refuse it.
  if (format == mzML) return appendMzml(fileName, obj);
  ScanLayout layout;
  if (!appendLayoutOf(format, mgfLayout(), layout)) {
    printAppendRefused();
    return;
  }
  writeOK = appendScans(fileName, layout, writeSettings(), obj.size(),
                        [&obj](int i) -> Spectrum& { return obj.at(static_cast<unsigned int>(i)); });
}

void MSReader::appendFile(char* fileName, MSObject& obj) {
  writeOK = false;
  if (fileName == nullptr) return;
  // The cast selects the overload taking a format. With a plain char* the call would be ambiguous:
  // the bool overload fits the first argument better, and the format converts to bool.
  appendFile(static_cast<const char*>(fileName), checkFileFormat(fileName), obj);
}

void MSReader::appendFile(char* fileName, Spectrum& spec) {
  writeOK = false;
  if (fileName == nullptr) return;
  MSFileFormat format = checkFileFormat(fileName);
  ScanLayout layout;
  if (!appendLayoutOf(format, mgfLayout(), layout)) {
    // psm is passed over silently; other refused formats print the message, mzML among them, since
    // a single spectrum has no mzML path here.
    if (format != psm) printAppendRefused();
    return;
  }
  // With a count of 1 the only index is 0, so the lambda ignores it and returns the caller's
  // spectrum.
  writeOK = appendScans(fileName, layout, writeSettings(), 1,
                        [&spec](int) -> Spectrum& { return spec; });
}

void MSReader::appendFile(char* fileName, bool textMode, MSObject& obj) {
  writeOK = false;
  if (fileName == nullptr) return;
  // The layout comes from textMode and the compressed member, not from checkFileFormat, so the
  // caller must pick the mode that matches what the file already holds.
  writeOK = appendScans(fileName, layoutOfMode(textMode), writeSettings(),
                        obj.size(),
                        [&obj](int i) -> Spectrum& { return obj.at(static_cast<unsigned int>(i)); });
}

void MSReader::appendFile(char* fileName, bool textMode, Spectrum& spec) {
  writeOK = false;
  if (fileName == nullptr) return;
  writeOK = appendScans(fileName, layoutOfMode(textMode), writeSettings(), 1,
                        [&spec](int) -> Spectrum& { return spec; });
}
