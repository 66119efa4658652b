// Whole-file writing and appending. Each call opens its output, writes and
// closes it; a failure to open, write or close is reported once, naming the
// file, and leaves lastWriteOK() false so that the caller can act on it.
#include <cstdio>
#include <cstring>
#include <string>

#include "MSReader.h"

namespace {

// How the scans of one call are laid out.
enum class ScanForm { text, mgf, binaryPlain, binaryCompressed };

// Large blocks: a batch of scans is written in a few system calls.
constexpr size_t kOutputBuffer = 1 << 20;

struct OutputFile {
  FILE* file = nullptr;
  std::vector<char> buffer;
};

void reportWriteFailure(const char* fileName) {
  std::printf("Error! Cannot write file %s.\n", fileName);
  std::fflush(stdout);
}

FILE* openOutput(const char* fileName, const char* mode, OutputFile& out) {
  out.file = std::fopen(fileName, mode);
  if (out.file != nullptr) {
    out.buffer.resize(kOutputBuffer);
    std::setvbuf(out.file, out.buffer.data(), _IOFBF, out.buffer.size());
  }
  return out.file;
}

// Closes the file; false when the stream saw an error or the close failed.
bool closeOutput(OutputFile& out) {
  bool ok = std::ferror(out.file) == 0;
  if (std::fclose(out.file) != 0) ok = false;
  out.file = nullptr;
  return ok;
}

void printAppendRefused() {
  std::printf("Cannot append file: unknown or unsupported file type.\n");
  std::fflush(stdout);
}

// One scan in the given form; mgf relies on the reader's mgfMode being set.
bool writeOneScan(MSReader& r, FILE* f, ScanForm form, Spectrum& spec) {
  switch (form) {
    case ScanForm::mgf:
      return r.writeTextSpec(f, spec);
    case ScanForm::text:
      return r.writeSpecHeader(f, true, spec) && r.writeTextSpec(f, spec);
    case ScanForm::binaryPlain:
      return r.writeSpecHeader(f, false, spec) && r.writeBinarySpec(f, spec);
    case ScanForm::binaryCompressed:
      return r.writeSpecHeader(f, false, spec) && r.writeCompressSpec(f, spec);
  }
  return false;
}

// The form of the forms that take textMode: text (MGF while mgfMode is set) or binary.
ScanForm formOfMode(bool textMode, bool mgfMode, bool compressed) {
  if (textMode) return mgfMode ? ScanForm::mgf : ScanForm::text;
  return compressed ? ScanForm::binaryCompressed : ScanForm::binaryPlain;
}

}  // namespace

bool MSReader::writeSpecHeader(FILE* file, bool textMode, Spectrum& spec) {
  return textMode ? writeTextSpecHeader(file, spec) : writeBinarySpecHeader(file, spec);
}

bool MSReader::writeTextSpec(FILE* file, Spectrum& spec) {
  return mgfMode ? writeMgfSpec(file, spec) : writePeakLines(file, spec);
}

bool MSReader::writeScans(FILE* file, bool textMode, MSObject& obj) {
  const ScanForm form = formOfMode(textMode, mgfMode, compressed);
  bool ok = true;
  for (int i = 0; i < obj.size() && ok; i++) ok = writeOneScan(*this, file, form, obj.at(static_cast<unsigned int>(i)));
  return ok;
}

void MSReader::writeFile(const char* fileName, MSFileFormat format, MSObject& obj, char*) {
  writeOK = false;
  if (fileName == nullptr) return;
  switch (format) {
    case bms1:
    case bms2:
    case cms1:
    case cms2:
      mgfMode = false;
      compressed = format == cms1 || format == cms2;
      binaryFileType = format == bms1 ? 1 : format == cms1 ? 2 : format == bms2 ? 3 : 4;
      writeFile(fileName, false, obj);
      return;
    case mgf:
      mgfMode = true;
      compressed = false;
      writeFile(fileName, true, obj);
      mgfMode = false;
      return;
    case ms1:
    case ms2:
    case uzs:
    case zs:
      mgfMode = false;
      compressed = false;
      writeFile(fileName, true, obj);
      return;
    case mzXML:
    case mzData:
      std::printf("Cannot write mzXML or mzData formats. Nothing written.\n");
      std::fflush(stdout);
      return;
    case psm:
      return;
    default:
      std::printf("Unknown file format. Nothing written.\n");
      std::fflush(stdout);
      return;
  }
}

void MSReader::writeFile(const char* fileName, bool textMode, MSObject& obj) {
  writeOK = false;
  if (fileName == nullptr) return;
  OutputFile out;
  if (openOutput(fileName, textMode ? "wt" : "wb", out) == nullptr) {
    reportWriteFailure(fileName);
    return;
  }
  bool ok;
  if (textMode && mgfMode) {
    ok = writeMgfFileHeader(out.file);
  } else if (textMode) {
    ok = true;
    const MSHeader& h = obj.getHeader();
    std::string text;
    for (const auto& line : h.lines) {
      if (line[0] == '\0') continue;
      text.append("H\t");
      text.append(line, strnlen(line, sizeof(line)));
    }
    if (!text.empty()) ok = std::fwrite(text.data(), 1, text.size(), out.file) == text.size();
  } else {
    ok = writeBinaryFileHeader(out.file, obj);
  }
  ok = ok && writeScans(out.file, textMode, obj);
  ok = closeOutput(out) && ok;
  if (!ok) reportWriteFailure(fileName);
  writeOK = ok;
}

namespace {

// The form a format is appended in; false for a format that cannot be appended.
bool appendFormOf(MSFileFormat format, ScanForm& form) {
  switch (format) {
    case bms1:
    case bms2:
      form = ScanForm::binaryPlain;
      return true;
    case cms1:
    case cms2:
      form = ScanForm::binaryCompressed;
      return true;
    case mgf:
      form = ScanForm::mgf;
      return true;
    case ms1:
    case ms2:
    case uzs:
    case zs:
      form = ScanForm::text;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Appends `count` scans, taken from `scanAt`, in `form`; reports and records failure.
template <typename ScanAt>
static bool appendScans(MSReader& r, const char* fileName, ScanForm form, int count,
                        ScanAt scanAt) {
  bool binary = form == ScanForm::binaryPlain || form == ScanForm::binaryCompressed;
  OutputFile out;
  if (openOutput(fileName, binary ? "ab" : "at", out) == nullptr) {
    reportWriteFailure(fileName);
    return false;
  }
  bool ok = true;
  for (int i = 0; i < count && ok; i++) ok = writeOneScan(r, out.file, form, scanAt(i));
  ok = closeOutput(out) && ok;
  if (!ok) reportWriteFailure(fileName);
  return ok;
}

void MSReader::appendFile(const char* fileName, MSFileFormat format, MSObject& obj) {
  writeOK = false;
  if (fileName == nullptr) return;
  ScanForm form;
  if (!appendFormOf(format, form)) {
    printAppendRefused();
    return;
  }
  mgfMode = form == ScanForm::mgf;
  writeOK = appendScans(*this, fileName, form, obj.size(), [&obj](int i) -> Spectrum& {
    return obj.at(static_cast<unsigned int>(i));
  });
  mgfMode = false;
}

void MSReader::appendFile(char* fileName, MSObject& obj) {
  writeOK = false;
  if (fileName == nullptr) return;
  appendFile(static_cast<const char*>(fileName), checkFileFormat(fileName), obj);
}

void MSReader::appendFile(char* fileName, Spectrum& spec) {
  writeOK = false;
  if (fileName == nullptr) return;
  MSFileFormat format = checkFileFormat(fileName);
  ScanForm form;
  if (!appendFormOf(format, form)) {
    if (format != psm) printAppendRefused();
    return;
  }
  mgfMode = form == ScanForm::mgf;
  writeOK = appendScans(*this, fileName, form, 1, [&spec](int) -> Spectrum& { return spec; });
  mgfMode = false;
}

void MSReader::appendFile(char* fileName, bool textMode, MSObject& obj) {
  writeOK = false;
  if (fileName == nullptr) return;
  const ScanForm form = formOfMode(textMode, false, compressed);  // these forms never produce MGF
  bool wasMgf = mgfMode;
  mgfMode = false;
  writeOK = appendScans(*this, fileName, form, obj.size(), [&obj](int i) -> Spectrum& {
    return obj.at(static_cast<unsigned int>(i));
  });
  mgfMode = wasMgf;
}

void MSReader::appendFile(char* fileName, bool textMode, Spectrum& spec) {
  writeOK = false;
  if (fileName == nullptr) return;
  const ScanForm form = formOfMode(textMode, false, compressed);
  bool wasMgf = mgfMode;
  mgfMode = false;
  writeOK = appendScans(*this, fileName, form, 1, [&spec](int) -> Spectrum& { return spec; });
  mgfMode = wasMgf;
}
