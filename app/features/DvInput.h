// The records of a DV file, read field by field with the peek/get behaviour of
// a C stream: looking at the end of the data raises the end flag, like feof
// after a read that found nothing more. Numbers are scanned and converted in
// place. The text comes from a read-ahead source over the file (TextSource) or
// from a block of the file already in memory (MemoryText): the same records
// either way, as long as the block holds all the text a record looks at.
#ifndef PELORIN_DVINPUT_H
#define PELORIN_DVINPUT_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "features/DvFieldScan.h"
#include "features/PersistPep.h"
#include "io/NumberScan.h"
#include "io/TextSource.h"

// Text already in memory, with the calls of TextSource that DvInput makes; it
// never reads more, so its end is the end of the data.
class MemoryText {
 public:
  // The text from first to last, read from at; offsets count from first.
  MemoryText(const char* first, const char* at, const char* last) : origin(first), pos(at), stop(last) {}

  bool fill(size_t need) const { return available() >= need; }
  const char* next() const { return pos; }
  const char* end() const { return stop; }
  size_t available() const { return static_cast<size_t>(stop - pos); }
  bool atEnd() const { return pos >= stop; }
  char peek() const { return *pos; }
  void advance(size_t n) { pos += n; }
  void moveTo(const char* p) { pos = p; }
  void skipSpaces() {
    while (pos < stop && isTextSpace(*pos)) ++pos;
  }
  int64_t position() const { return pos - origin; }

 private:
  const char* origin;
  const char* pos;
  const char* stop;
};

namespace dvinput {

// The scanners of the general field readers: each returns the end of the
// longest text that is or begins a field, and whether that text is a whole
// field; hitLimit tells that it looked at limit.
const char* scanInteger(const char* first, const char* limit, bool& whole, bool& hitLimit);
// The text the standard decimal-real conversion accepts: sign, decimal digits
// with a point and an exponent, hexadecimal forms, "inf", "infinity", "nan"
// and "nan(...)". As in formatted input, the longest text that begins a
// number is consumed, and it converts only when it is a whole number.
const char* scanReal(const char* first, const char* limit, bool& whole, bool& hitLimit);

}  // namespace dvinput

template <typename Source>
class DvInput {
 public:
  // A TextSource reads the file whole, in megabyte blocks from where it stands.
  explicit DvInput(FILE* f) : source(f, 0, 1 << 20) {}
  explicit DvInput(const MemoryText& text) : source(text) {}

  int get() {
    if (source.atEnd() && !source.fill(1)) {
      endSeen = true;
      return -1;
    }
    int c = static_cast<unsigned char>(source.peek());
    source.advance(1);
    return c;
  }
  bool endReached() const { return endSeen; }
  // Offset of the read position from where the source began.
  int64_t position() const { return source.position(); }

  // The unread text up to end: at least want bytes of it when the data holds
  // that many. moveTo consumes the text before p.
  const char* ahead(size_t want, const char*& end) {
    if (source.available() < want) source.fill(want);
    end = source.end();
    return source.next();
  }
  void moveTo(const char* p) { source.moveTo(p); }

  // The fields of the two line patterns. Each one returns false when its
  // conversion fails (end of data, or text that is not a whole field); the
  // caller then abandons the rest of the pattern, leaving the unread text to
  // be taken as the start of the next line.
  void skipSpace() {
    source.skipSpaces();
    if (source.atEnd()) endSeen = true;
  }
  bool readInt(int& out);
  template <typename Real>
  bool readReal(Real& out);
  bool readToken(std::string& out);
  bool matchChar(char ch) {
    if (source.atEnd() && !source.fill(1)) {
      endSeen = true;
      return false;
    }
    if (source.peek() != ch) return false;
    source.advance(1);
    return true;
  }

 private:
  // Scans a field at the read position without consuming it: Scanner
  // returns the end of the longest text that is or begins a field, and
  // whether that text is a whole field. Scanning stops early at the end of
  // the buffer; then more is read and the field scanned again.
  template <typename Scanner>
  bool scanField(Scanner scanner, const char*& first, const char*& last) {
    for (;;) {
      bool hitLimit = false;
      bool whole = false;
      first = source.next();
      last = scanner(first, source.end(), whole, hitLimit);
      if (hitLimit && source.fill(source.available() + 1)) continue;
      if (hitLimit) endSeen = true;
      source.moveTo(last);
      return whole;
    }
  }

  Source source;
  bool endSeen = false;
};

template <typename Source>
template <typename Real>
bool DvInput<Source>::readReal(Real& out) {
  skipSpace();
  if (source.atEnd()) return false;
  // Plain decimals, the form of nearly every DV field, in one step when a
  // separator follows; anything else is scanned as a field first.
  Real value = 0;
  size_t n = parseExactDecimal(source.next(), source.end(), value);
  if (n != 0 && n < source.available()) {
    char next = source.next()[n];
    if (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '-') {
      source.advance(n);
      out = value;
      return true;
    }
  }
  const char* first;
  const char* last;
  if (!scanField(dvinput::scanReal, first, last)) return false;
  parseNumber(first, last, out);
  return true;
}

template <typename Source>
inline bool DvInput<Source>::readInt(int& out) {
  skipSpace();
  const char* first;
  const char* last;
  if (source.atEnd()) return false;
  if (!scanField(dvinput::scanInteger, first, last)) return false;
  // The value as strtol gives it, narrowed to 32 bits as the int conversion does.
  long value = 0;
  parseLong(first, last, value);
  out = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
  return true;
}

template <typename Source>
inline bool DvInput<Source>::readToken(std::string& out) {
  skipSpace();
  if (source.atEnd()) return false;
  out.clear();
  // Longer tokens are cut; the rest is consumed so that it is not taken for
  // the next field.
  for (;;) {
    const char* start = source.next();
    const char* p = start;
    while (p < source.end() && !isTextSpace(*p)) ++p;
    size_t room = kMaxTokenLength - out.size();
    out.append(start, std::min(room, static_cast<size_t>(p - start)));
    source.moveTo(p);
    if (!source.atEnd()) break;
    if (!source.fill(1)) {
      endSeen = true;
      break;
    }
  }
  return true;
}

template <typename Source>
bool readScanLine(DvInput<Source>& in, sScan& scan) {
  // "\t%d\t%f%s\n"
  if (!in.readInt(scan.scanNumber)) return false;
  if (!in.readReal(scan.rTime)) return false;
  if (!in.readToken(scan.fileName)) return false;
  in.skipSpace();
  return true;
}

constexpr int kMostCharge = 100;

// A P line as read, before it becomes a record: the charge at full width,
// for the plausibility test, and the token in a buffer used again by every line.
struct PeptideLine {
  sPep pep;
  int charge = 0;
  std::string modifications;
};

inline bool plausiblePeptide(const PeptideLine& line) {
  return line.charge >= 1 && line.charge <= kMostCharge && std::isfinite(line.pep.monoMass) &&
         std::isfinite(line.pep.basePeak);
}

template <typename Source>
bool readPeptideFields(DvInput<Source>& in, PeptideLine& line) {
  // "\t%lf\t%d\t%f\t%lf\t%lf-%lf\t%lf\t%s\t%lf\n"; fields 5 and 6 are dropped.
  sPep& pep = line.pep;
  double dropped = 0;
  if (!in.readReal(pep.monoMass)) return false;
  if (!in.readInt(line.charge)) return false;
  if (!in.readReal(pep.intensity)) return false;
  if (!in.readReal(pep.basePeak)) return false;
  if (!in.readReal(dropped)) return false;
  if (!in.matchChar('-')) return false;
  if (!in.readReal(dropped)) return false;
  if (!in.readReal(dropped)) return false;
  if (!in.readToken(line.modifications)) return false;
  if (!in.readReal(pep.correlation)) return false;
  in.skipSpace();
  return true;
}

// Longer plain lines, rare, take the general road.
constexpr size_t kLongestPlainLine = 1024;

// A line whose fields are all plain, nearly every one, read in one pass over
// the buffer; false leaves the line unread.
template <typename Source>
bool readPlainPeptide(DvInput<Source>& in, PeptideLine& line) {
  using namespace dvfield;
  sPep& pep = line.pep;
  const char* end;
  const char* p = in.ahead(kLongestPlainLine, end);
  double dropped = 0;
  const char* first = nullptr;
  size_t length = 0;
  if (!(plainReal(p, end, pep.monoMass) && plainInt(p, end, line.charge) && plainReal(p, end, pep.intensity) &&
        plainReal(p, end, pep.basePeak) && plainReal(p, end, dropped) && literal(p, end, '-') &&
        plainReal(p, end, dropped) && plainReal(p, end, dropped) && token(p, end, first, length) &&
        plainReal(p, end, pep.correlation)))
    return false;
  in.moveTo(p);
  in.skipSpace();
  pep.charge = static_cast<int16_t>(line.charge);  // kept only when plausible
  pep.modifications.assign(first, length);
  return true;
}

// Fields a malformed line does not supply stay zero or empty.
template <typename Source>
void readPeptideLine(DvInput<Source>& in, PeptideLine& line) {
  line.pep = sPep();
  line.charge = 0;
  if (readPlainPeptide(in, line)) return;
  line.pep = sPep();
  line.charge = 0;
  line.modifications.clear();
  readPeptideFields(in, line);
  line.pep.charge = static_cast<int16_t>(line.charge);  // kept only when plausible
  line.pep.modifications.assign(line.modifications.data(), line.modifications.size());
}

#endif
