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
#include <type_traits>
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
// that found nothing more. Numbers are scanned and converted in place.
class DvInput {
 public:
  explicit DvInput(FILE* f) : file(f), buffer(kBlockSize) {}

  int get() {
    if (pos == end && !refill()) {
      endSeen = true;
      return -1;
    }
    return static_cast<unsigned char>(buffer[pos++]);
  }
  bool endReached() const { return endSeen; }

  // The fields of the two line patterns. Each one returns false when its
  // conversion fails (end of data, or text that is not a whole field); the
  // caller then abandons the rest of the pattern, leaving the unread text to
  // be taken as the start of the next line.
  void skipSpace() {
    for (;;) {
      while (pos < end && isSpace(buffer[pos])) ++pos;
      if (pos < end || !refill()) break;
    }
    if (pos == end) endSeen = true;
  }
  bool readInt(int& out);
  template <typename Real>
  bool readReal(Real& out);
  bool readToken(std::string& out);
  bool matchChar(char ch) {
    if (pos == end && !refill()) {
      endSeen = true;
      return false;
    }
    if (buffer[pos] != ch) return false;
    ++pos;
    return true;
  }

 private:
  static constexpr size_t kBlockSize = 1 << 20;

  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  // Called with nothing left to read.
  bool refill() {
    if (fileDone) return false;
    pos = 0;
    end = 0;
    return readMore();
  }
  // Keeps the unread text and appends more, growing the buffer when the
  // unread text fills most of it (a field longer than a block).
  bool readMore() {
    if (fileDone) return false;
    if (pos > 0) {
      std::memmove(buffer.data(), buffer.data() + pos, end - pos);
      end -= pos;
      pos = 0;
    }
    if (buffer.size() - end < buffer.size() / 2) buffer.resize(buffer.size() * 2);
    const size_t wanted = buffer.size() - end;
    const size_t n = fread(buffer.data() + end, 1, wanted, file);
    end += n;
    if (n < wanted) fileDone = true;
    return n > 0;
  }

  // Scans a field at the read position without consuming it: Scanner
  // returns the end of the longest text that is or begins a field, and
  // whether that text is a whole field. Scanning stops early at the end of
  // the buffer; then more is read and the field scanned again.
  template <typename Scanner>
  bool scanField(Scanner scanner, const char*& first, const char*& last) {
    for (;;) {
      bool hitLimit = false;
      bool whole = false;
      first = buffer.data() + pos;
      last = scanner(first, buffer.data() + end, whole, hitLimit);
      if (hitLimit && readMore()) continue;
      if (hitLimit) endSeen = true;
      pos = static_cast<size_t>(last - buffer.data());
      return whole;
    }
  }

  FILE* file;
  std::vector<char> buffer;
  size_t pos = 0;
  size_t end = 0;
  bool fileDone = false;
  bool endSeen = false;
};

// A cursor for the scanners that notes when it looks past the buffer.
struct Cursor {
  const char* p;
  const char* limit;
  bool& hitLimit;
  int peek() {
    if (p == limit) {
      hitLimit = true;
      return -1;
    }
    return static_cast<unsigned char>(*p);
  }
  int lowerPeek() {
    int c = peek();
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  }
  bool take(bool ok) {
    if (ok) ++p;
    return ok;
  }
  bool digit() { return take(isDigit(peek())); }
  bool hexDigit() {
    int c = lowerPeek();
    return take(isDigit(c) || (c >= 'a' && c <= 'f'));
  }
  bool letter(char l) { return take(lowerPeek() == l); }
  static bool isDigit(int c) { return c >= '0' && c <= '9'; }
};

const char* scanInteger(const char* first, const char* limit, bool& whole, bool& hitLimit) {
  Cursor c{first, limit, hitLimit};
  int ch = c.peek();
  c.take(ch == '+' || ch == '-');
  whole = c.digit();
  while (c.digit()) {
  }
  return c.p;
}

// The text the standard decimal-real conversion accepts: sign, decimal digits
// with a point and an exponent, hexadecimal forms, "inf", "infinity", "nan"
// and "nan(...)". As in formatted input, the longest text that begins a
// number is consumed, and it converts only when it is a whole number.
const char* scanReal(const char* first, const char* limit, bool& whole, bool& hitLimit) {
  Cursor c{first, limit, hitLimit};
  whole = false;
  int ch = c.peek();
  c.take(ch == '+' || ch == '-');
  ch = c.lowerPeek();
  if (ch == 'i') {
    c.take(true);
    if (!c.letter('n') || !c.letter('f')) return c.p;
    whole = true;
    if (c.lowerPeek() != 'i') return c.p;
    c.take(true);
    whole = c.letter('n') && c.letter('i') && c.letter('t') && c.letter('y');
    return c.p;
  }
  if (ch == 'n') {
    c.take(true);
    if (!c.letter('a') || !c.letter('n')) return c.p;
    whole = true;
    if (c.peek() != '(') return c.p;
    c.take(true);
    for (int n = c.peek(); n >= 0 && (std::isalnum(n) || n == '_'); n = c.peek()) c.take(true);
    whole = c.take(c.peek() == ')');
    return c.p;
  }
  bool hex = false;
  bool digits = false;
  if (ch == '0') {
    c.take(true);
    digits = true;
    if (c.lowerPeek() == 'x') {
      c.take(true);
      hex = true;
      digits = false;
    }
  }
  auto digit = [&] { return hex ? c.hexDigit() : c.digit(); };
  while (digit()) digits = true;
  if (c.take(c.peek() == '.'))
    while (digit()) digits = true;
  if (!digits) return c.p;
  if (c.take(c.lowerPeek() == (hex ? 'p' : 'e'))) {
    ch = c.peek();
    c.take(ch == '+' || ch == '-');
    if (!c.digit()) return c.p;
    while (c.digit()) {
    }
  }
  whole = true;
  return c.p;
}

// from_chars is correctly rounded like strtod and strtof; it takes neither a
// leading '+' nor the hexadecimal forms, and leaves the value alone on
// overflow, so those go through the C conversions.
template <typename Real>
Real toReal(const char* first, const char* last) {
  const char* start = (*first == '+') ? first + 1 : first;
  Real value = 0;
  auto [ptr, ec] = std::from_chars(start, last, value);
  if (ec == std::errc() && ptr == last) return value;
  std::string text(first, last);
  if constexpr (std::is_same_v<Real, float>)
    return strtof(text.c_str(), nullptr);
  else
    return strtod(text.c_str(), nullptr);
}

// Plain decimals ("-1234.5678") with few digits, the form of nearly every DV
// field, are converted by one correctly rounded operation on exact operands,
// which gives the same value as strtod and strtof. Anything else (exponents,
// long mantissas, other forms, a field running into the buffer's end) is left
// to the general path: false.
template <typename Real>
bool fastDecimal(const char* p, const char* limit, Real& out, const char*& last) {
  constexpr uint64_t kExactMantissa = std::is_same_v<Real, float> ? (1ULL << 24) : (1ULL << 53);
  constexpr int kExactPowers = std::is_same_v<Real, float> ? 10 : 22;
  static constexpr Real kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = p != limit && *p == '-';
  if (negative) ++p;
  uint64_t mantissa = 0;
  int digits = 0;
  int fractionDigits = 0;
  while (p != limit && *p >= '0' && *p <= '9') {
    mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    ++digits;
  }
  if (digits == 1 && mantissa == 0 && p != limit && (*p == 'x' || *p == 'X')) return false;
  if (p != limit && *p == '.') {
    ++p;
    while (p != limit && *p >= '0' && *p <= '9') {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
      ++digits;
      ++fractionDigits;
    }
  }
  if (digits == 0 || digits > 19 || p == limit) return false;
  const char next = *p;
  if (!(next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '-')) return false;
  if (mantissa > kExactMantissa || fractionDigits > kExactPowers) return false;
  Real value = static_cast<Real>(mantissa) / kPowers[fractionDigits];
  out = negative ? -value : value;
  last = p;
  return true;
}

template <typename Real>
bool DvInput::readReal(Real& out) {
  skipSpace();
  const char* first;
  const char* last;
  if (pos == end) return false;
  if (fastDecimal(buffer.data() + pos, buffer.data() + end, out, last)) {
    pos = static_cast<size_t>(last - buffer.data());
    return true;
  }
  if (!scanField(scanReal, first, last)) return false;
  out = toReal<Real>(first, last);
  return true;
}

bool DvInput::readInt(int& out) {
  skipSpace();
  const char* first;
  const char* last;
  if (pos == end) return false;
  if (!scanField(scanInteger, first, last)) return false;
  // The value as the standard base-10 conversion gives it (saturating at the
  // range of long), then narrowed to 32 bits as the int conversion does.
  const bool negative = *first == '-';
  if (*first == '+' || *first == '-') ++first;
  unsigned long long magnitude = 0;
  bool overflow = false;
  for (; first != last; ++first) {
    // Past 10^18 the value is beyond the range of long in any case.
    if (magnitude > 1000000000000000000ULL) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + static_cast<unsigned>(*first - '0');
  }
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

bool DvInput::readToken(std::string& out) {
  skipSpace();
  if (pos == end) return false;
  out.clear();
  // Longer tokens are cut; the rest is consumed so that it is not taken for
  // the next field.
  for (;;) {
    size_t start = pos;
    while (pos < end && !isSpace(buffer[pos])) ++pos;
    size_t room = kMaxTokenLength - out.size();
    out.append(buffer.data() + start, std::min(room, pos - start));
    if (pos < end) break;
    if (!refill()) {
      endSeen = true;
      break;
    }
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
      size_t expected = 16;
      if (scanSeen) {
        expected = pending.peptides.size();
        scans.push_back(std::move(pending));
      }
      scanSeen = true;
      // Fields a malformed line does not supply stay zero or empty.
      pending = sScan();
      // Neighbouring scans hold similar numbers of peptides: room for as many
      // as the last one saves regrowing the list and most of its slack.
      pending.peptides.reserve(expected);
      readScanLine(in, pending);
    } else {
      pep = sPep();
      readPeptideLine(in, pep);
      // Peptides before the first scan line have no scan to go to.
      if (scanSeen) pending.peptides.push_back(std::move(pep));
    }
  }
  if (scanSeen) scans.push_back(std::move(pending));
  // A folder opens like a file and only fails on reading; a disk error can do
  // the same mid-file. Either way the scans are not the file's.
  if (ferror(f)) {
    std::vector<sScan>().swap(scans);
    printf("Problem reading file.\n");
    fflush(stdout);
  }
  fclose(f);
}
