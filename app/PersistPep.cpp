// The peptide store: sorting, checked access, and the DV file reader.
#include "PersistPep.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "DvFieldScan.h"
#include "io/FileHandle.h"
#include "io/NumberScan.h"
#include "io/TextSource.h"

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
std::vector<uint32_t> qsortOrder(const std::vector<realPep>& records) {
  std::vector<const realPep*> pointers(records.size());
  for (size_t i = 0; i < records.size(); ++i) pointers[i] = &records[i];
  qsort(pointers.data(), pointers.size(), sizeof(const realPep*), compareThroughPointers<Compare>);
  std::vector<uint32_t> order(records.size());
  for (size_t i = 0; i < pointers.size(); ++i) order[i] = static_cast<uint32_t>(pointers[i] - records.data());
  return order;
}

// The order qsort gives here, a stable merge sort, found on the keys alone,
// which lie together in memory. The comparators make every NaN equal to any
// key, which is no ordering a general sort can rely on; those lists go
// through qsort itself.
template <double realPep::*Key, int (*Compare)(const void*, const void*)>
std::vector<uint32_t> sortedOrder(const std::vector<realPep>& records) {
  struct Keyed {
    double key;
    uint32_t index;
  };
  std::vector<Keyed> keyed(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    keyed[i] = {records[i].*Key, static_cast<uint32_t>(i)};
    if (std::isnan(keyed[i].key)) return qsortOrder<Compare>(records);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<uint32_t> order(records.size());
  for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].index;
  return order;
}

template <double realPep::*Key, int (*Compare)(const void*, const void*)>
void sortRecords(std::vector<realPep>& records) {
  if (records.size() < 2) return;
  std::vector<uint32_t> order = sortedOrder<Key, Compare>(records);
  // Place i takes the record at order[i]: each cycle of that permutation is
  // followed once, in place, so no second list of records is ever made.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    realPep held = std::move(records[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      records[at] = std::move(records[from]);
      order[at] = static_cast<uint32_t>(at);
      at = from;
    }
    records[at] = std::move(held);
    order[at] = static_cast<uint32_t>(at);
  }
}

}  // namespace

void cPersistPep::sortBasePeak() { sortRecords<&realPep::basePeak, compareBP>(peps); }

void cPersistPep::sortMonoMass() { sortRecords<&realPep::monoMass, compareMM>(peps); }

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

// The read-ahead text source of the library with the peek/get behaviour of a
// C stream: looking at the end of the data raises the end flag, like feof after
// a read that found nothing more. Numbers are scanned and converted in place.
class DvInput {
 public:
  // Read whole, in megabyte blocks from the start.
  explicit DvInput(FILE* f) : source(f, 0, 1 << 20) {}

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

  TextSource source;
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

template <typename Real>
bool DvInput::readReal(Real& out) {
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
  if (!scanField(scanReal, first, last)) return false;
  parseNumber(first, last, out);
  return true;
}

inline bool DvInput::readInt(int& out) {
  skipSpace();
  const char* first;
  const char* last;
  if (source.atEnd()) return false;
  if (!scanField(scanInteger, first, last)) return false;
  // The value as strtol gives it, narrowed to 32 bits as the int conversion does.
  long value = 0;
  parseLong(first, last, value);
  out = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
  return true;
}

inline bool DvInput::readToken(std::string& out) {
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

bool readScanLine(DvInput& in, sScan& scan) {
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

bool plausiblePeptide(const PeptideLine& line) {
  return line.charge >= 1 && line.charge <= kMostCharge && std::isfinite(line.pep.monoMass) &&
         std::isfinite(line.pep.basePeak);
}

bool readPeptideFields(DvInput& in, PeptideLine& line) {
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
bool readPlainPeptide(DvInput& in, PeptideLine& line) {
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
void readPeptideLine(DvInput& in, PeptideLine& line) {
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

// The peptides of a scan in a list of their own size: lists that grow by
// doubling would carry a third more on average.
void closeScan(std::vector<sScan>& scans, sScan& scan, std::vector<sPep>& peptides) {
  scan.peptides.assign(std::make_move_iterator(peptides.begin()), std::make_move_iterator(peptides.end()));
  peptides.clear();
  scans.push_back(std::move(scan));
}

}  // namespace

void cPersistPep::readDV(const char* fileName) {
  std::vector<sScan>().swap(scans);
  FileHandle file(fileName, "r");
  FILE* f = file.get();
  if (f == nullptr) {
    printf("Problem reading file.\n");
    fflush(stdout);
    return;
  }
  DvInput in(f);
  sScan pending;
  std::vector<sPep> peptides;
  bool scanSeen = false;
  PeptideLine line;
  size_t dropped = 0;
  int firstDroppedScan = 0;
  while (!in.endReached()) {
    int tag = in.get();
    if (tag == 'S') {
      if (scanSeen) closeScan(scans, pending, peptides);
      scanSeen = true;
      // Fields a malformed line does not supply stay zero or empty.
      pending = sScan();
      readScanLine(in, pending);
    } else {
      readPeptideLine(in, line);
      // Peptides before the first scan line have no scan to go to. A charge no
      // peptide has, or a mass that is no number, would only turn into
      // impossible charge states downstream: such lines are counted and left out.
      if (scanSeen && plausiblePeptide(line)) {
        peptides.push_back(std::move(line.pep));
      } else if (scanSeen && dropped++ == 0) {
        firstDroppedScan = pending.scanNumber;
      }
    }
  }
  if (scanSeen) closeScan(scans, pending, peptides);
  // A folder opens like a file and only fails on reading; a disk error can do
  // the same mid-file. Either way the scans are not the file's.
  if (ferror(f)) {
    std::vector<sScan>().swap(scans);
    printf("Problem reading file.\n");
    fflush(stdout);
  } else if (dropped > 0) {
    printf("DV file %s: %zu peptide line(s) left out, with a charge outside 1 to 100 or a mass that is not a finite "
           "number (the first in scan %d).\n",
           fileName, dropped, firstDroppedScan);
    fflush(stdout);
  }
}
