// The peptide store: sorting, checked access, and the DV file reader.
#include "PersistPep.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

realPep& cPersistPep::at(unsigned int i) {
  if (i >= peps.size()) throw std::out_of_range("cPersistPep::at: index out of range");
  return peps[i];
}

void cPersistPep::clear() {
  std::vector<sScan>().swap(scans);
  std::vector<realPep>().swap(peps);
}

namespace {

// qsort moves elements as raw bytes, which a record holding std::string and
// std::vector does not survive (the short-string buffer points into the
// object itself). So qsort sorts pointers with the record comparator, and the
// records are then moved into that order.
template <int (*Compare)(const void*, const void*)>
int compareThroughPointers(const void* p1, const void* p2) {
  return Compare(*static_cast<const realPep* const*>(p1), *static_cast<const realPep* const*>(p2));
}

template <int (*Compare)(const void*, const void*)>
void sortRecords(std::vector<realPep>& records) {
  if (records.size() < 2) return;
  std::vector<realPep*> order(records.size());
  for (size_t i = 0; i < records.size(); ++i) order[i] = &records[i];
  qsort(order.data(), order.size(), sizeof(realPep*), compareThroughPointers<Compare>);
  std::vector<realPep> sorted;
  sorted.reserve(records.size());
  for (realPep* p : order) sorted.push_back(std::move(*p));
  records.swap(sorted);
}

}  // namespace

void cPersistPep::sortBasePeak() { sortRecords<compareBP>(peps); }

void cPersistPep::sortMonoMass() { sortRecords<compareMM>(peps); }

int cPersistPep::compareBP(const void* p1, const void* p2) {
  const realPep& a = *static_cast<const realPep*>(p1);
  const realPep& b = *static_cast<const realPep*>(p2);
  if (a.basePeak < b.basePeak) return -1;
  if (a.basePeak > b.basePeak) return 1;
  return 0;
}

int cPersistPep::compareMM(const void* p1, const void* p2) {
  const realPep& a = *static_cast<const realPep*>(p1);
  const realPep& b = *static_cast<const realPep*>(p2);
  if (a.monoMass < b.monoMass) return -1;
  if (a.monoMass > b.monoMass) return 1;
  return 0;
}

namespace {

// A buffered character source with the peek/get behaviour of a C stream:
// looking at the end of the data raises the end flag, like feof after a read
// that found nothing more.
class DvInput {
 public:
  explicit DvInput(FILE* f) : file(f), buffer(kBlockSize) {}

  int peek() {
    if (pos == end && !refill()) {
      endSeen = true;
      return -1;
    }
    return static_cast<unsigned char>(buffer[pos]);
  }
  int get() {
    int c = peek();
    if (c >= 0) ++pos;
    return c;
  }
  bool endReached() const { return endSeen; }

  // The fields of the two line patterns. Each one returns false when its
  // conversion fails (end of data or a character that cannot start or
  // continue the field); the caller then abandons the rest of the pattern,
  // leaving the unread text to be taken as the start of the next line.
  void skipSpace() {
    for (;;) {
      while (pos < end && isSpace(buffer[pos])) ++pos;
      if (pos < end || !refill()) break;
    }
    if (pos == end) endSeen = true;
  }
  bool readInt(int& out);
  bool readReal(double& out) { return readRealText() && (out = toDouble(), true); }
  bool readReal(float& out) { return readRealText() && (out = toFloat(), true); }
  bool readToken(std::string& out);
  bool matchChar(char ch) {
    int c = peek();
    if (c != static_cast<unsigned char>(ch)) return false;
    ++pos;
    return true;
  }

 private:
  static constexpr size_t kBlockSize = 1 << 20;

  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  static bool isDigit(int c) { return c >= '0' && c <= '9'; }
  static int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

  bool refill() {
    if (fileDone) return false;
    size_t n = fread(buffer.data(), 1, buffer.size(), file);
    pos = 0;
    end = n;
    if (n < buffer.size()) fileDone = true;
    return n > 0;
  }

  // Takes the next character into the number text.
  void take() {
    number.push_back(static_cast<char>(buffer[pos]));
    ++pos;
  }
  bool takeIf(int (*test)(int)) {
    int c = peek();
    if (c < 0 || !test(c)) return false;
    take();
    return true;
  }
  bool takeLetter(char letter) {
    int c = peek();
    if (c < 0 || lower(c) != letter) return false;
    take();
    return true;
  }
  bool readRealText();
  double toDouble() const;
  float toFloat() const;

  FILE* file;
  std::vector<char> buffer;
  size_t pos = 0;
  size_t end = 0;
  bool fileDone = false;
  bool endSeen = false;
  std::string number;  // text of the number being read, reused
};

int digitTest(int c) { return c >= '0' && c <= '9'; }
int hexDigitTest(int c) { return digitTest(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int nanCharTest(int c) { return std::isalnum(c) || c == '_'; }

bool DvInput::readInt(int& out) {
  skipSpace();
  if (peek() < 0) return false;
  bool negative = false;
  int c = peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++pos;
  }
  // The value as the standard base-10 conversion gives it (saturating at the
  // range of long), then narrowed to 32 bits as the int conversion does.
  unsigned long long magnitude = 0;
  bool overflow = false;
  bool anyDigit = false;
  for (c = peek(); c >= 0 && isDigit(c); c = peek()) {
    anyDigit = true;
    ++pos;
    // Past 10^18 the value is beyond the range of long in any case.
    if (magnitude > 1000000000000000000ULL) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  }
  if (!anyDigit) return false;
  long long value;
  if (negative) {
    value = (overflow || magnitude > static_cast<unsigned long long>(LONG_MAX) + 1)
                ? static_cast<long long>(LONG_MIN)
                : static_cast<long long>(0ULL - magnitude);
  } else {
    value = (overflow || magnitude > static_cast<unsigned long long>(LONG_MAX)) ? static_cast<long long>(LONG_MAX)
                                                                               : static_cast<long long>(magnitude);
  }
  out = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
  return true;
}

// Reads the longest text that is, or begins, a number as the standard
// decimal-real conversion accepts it: sign, decimal digits with a point and
// an exponent, hexadecimal forms, "inf", "infinity" and "nan". The text read
// stays consumed; it converts only when it is a whole number.
bool DvInput::readRealText() {
  skipSpace();
  if (peek() < 0) return false;
  number.clear();
  int c = peek();
  if (c == '+' || c == '-') take();
  c = peek();
  if (c < 0) return false;
  if (lower(c) == 'i') {
    take();
    if (!takeLetter('n') || !takeLetter('f')) return false;
    if (lower(peek()) != 'i') return true;
    take();
    return takeLetter('n') && takeLetter('i') && takeLetter('t') && takeLetter('y');
  }
  if (lower(c) == 'n') {
    take();
    if (!takeLetter('a') || !takeLetter('n')) return false;
    if (peek() != '(') return true;
    take();
    while (takeIf(nanCharTest)) {
    }
    if (peek() != ')') return false;
    take();
    return true;
  }
  bool hex = false;
  bool digits = false;
  if (c == '0') {
    take();
    digits = true;
    if (lower(peek()) == 'x') {
      take();
      hex = true;
      digits = false;
    }
  }
  int (*digitOf)(int) = hex ? hexDigitTest : digitTest;
  while (takeIf(digitOf)) digits = true;
  if (peek() == '.') {
    take();
    while (takeIf(digitOf)) digits = true;
  }
  if (!digits) return false;
  c = peek();
  if (c >= 0 && lower(c) == (hex ? 'p' : 'e')) {
    take();
    c = peek();
    if (c == '+' || c == '-') take();
    if (!takeIf(digitTest)) return false;
    while (takeIf(digitTest)) {
    }
  }
  return true;
}

// from_chars is correctly rounded like strtod and strtof; it takes neither a
// leading '+' nor the hexadecimal forms, and leaves the value alone on
// overflow, so those go through the C conversions.
double DvInput::toDouble() const {
  const char* first = number.data();
  const char* last = first + number.size();
  if (first != last && *first == '+') ++first;
  double value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc() && ptr == last) return value;
  return strtod(number.c_str(), nullptr);
}

float DvInput::toFloat() const {
  const char* first = number.data();
  const char* last = first + number.size();
  if (first != last && *first == '+') ++first;
  float value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc() && ptr == last) return value;
  return strtof(number.c_str(), nullptr);
}

bool DvInput::readToken(std::string& out) {
  skipSpace();
  if (peek() < 0) return false;
  out.clear();
  // Longer tokens are cut; the rest is consumed so that it is not taken for
  // the next field.
  for (;;) {
    size_t start = pos;
    while (pos < end && !isSpace(buffer[pos])) ++pos;
    size_t room = kMaxTokenLength - out.size();
    out.append(buffer.data() + start, std::min(room, pos - start));
    if (pos < end || peek() < 0) break;
  }
  return true;
}

bool readScanLine(DvInput& in, sScan& scan) {
  // "\t%d\t%f%s\n"
  if (!in.readInt(scan.scanNumber)) return false;
  if (!in.readReal(scan.rTime)) return false;
  if (!in.readToken(scan.fileName)) return false;
  in.skipSpace();
  return true;
}

bool readPeptideLine(DvInput& in, sPep& pep) {
  // "\t%lf\t%d\t%f\t%lf\t%lf-%lf\t%lf\t%s\t%lf\n"; fields 5 and 6 are dropped.
  double dropped = 0;
  if (!in.readReal(pep.monoMass)) return false;
  if (!in.readInt(pep.charge)) return false;
  if (!in.readReal(pep.intensity)) return false;
  if (!in.readReal(pep.basePeak)) return false;
  if (!in.readReal(dropped)) return false;
  if (!in.matchChar('-')) return false;
  if (!in.readReal(dropped)) return false;
  if (!in.readReal(dropped)) return false;
  if (!in.readToken(pep.modifications)) return false;
  if (!in.readReal(pep.correlation)) return false;
  in.skipSpace();
  return true;
}

}  // namespace

void cPersistPep::readDV(const char* fileName) {
  std::vector<sScan>().swap(scans);
  FILE* f = fopen(fileName, "r");
  if (f == nullptr) {
    printf("Problem reading file.\n");
    fflush(stdout);
    return;
  }
  DvInput in(f);
  sScan pending;
  bool scanSeen = false;
  sPep pep;
  while (!in.endReached()) {
    int tag = in.get();
    if (tag == 'S') {
      if (scanSeen) scans.push_back(std::move(pending));
      scanSeen = true;
      // Fields a malformed line does not supply stay zero or empty.
      pending = sScan();
      readScanLine(in, pending);
    } else {
      pep = sPep();
      readPeptideLine(in, pep);
      // Peptides before the first scan line have no scan to go to.
      if (scanSeen) pending.peptides.push_back(std::move(pep));
    }
  }
  if (scanSeen) scans.push_back(std::move(pending));
  fclose(f);
}
