// The ms1, ms2, zs and uzs text formats: one scan per call, sequentially or by
// scan number (a bisection over byte offsets), and the text scan writer.
//
// Lines other than peaks are handled in pieces of at most 255 characters, the
// way a 256-byte line buffer sees them; peaks are parsed in place from a large
// read-ahead buffer, which is where the time goes.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "MSReader.h"
#include "NumberText.h"

namespace {

constexpr size_t kPieceLength = 255;
constexpr size_t kFirstChunk = 16 * 1024;  // after a seek: a bisection probe reads little
constexpr size_t kMaxChunk = 1 << 20;      // sequential reading grows to this
// A number longer than this is cut into several; no real file comes near it.
constexpr size_t kMaxNumberLength = 1 << 20;

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Characters a decimal, hexadecimal, infinite or NaN number text can hold.
inline bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '.' || c == '+' || c == '-' || c == '(' || c == ')' || c == '_';
}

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
  char buf[kPieceLength + 1];  // a word never outgrows the piece it comes from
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

bool writeAll(FILE* file, const std::string& text) {
  return text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace

// ---- the read-ahead buffer ----

void MSReader::textReset() {
  textPos = 0;
  textEnd = 0;
  textStart = 0;
  textEOF = false;
  textChunk = kFirstChunk;
}

bool MSReader::textFill(size_t need) {
  size_t available = textEnd - textPos;
  if (available >= need) return true;
  if (textEOF || inputFile == nullptr) return false;
  if (textPos > 0) {
    std::memmove(textBuf.data(), textBuf.data() + textPos, available);
    textStart += static_cast<int64_t>(textPos);
    textPos = 0;
    textEnd = available;
  }
  while (textEnd < need) {
    size_t want = std::max(textChunk, need - textEnd);
    if (textBuf.size() < textEnd + want) textBuf.resize(textEnd + want);
    size_t got = std::fread(textBuf.data() + textEnd, 1, want, inputFile);
    textEnd += got;
    textChunk = std::min(textChunk * 2, kMaxChunk);
    if (got < want) {
      textEOF = true;
      break;
    }
  }
  return textEnd - textPos >= need;
}

void MSReader::textSeek(int64_t offset) {
  // A seek before the start fails and leaves the position where it was, as on
  // a stream.
  if (offset < 0) return;
  if (offset > fileSize) offset = fileSize;
  // A probe close to the last one is often still in the buffer.
  if (offset >= textStart && offset <= textStart + static_cast<int64_t>(textEnd)) {
    textPos = static_cast<size_t>(offset - textStart);
    return;
  }
  textReset();
  if (inputFile == nullptr) return;
  fseeko(inputFile, offset, SEEK_SET);
  textStart = offset;
}

// ---- reading ----

namespace {

// Parses a number at p (strtod or strtof semantics) within [p, end); returns the
// number of characters taken, 0 when no number starts there.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float kExactPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Plain decimals ("-123.4567") whose digits and power of ten are both exact in
// the target type: one correctly rounded division gives the very value the C
// library gives. 0 when the text needs the general path.
template <typename T>
size_t parseExactDecimal(const char* p, const char* end, T& value) {
  const char* q = p;
  bool negative = q < end && *q == '-';
  if (negative) q++;
  uint64_t digits = 0;
  int count = 0;
  int decimals = 0;
  while (q < end && *q >= '0' && *q <= '9') {
    digits = digits * 10 + static_cast<uint64_t>(*q++ - '0');
    count++;
  }
  if (q < end && *q == '.') {
    q++;
    while (q < end && *q >= '0' && *q <= '9') {
      digits = digits * 10 + static_cast<uint64_t>(*q++ - '0');
      count++;
      decimals++;
    }
  }
  if (count == 0 || count > 19) return 0;
  if (q < end && (*q == 'e' || *q == 'E' || *q == 'x' || *q == 'X')) return 0;
  if constexpr (std::is_same_v<T, float>) {
    if (digits > (1u << 24) || decimals > 10) return 0;
    float v = static_cast<float>(digits) / kExactPow10f[decimals];
    value = negative ? -v : v;
  } else {
    if (digits > (1ull << 53) || decimals > 22) return 0;
    double v = static_cast<double>(digits) / kExactPow10[decimals];
    value = negative ? -v : v;
  }
  return static_cast<size_t>(q - p);
}

template <typename T>
size_t parseNumber(const char* p, const char* end, T& value) {
  if (size_t n = parseExactDecimal(p, end, value)) return n;
  const char* q = p;
  if (q < end && *q == '-') q++;
  bool plain = q < end && ((*q >= '0' && *q <= '9') || *q == '.');
  if (plain) {
    T v;
    auto r = std::from_chars(p, end, v);
    // Hexadecimal and out-of-range texts are where from_chars and the C library
    // differ; those take the slow road.
    if (r.ec == std::errc() && !(r.ptr < end && (*r.ptr == 'x' || *r.ptr == 'X'))) {
      value = v;
      return static_cast<size_t>(r.ptr - p);
    }
  }
  const char* tokenEnd = p;
  while (tokenEnd < end && isNumberChar(*tokenEnd)) tokenEnd++;
  if (tokenEnd == p) return 0;
  std::string token(p, tokenEnd);
  char* stop = nullptr;
  if constexpr (std::is_same_v<T, float>) {
    value = std::strtof(token.c_str(), &stop);
  } else {
    value = std::strtod(token.c_str(), &stop);
  }
  return static_cast<size_t>(stop - token.c_str());
}

}  // namespace

bool MSReader::readTextScan(Spectrum& spec, int wantedScan) {
  const MSSpectrumType scanType = spec.getFileType();
  auto emptyRecord = [&spec, scanType]() {
    spec.clear();
    spec.setFileType(scanType);  // the record keeps the type of the file it comes from
  };
  // Reads the next piece of a line (up to and including its line feed, at most
  // 255 characters) into line; returns its length.
  char line[kPieceLength + 1];
  auto takePiece = [this, &line]() -> size_t {
    textFill(kPieceLength);
    size_t limit = std::min(kPieceLength, textEnd - textPos);
    const char* start = textBuf.data() + textPos;
    const void* lf = std::memchr(start, '\n', limit);
    size_t n = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : limit;
    std::memcpy(line, start, n);
    line[n] = '\0';
    textPos += n;
    return n;
  };
  auto skipPiece = [this]() {
    textFill(kPieceLength);
    size_t limit = std::min(kPieceLength, textEnd - textPos);
    const char* start = textBuf.data() + textPos;
    const void* lf = std::memchr(start, '\n', limit);
    textPos += lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : limit;
  };
  // A number at the current position; the buffer is refilled until the number
  // is wholly inside it.
  auto takeNumber = [this](auto& value) -> bool {
    for (size_t want = 64;; want *= 2) {
      textFill(want);
      const char* p = textBuf.data() + textPos;
      const char* end = textBuf.data() + textEnd;
      size_t n = parseNumber(p, end, value);
      const char* after = p + n;
      bool whole = textEOF || want >= kMaxNumberLength ||
                   (after < end && !isNumberChar(*after));
      if (!whole) {
        // The number's text may go on past what was read: look for its end.
        const char* t = after;
        while (t < end && isNumberChar(*t)) t++;
        whole = t < end;
      }
      if (whole) {
        textPos += n;
        return n > 0;
      }
    }
  };
  auto skipSpaces = [this]() {
    for (;;) {
      while (textPos < textEnd && isSpace(textBuf[textPos])) textPos++;
      if (textPos < textEnd || !textFill(1)) return;
    }
  };
  // Moves the bisection and tells whether the search may go on.
  auto moveSearch = [this](bool forward) {
    seekOffset += forward ? seekStep : -seekStep;
    seekStep /= 2;
    textSeek(seekOffset);
    return seekStep > 0 && seekOffset > 0 && seekOffset < fileSize;
  };

  bool found = false;
  bool pastHeader = false;
  for (;;) {
    if (textPos >= textEnd && !textFill(1)) {
      if (wantedScan == 0 || spec.getScanNumber(false) == wantedScan) return true;
      bool goOn = moveSearch(false);
      emptyRecord();
      if (!goOn) return false;
      continue;
    }

    char c = textBuf[textPos];
    if (c >= '0' && c <= '9') {
      if (wantedScan != 0 && spec.getScanNumber(false) != wantedScan) {
        skipPiece();
        continue;
      }
      double mz = 0;
      float intensity = 0;
      // The usual "m/z intensity" line, taken in one go when the buffer holds
      // it; anything else goes the general way below with the same result.
      if (textEnd - textPos >= 128) {
        const char* p = textBuf.data() + textPos;
        const char* end = textBuf.data() + textEnd;
        size_t n = parseExactDecimal(p, end, mz);
        if (n != 0 && (p[n] == ' ' || p[n] == '\t')) {
          const char* q = p + n + 1;
          while (q < end && (*q == ' ' || *q == '\t')) q++;
          size_t k = parseExactDecimal(q, end, intensity);
          if (k != 0 && q + k < end && (q[k] == '\n' || q[k] == '\r')) {
            textPos = static_cast<size_t>(q + k - textBuf.data());
            skipSpaces();
            spec.add(mz, intensity);
            continue;
          }
        }
        mz = 0;
        intensity = 0;
      }
      takeNumber(mz);
      skipSpaces();
      if (textPos < textEnd && !takeNumber(intensity)) intensity = 0;
      skipSpaces();
      spec.add(mz, intensity);
      continue;
    }

    switch (c) {
      case 'H': {
        takePiece();
        if (pastHeader) break;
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
          break;
        }
        size_t length = std::min(static_cast<size_t>(stop - p), sizeof(header.lines[0]) - 2);
        char* target = header.lines[headerLineCount];
        std::memcpy(target, p, length);
        target[length] = '\n';
        target[length + 1] = '\0';
        headerLineCount++;
        break;
      }
      case 'I': {
        takePiece();
        // A search does not keep the items of scans it passes over.
        if (wantedScan != 0 && !found) break;
        Words words(line);
        size_t length = 0;
        words.next(kWordSeparators, length);
        const char* keyword = words.next(kWordSeparators, length);
        if (keyword == nullptr) break;
        std::string key(keyword, length);
        auto value = [&words]() {
          size_t n = 0;
          const char* w = words.next(kValueSeparators, n);
          return wordToDouble(w, n);
        };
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
        break;
      }
      case 'S': {
        if (found) return true;  // the next scan's S line stays for the next call
        takePiece();
        Words words(line);
        size_t n = 0;
        words.next(kWordSeparators, n);
        const char* w = words.next(kWordSeparators, n);
        spec.setScanNumber(wordToInt(w, n), false);
        w = words.next(kWordSeparators, n);
        spec.setScanNumber(wordToInt(w, n), true);
        w = words.next(kWordSeparators, n);
        spec.setMZ(wordToDouble(w, n));
        int scan = spec.getScanNumber(false);
        if (wantedScan == 0 || wantedScan == scan) {
          found = true;
          pastHeader = true;
          break;
        }
        bool goOn = moveSearch(wantedScan > scan);
        emptyRecord();
        if (!goOn) return false;
        pastHeader = true;
        break;
      }
      case 'Z': {
        if (!found) {
          skipPiece();
          break;
        }
        takePiece();
        Words words(line);
        size_t n = 0;
        words.next(kWordSeparators, n);
        const char* w = words.next(kWordSeparators, n);
        int charge = wordToInt(w, n);
        w = words.next(kWordSeparators, n);
        spec.addZState(charge, wordToDouble(w, n));
        break;
      }
      default:
        skipPiece();
        break;
    }
  }
}

// ---- writing ----

bool MSReader::writeTextSpecHeader(FILE* file, Spectrum& spec) {
  std::string out;
  out.reserve(256);
  MSSpectrumType type = spec.getFileType();
  out.append("S\t");
  appendInteger(out, spec.getScanNumber(false));
  out.push_back('\t');
  appendInteger(out, spec.getScanNumber(true));
  if (type == MS2 || type == MS3 || type == OtherPrecursorScan) {
    out.push_back('\t');
    appendFixed(out, spec.getMZ(), 4);
  }
  out.push_back('\n');

  auto item = [&out](const char* keyword, double v, int decimals) {
    out.append("I\t");
    out.append(keyword);
    out.push_back('\t');
    appendFixed(out, v, decimals);
    out.push_back('\n');
  };
  if (spec.getRTime() > 0) item("RTime", spec.getRTime(), 4);
  if (spec.getBPI() > 0) item("BPI", spec.getBPI(), 2);
  if (spec.getBPM() > 0) item("BPM", spec.getBPM(), 4);
  if (spec.getConversionA() != 0) item("ConvA", spec.getConversionA(), 4);
  if (spec.getConversionB() != 0) item("ConvB", spec.getConversionB(), 4);
  if (spec.getTIC() > 0) item("TIC", spec.getTIC(), 2);
  if (spec.getIonInjectionTime() > 0) item("IIT", spec.getIonInjectionTime(), 4);

  for (int i = 0; i < spec.sizeEZ(); i++) {
    const EZState& ez = spec.atEZ(i);
    out.append("I\tEZ\t");
    appendInteger(out, ez.charge);
    out.push_back('\t');
    appendFixed(out, ez.mPlusH, 4);
    out.push_back('\t');
    appendFixed(out, ez.precursorRTime, 4);
    out.push_back('\t');
    appendFixed(out, ez.precursorArea, 1);
    out.push_back('\n');
  }
  for (int i = 0; i < spec.sizeZ(); i++) {
    const ZState& z = spec.atZ(i);
    out.append("Z\t");
    appendInteger(out, z.charge);
    out.push_back('\t');
    appendFixed(out, z.mPlusH, 4);
    out.push_back('\n');
  }
  return writeAll(file, out);
}

bool MSReader::writePeakLines(FILE* file, Spectrum& spec) {
  constexpr size_t kBlock = 64 * 1024;
  std::string out;
  out.reserve(std::min<size_t>(kBlock + 256, static_cast<size_t>(spec.size()) * 24 + 64));
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  for (const Peak_T& p : peaks) {
    appendPeakLine(out, p.mz, p.intensity, intensityPrecision, mzPrecision);
    if (out.size() >= kBlock) {
      if (!writeAll(file, out)) return false;
      out.clear();
    }
  }
  return writeAll(file, out);
}
