// Peaks are parsed in place from the read-ahead buffer, which is where the time
// goes; the other lines are taken in pieces and split into words.
#include "input/TextInput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "input/Plausible.h"
#include "io/NumberScan.h"

namespace {

// A number longer than this is cut into several, here and not where the buffer
// happens to end; no real file comes near it.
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

// The lines the reader takes; any other line is passed over whole.
bool takenLine(char first) {
  return (first >= '0' && first <= '9') || first == 'S' || first == 'I' || first == 'Z' || first == 'H';
}

// Where the last line begins when the file does not end with a line feed and
// that line is one the reader takes; -1 otherwise. Looks back from the end over
// spans that double, each read forward in blocks: every byte of the last line
// is read once, and a gzip stream resumes once a span, not once a block.
int64_t findCutLine(FILE* f, int64_t size) {
  int64_t start = -1;
  std::vector<char> block(64 * 1024);
  char last = 0;
  if (fseeko(f, size - 1, SEEK_SET) == 0 && std::fread(&last, 1, 1, f) == 1 && last != '\n') {
    for (int64_t span = static_cast<int64_t>(block.size()), spanEnd = size; spanEnd > 0; span *= 2) {
      const int64_t begin = std::max<int64_t>(0, size - span);
      int64_t lastLineFeed = -1;
      bool readAll = fseeko(f, begin, SEEK_SET) == 0;
      for (int64_t at = begin; readAll && at < spanEnd;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), spanEnd - at));
        if (std::fread(block.data(), 1, n, f) != n) {
          readAll = false;
          break;
        }
        const void* lf = memrchr(block.data(), '\n', n);
        if (lf != nullptr) lastLineFeed = at + (static_cast<const char*>(lf) - block.data());
        at += static_cast<int64_t>(n);
      }
      if (!readAll) break;
      if (lastLineFeed >= 0 || begin == 0) {
        start = lastLineFeed + 1;
        break;
      }
      spanEnd = begin;
    }
  }
  char first = 0;
  if (start >= 0 && (fseeko(f, start, SEEK_SET) != 0 || std::fread(&first, 1, 1, f) != 1 || !takenLine(first)))
    start = -1;
  fseeko(f, 0, SEEK_SET);
  return start;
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

TextInput::TextInput(FileHandle f, int64_t fileSize, const char* name, ReaderMessages& said)
    : messages(said),
      file(std::move(f)), size(fileSize), fileName(name != nullptr ? name : ""), source(file.get(), fileSize) {
  clearHeaderLines(headerLines);
  search.reset(fileSize);
  if (fileSize > 0) cutLineStart = findCutLine(file.get(), fileSize);
}

int64_t TextInput::lineNumberAt(int64_t offset) {
  FILE* f = file.get();
  if (f == nullptr) return 0;  // in memory: the message is only a mark of an unclean scan
  const int64_t here = ftello(f);
  if (offset < countedOffset) {
    countedOffset = 0;
    countedLines = 0;
  }
  if (fseeko(f, countedOffset, SEEK_SET) == 0) {
    char block[16 * 1024];
    while (countedOffset < offset) {
      size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(sizeof block), offset - countedOffset));
      size_t got = std::fread(block, 1, want, f);
      if (got == 0) break;
      countedLines += std::count(block, block + got, '\n');
      countedOffset += static_cast<int64_t>(got);
    }
  }
  // The read-ahead buffer goes on from where the stream was.
  fseeko(f, here, SEEK_SET);
  return countedLines + 1;
}

void TextInput::reportLine(int64_t offset, const char* why, const char* consequence) {
  messages.print(stdout, "Error! Damaged line in %s at line %lld: %s. %s.\n", fileName.c_str(),
                 static_cast<long long>(lineNumberAt(offset)), why, consequence);
}

bool TextInput::readsFormat(MSFileFormat format) const { return isScanFileFormat(format); }

int TextInput::percent() const {
  if (size <= 0) return 100;  // nothing to read: all of it is read
  return percentOf(static_cast<double>(source.position()) / static_cast<double>(size));
}

bool TextInput::findSpectrum(int direction) {
  dropAhead();
  bool goOn = search.move(direction);
  source.seek(search.offset);
  return goOn;
}

// ---- pieces and numbers ----

// The length of the next piece of a line: up to and including its line feed, at
// most 255 characters.
size_t TextInput::pieceLength() {
  source.fill(kTextPieceLength);
  size_t limit = std::min(kTextPieceLength, source.available());
  const char* start = source.next();
  const void* lf = std::memchr(start, '\n', limit);
  return lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : limit;
}

// Reads the next piece of a line into line; returns its length.
size_t TextInput::takePiece() {
  size_t n = pieceLength();
  std::memcpy(line, source.next(), n);
  line[n] = '\0';
  source.advance(n);
  return n;
}

void TextInput::skipPiece() { source.advance(pieceLength()); }

// A number at the read position, read from at most its first kMaxNumberLength
// characters: the buffer is refilled until the number ends inside it or that
// many lie ahead. So what is read never depends on how much is buffered, which
// differs between reading on one thread and reading ahead.
template <typename T>
bool TextInput::takeNumber(T& value) {
  for (size_t want = 64;; want *= 2) {
    source.fill(want);
    const char* p = source.next();
    const bool capped = source.available() >= kMaxNumberLength;
    const char* end = capped ? p + kMaxNumberLength : source.end();
    size_t n = parseNumber(p, end, value);
    const char* after = p + n;
    bool whole = capped || source.streamEnded() || (after < end && !isNumberChar(*after));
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
  if (wantedScan != 0) {
    dropAhead();
  } else if (pool != nullptr && takeAhead(spec)) {
    return true;
  }
  // A search goes on from where the last one left the bisection; when that
  // cannot reach the scan, it starts again over the whole file, as after open.
  const bool fresh = source.position() == 0 && search.offset == 0 && search.step == size / 2;
  Read read{spec, wantedScan, spec.getFileType()};
  Step step = readLines(read);
  if (step == Step::notFound && !fresh && size > 0) {
    search.reset(size);
    source.seek(0);
    Read again{spec, wantedScan, read.scanType};
    again.pastHeader = true;  // the header lines are read once
    emptyRecord(spec, again.scanType);
    step = readLines(again);
  }
  return step == Step::found;
}

TextInput::Step TextInput::readLines(Read& read) {
  for (;;) {
    Step step = Step::goOn;
    if (source.atEnd() && !source.fill(1)) {
      step = endOfInput(read);
    } else if (cutLineStart >= 0 && source.position() >= cutLineStart) {
      step = cutLine(read);
    } else {
      char c = source.peek();
      if (read.leavingOut && c != 'S') {
        skipPiece();
      } else if (c >= '0' && c <= '9') {
        peakLine(read);
      } else if (c == 'S') {
        step = scanLine(read);
      } else if (c == 'I') {
        itemLine(read);
      } else if (c == 'Z') {
        chargeLine(read);
      } else if (c == 'H') {
        headerLine(read);
      } else if (c == '-') {
        // Only a peak line starts with a sign: its m/z is negative, which no
        // instrument measures, so it is left out as it always was, but said.
        reportLine(source.position(), "a negative peak m/z", "The line is left out");
        skipPiece();
      } else {
        skipPiece();
      }
    }
    if (step != Step::goOn) return step;
  }
}

TextInput::Step TextInput::searchOn(Read& read, bool forward) {
  bool goOn = search.move(forward ? 1 : -1);
  source.seek(search.offset);
  emptyRecord(read.spec, read.scanType);
  return goOn ? Step::goOn : Step::notFound;
}

TextInput::Step TextInput::cutLine(Read& read) {
  const bool scanLineCut = source.peek() == 'S';
  // The scan before a cut S line is whole: it is delivered first.
  if (scanLineCut && read.found) return Step::found;
  if (!cutReported) {
    cutReported = true;
    const char* consequence = "The line is left out";
    std::string scan;
    if (scanLineCut) {
      consequence = "The scan it begins is left out";
    } else if (read.found && !read.leavingOut) {
      scan = "Scan " + std::to_string(read.spec.getScanNumber(false)) + ", which it belongs to, is left out";
      consequence = scan.c_str();
    }
    reportLine(cutLineStart, "the file ends inside this line (it has no line feed)", consequence);
  }
  // The scan it cut is not found: a search goes on looking, a sequential read ends.
  if (read.found) emptyRecord(read.spec, read.scanType);
  read.found = false;
  // Nothing after it is read: the reading goes to the end without the bytes
  // (which a gzip file would inflate once more).
  source.seek(size);
  while (source.fill(1)) source.advance(source.available());
  return Step::goOn;
}

TextInput::Step TextInput::endOfInput(Read& read) {
  if (!read.skipsThisScan()) return Step::found;
  return searchOn(read, false);
}

namespace {

// Peaks are appended a block of lines at a time, so that a line pays for no
// capacity check of its own.
constexpr size_t kPeakBlock = 64;

// One "m/z intensity" line at p, with at least 128 characters ahead of p: its
// peak into peak, and p moved past the line and the blank lines after it. False,
// with p where it was, for a line the run stops at.
[[gnu::always_inline]] inline bool takePeakLine(const char*& p, const char* end, Peak_T& peak) {
  // The usual form, both numbers short and one blank between them: the values
  // and the checks of the general way below, but each check made once. The
  // intensity then starts at most ten characters on, so 16 are readable there.
  uint64_t digits = 0;
  int count = 0;
  int decimals = 0;
  const char* mzEnd = numberscan::takeShortDecimal(p, digits, count, decimals);
  if (mzEnd != nullptr) {
    if (*mzEnd != ' ' && *mzEnd != '\t') return false;
    const double mz = static_cast<double>(digits) / numberscan::kExactPow10[decimals];
    const char* q = mzEnd + 1;
    const char* intensityEnd =
        *q >= '0' && *q <= '9' ? numberscan::takeShortDecimal(q, digits, count, decimals) : nullptr;
    if (intensityEnd != nullptr) {
      if ((*intensityEnd != '\n' && *intensityEnd != '\r') || digits > (1u << 24)) return false;
      peak.mz = mz;
      peak.intensity = static_cast<float>(digits) / numberscan::kExactPow10f[decimals];
      p = intensityEnd + 1;
      while (p < end && isTextSpace(*p)) p++;
      return true;
    }
  }
  double mz = 0;
  float intensity = 0;
  size_t n = parseExactDecimal(p, end, mz);
  if (n == 0 || (p[n] != ' ' && p[n] != '\t')) return false;
  const char* q = p + n + 1;
  while (q < end && (*q == ' ' || *q == '\t')) q++;
  size_t k = parseExactDecimal(q, end, intensity);
  if (k == 0 || q + k >= end || (q[k] != '\n' && q[k] != '\r')) return false;
  // Blank lines and line ends up to the next line, as skipSpaces takes them.
  p = q + k;
  while (p < end && isTextSpace(*p)) p++;
  peak.mz = mz;
  peak.intensity = intensity;
  return true;
}

}  // namespace

// The usual "m/z intensity" lines, taken in a run while at least 128 bytes lie
// ahead in the buffer and before a cut last line; returns how many. Stops at the
// first line of another kind, which the caller then reads the general way.
size_t TextInput::plainPeakLines(Spectrum& spec) {
  if (source.available() < 128) return 0;
  const char* p = source.next();
  const char* end = source.end();
  // Lines start before runEnd.
  const char* runEnd = end - 127;
  if (cutLineStart >= 0 && cutLineStart - source.position() < static_cast<int64_t>(source.available())) {
    runEnd = std::min(runEnd, p + (cutLineStart - source.position()));
  }
  // Appended here rather than through Spectrum::add, a call per peak, and a block
  // at a time from a buffer on the stack.
  std::vector<Peak_T>& peaks = *spec.getPeaks();
  Peak_T block[kPeakBlock];
  size_t taken = 0;
  for (bool goOn = true; goOn;) {
    size_t filled = 0;
    while (filled < kPeakBlock) {
      if (p >= runEnd || *p < '0' || *p > '9' || !takePeakLine(p, end, block[filled])) {
        goOn = false;
        break;
      }
      filled++;
    }
    peaks.insert(peaks.end(), block, block + filled);
    taken += filled;
  }
  if (taken > 0) {
    source.moveTo(p);
    source.skipSpaces();
  }
  return taken;
}

void TextInput::peakLine(Read& read) {
  if (read.skipsThisScan()) {
    skipPiece();
    return;
  }
  if (plainPeakLines(read.spec) > 0) return;
  double mz = 0;
  float intensity = 0;
  const int64_t lineStart = source.position();
  takeNumber(mz);
  source.skipSpaces();
  if (!source.atEnd() && !takeNumber(intensity)) intensity = 0;
  source.skipSpaces();
  if (!std::isfinite(mz) || !std::isfinite(intensity)) {
    reportLine(lineStart, "a peak value that is not a finite number", "The line is left out");
    return;
  }
  read.spec.add(mz, intensity);
}

void TextInput::headerLine(const Read& read) {
  takePiece();
  if (read.pastHeader) return;
  // Header lines belong to the file's reader, not to a slice's.
  if (inMemory) {
    metHeaderLine = true;
    return;
  }
  // The text follows the first word and one separator, up to the line end.
  const char* p = line;
  const char* end = line + std::strlen(line);
  while (p < end && std::strchr(kWordSeparators, *p) == nullptr) p++;
  if (p < end) p++;
  const char* stop = p;
  while (stop < end && *stop != '\r' && *stop != '\n') stop++;
  if (headerLineCount >= 16) {
    messages.print(stdout, "Header too big!!\n");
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
  const int64_t lineStart = source.position();
  takePiece();
  // A search does not keep the items of scans it passes over.
  if (read.searching() && !read.found) return;
  auto damaged = [&](const char* why) { reportLine(lineStart, why, "The line is left out"); };
  const char* const notFinite = "an item value that is not a finite number";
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
  // The single-precision fields are checked as the record holds them.
  auto single = [&value]() { return static_cast<float>(value()); };
  Spectrum& spec = read.spec;
  if (key == "RTime" || key == "BPI" || key == "BPM" || key == "TIC" || key == "IIT") {
    const float v = single();
    if (!std::isfinite(v)) return damaged(notFinite);
    if (key == "RTime") spec.setRTime(v);
    if (key == "BPI") spec.setBPI(v);
    if (key == "BPM") spec.setBPM(v);
    if (key == "TIC") spec.setTIC(v);
    if (key == "IIT") spec.setIonInjectionTime(v);
  } else if (key == "ConvA" || key == "ConvB") {
    const double v = value();
    if (!std::isfinite(v)) return damaged(notFinite);
    if (key == "ConvA") spec.setConversionA(v);
    if (key == "ConvB") spec.setConversionB(v);
  } else if (key == "EZ") {
    size_t n = 0;
    const char* w = words.next(kValueSeparators, n);
    int charge = wordToInt(w, n);
    double mPlusH = value();
    float rTime = single();
    float area = single();
    if (!chargeInRange(charge)) return damaged("a charge outside 0 to 100");
    if (!std::isfinite(mPlusH) || !std::isfinite(rTime) || !std::isfinite(area)) return damaged(notFinite);
    spec.addEZState(charge, mPlusH, rTime, area);
  }
}

TextInput::Step TextInput::scanLine(Read& read) {
  if (read.found) return Step::found;  // the next scan's S line stays for the next call
  const int64_t lineStart = source.position();
  read.leavingOut = false;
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
    if (!std::isfinite(spec.getMZ())) {
      reportLine(lineStart, "a precursor m/z that is not a finite number", "The scan is left out");
      emptyRecord(spec, read.scanType);
      read.leavingOut = true;
      return Step::goOn;
    }
    if (!mzInRange(spec.getMZ())) {
      // A precursor m/z no instrument gives: the scan is kept without it, as the
      // other readers keep theirs.
      reportLine(lineStart, "a precursor m/z outside 0 to 10^7", "The scan is kept without it");
      spec.setMZ(0);
    }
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
  const int64_t lineStart = source.position();
  takePiece();
  Words words(line);
  size_t n = 0;
  words.next(kWordSeparators, n);
  const char* w = words.next(kWordSeparators, n);
  int charge = wordToInt(w, n);
  w = words.next(kWordSeparators, n);
  const double mPlusH = wordToDouble(w, n);
  if (!chargeInRange(charge) || !std::isfinite(mPlusH)) {
    reportLine(lineStart, chargeInRange(charge) ? "a charge state mass that is not a finite number"
                                                : "a charge outside 0 to 100",
               "The line is left out");
    return;
  }
  read.spec.addZState(charge, mPlusH);
}
