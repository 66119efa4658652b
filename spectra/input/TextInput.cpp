// Peaks are parsed in place from the read-ahead buffer, which is where the time
// goes; the other lines are taken in pieces and split into words.
#include "input/TextInput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "io/NumberScan.h"

namespace {

// A number longer than this is cut into several; no real file comes near it.
constexpr size_t kMaxNumberLength = 1 << 20;

// Words of a line piece, split at any of the given separators.
class Words {
 public:
  explicit Words(const char* text) : p(text) {}
  // The next word, or null when none is left.
  const char* next(const char* separators, size_t& length) {
    while (*p != '\0' && std::strchr(separators, *p) != nullptr) p++;
    if (*p == '\0') return nullptr;
    const char* start = p;
    while (*p != '\0' && std::strchr(separators, *p) == nullptr) p++;
    length = static_cast<size_t>(p - start);
    return start;
  }

 private:
  const char* p;
};

const char* const kWordSeparators = " \t\r\n";
const char* const kValueSeparators = " \t\r\n,";

// A word as a base-10 integer the way atoi reads it, held to the int range.
int wordToInt(const char* word, size_t length) {
  if (word == nullptr) return 0;
  char buf[kTextPieceLength + 1];  // a word never outgrows the piece it comes from
  size_t n = std::min(length, sizeof(buf) - 1);
  std::memcpy(buf, word, n);
  buf[n] = '\0';
  errno = 0;
  long v = std::strtol(buf, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// A word as a double the way atof reads it; a missing word is 0.
double wordToDouble(const char* word, size_t length) {
  if (word == nullptr) return 0;
  std::string buf(word, length);
  return std::strtod(buf.c_str(), nullptr);
}

void emptyRecord(Spectrum& spec, MSSpectrumType type) {
  spec.clear();
  spec.setFileType(type);
}

}  // namespace

bool isScanFileFormat(MSFileFormat format) {
  switch (format) {
    case ms1:
    case ms2:
    case zs:
    case uzs:
    case bms1:
    case bms2:
    case cms1:
    case cms2:
      return true;
    default:
      return false;
  }
}

TextInput::TextInput(FileHandle f, int64_t fileSize)
    : file(std::move(f)), size(fileSize), source(file.get(), fileSize) {
  clearHeaderLines(headerLines);
  search.reset(fileSize);
}

bool TextInput::readsFormat(MSFileFormat format) const { return isScanFileFormat(format); }

int TextInput::percent() const {
  if (size <= 0) return 100;  // nothing to read: all of it is read
  return percentOf(static_cast<double>(source.position()) / static_cast<double>(size));
}

bool TextInput::findSpectrum(int direction) {
  bool goOn = search.move(direction);
  source.seek(search.offset);
  return goOn;
}

// ---- pieces and numbers ----

// Reads the next piece of a line (up to and including its line feed, at most
// 255 characters) into line; returns its length.
size_t TextInput::takePiece() {
  source.fill(kTextPieceLength);
  size_t limit = std::min(kTextPieceLength, source.available());
  const char* start = source.next();
  const void* lf = std::memchr(start, '\n', limit);
  size_t n = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : limit;
  std::memcpy(line, start, n);
  line[n] = '\0';
  source.advance(n);
  return n;
}

void TextInput::skipPiece() {
  source.fill(kTextPieceLength);
  size_t limit = std::min(kTextPieceLength, source.available());
  const char* start = source.next();
  const void* lf = std::memchr(start, '\n', limit);
  source.advance(lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : limit);
}

// A number at the read position; the buffer is refilled until the number is
// wholly inside it.
template <typename T>
bool TextInput::takeNumber(T& value) {
  for (size_t want = 64;; want *= 2) {
    source.fill(want);
    const char* p = source.next();
    const char* end = source.end();
    size_t n = parseNumber(p, end, value);
    const char* after = p + n;
    bool whole = source.streamEnded() || want >= kMaxNumberLength ||
                 (after < end && !isNumberChar(*after));
    if (!whole) {
      // The number's text may go on past what was read: look for its end.
      const char* t = after;
      while (t < end && isNumberChar(*t)) t++;
      whole = t < end;
    }
    if (whole) {
      source.advance(n);
      return n > 0;
    }
  }
}

// ---- the lines ----

bool TextInput::readScan(Spectrum& spec, int wantedScan) {
  Read read{spec, wantedScan, spec.getFileType()};
  for (;;) {
    Step step = Step::goOn;
    if (source.atEnd() && !source.fill(1)) {
      step = endOfInput(read);
    } else {
      char c = source.peek();
      if (c >= '0' && c <= '9') {
        peakLine(read);
      } else if (c == 'S') {
        step = scanLine(read);
      } else if (c == 'I') {
        itemLine(read);
      } else if (c == 'Z') {
        chargeLine(read);
      } else if (c == 'H') {
        headerLine(read);
      } else {
        skipPiece();
      }
    }
    if (step != Step::goOn) return step == Step::found;
  }
}

TextInput::Step TextInput::searchOn(Read& read, bool forward) {
  bool goOn = search.move(forward ? 1 : -1);
  source.seek(search.offset);
  emptyRecord(read.spec, read.scanType);
  return goOn ? Step::goOn : Step::notFound;
}

TextInput::Step TextInput::endOfInput(Read& read) {
  if (!read.skipsThisScan()) return Step::found;
  return searchOn(read, false);
}

void TextInput::peakLine(Read& read) {
  if (read.skipsThisScan()) {
    skipPiece();
    return;
  }
  double mz = 0;
  float intensity = 0;
  // The usual "m/z intensity" line, taken in one go when the buffer holds it;
  // anything else goes the general way below with the same result.
  if (source.available() >= 128) {
    const char* p = source.next();
    const char* end = source.end();
    size_t n = parseExactDecimal(p, end, mz);
    if (n != 0 && (p[n] == ' ' || p[n] == '\t')) {
      const char* q = p + n + 1;
      while (q < end && (*q == ' ' || *q == '\t')) q++;
      size_t k = parseExactDecimal(q, end, intensity);
      if (k != 0 && q + k < end && (q[k] == '\n' || q[k] == '\r')) {
        source.moveTo(q + k);
        source.skipSpaces();
        read.spec.add(mz, intensity);
        return;
      }
    }
    mz = 0;
    intensity = 0;
  }
  takeNumber(mz);
  source.skipSpaces();
  if (!source.atEnd() && !takeNumber(intensity)) intensity = 0;
  source.skipSpaces();
  read.spec.add(mz, intensity);
}

void TextInput::headerLine(const Read& read) {
  takePiece();
  if (read.pastHeader) return;
  // The text follows the first word and one separator, up to the line end.
  const char* p = line;
  const char* end = line + std::strlen(line);
  while (p < end && std::strchr(kWordSeparators, *p) == nullptr) p++;
  if (p < end) p++;
  const char* stop = p;
  while (stop < end && *stop != '\r' && *stop != '\n') stop++;
  if (headerLineCount >= 16) {
    std::printf("Header too big!!\n");
    std::fflush(stdout);
    return;
  }
  size_t length = std::min(static_cast<size_t>(stop - p), sizeof(headerLines.lines[0]) - 2);
  char* target = headerLines.lines[headerLineCount];
  std::memcpy(target, p, length);
  target[length] = '\n';
  target[length + 1] = '\0';
  headerLineCount++;
}

void TextInput::itemLine(Read& read) {
  takePiece();
  // A search does not keep the items of scans it passes over.
  if (read.searching() && !read.found) return;
  Words words(line);
  size_t length = 0;
  words.next(kWordSeparators, length);
  const char* keyword = words.next(kWordSeparators, length);
  if (keyword == nullptr) return;
  std::string key(keyword, length);
  auto value = [&words]() {
    size_t n = 0;
    const char* w = words.next(kValueSeparators, n);
    return wordToDouble(w, n);
  };
  Spectrum& spec = read.spec;
  if (key == "RTime") {
    spec.setRTime(static_cast<float>(value()));
  } else if (key == "BPI") {
    spec.setBPI(static_cast<float>(value()));
  } else if (key == "BPM") {
    spec.setBPM(static_cast<float>(value()));
  } else if (key == "ConvA") {
    spec.setConversionA(value());
  } else if (key == "ConvB") {
    spec.setConversionB(value());
  } else if (key == "TIC") {
    spec.setTIC(static_cast<float>(value()));
  } else if (key == "IIT") {
    spec.setIonInjectionTime(static_cast<float>(value()));
  } else if (key == "EZ") {
    size_t n = 0;
    const char* w = words.next(kValueSeparators, n);
    int charge = wordToInt(w, n);
    double mPlusH = value();
    float rTime = static_cast<float>(value());
    float area = static_cast<float>(value());
    spec.addEZState(charge, mPlusH, rTime, area);
  }
}

TextInput::Step TextInput::scanLine(Read& read) {
  if (read.found) return Step::found;  // the next scan's S line stays for the next call
  takePiece();
  Spectrum& spec = read.spec;
  Words words(line);
  size_t n = 0;
  words.next(kWordSeparators, n);
  const char* w = words.next(kWordSeparators, n);
  spec.setScanNumber(wordToInt(w, n), false);
  w = words.next(kWordSeparators, n);
  spec.setScanNumber(wordToInt(w, n), true);
  w = words.next(kWordSeparators, n);
  spec.setMZ(wordToDouble(w, n));
  read.pastHeader = true;
  int scan = spec.getScanNumber(false);
  if (!read.searching() || read.wantedScan == scan) {
    read.found = true;
    return Step::goOn;
  }
  return searchOn(read, read.wantedScan > scan);
}

void TextInput::chargeLine(Read& read) {
  if (!read.found) {
    skipPiece();
    return;
  }
  takePiece();
  Words words(line);
  size_t n = 0;
  words.next(kWordSeparators, n);
  const char* w = words.next(kWordSeparators, n);
  int charge = wordToInt(w, n);
  w = words.next(kWordSeparators, n);
  read.spec.addZState(charge, wordToDouble(w, n));
}
