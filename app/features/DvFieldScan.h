// The fields of a DV line read straight from a buffer, for the lines where
// every field is in its plain form and the buffer holds the line whole. Each
// scanner moves p past its field and returns true, or returns false when the
// field is another form or reaches the buffer's end; the caller then reads the
// line again with the general field readers, which give the same values for
// the lines these accept.
#ifndef PELORIN_DVFIELDSCAN_H
#define PELORIN_DVFIELDSCAN_H

#include <cstddef>
#include <cstdint>

#include "io/NumberScan.h"
#include "io/TextSource.h"

namespace dvfield {

// isTextSpace, with the one test that settles nearly every character first:
// digits, letters and points all lie above the blank.
inline bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && isTextSpace(c); }

inline bool skipBlanks(const char*& p, const char* end) {
  while (p < end && isBlank(*p)) ++p;
  return p < end;
}

// The characters that may follow a plain decimal field: blank, tab, line
// ends and the dash of a range.
inline bool endsPlainReal(char c) {
  constexpr uint64_t kEnds = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r' | 1ull << '-';
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 64 && ((kEnds >> u) & 1) != 0;
}

// A decimal of the exact form, followed by a separator within the buffer.
template <typename Real>
inline bool plainReal(const char*& p, const char* end, Real& out) {
  if (!skipBlanks(p, end)) return false;
  const size_t n = parseExactDecimal(p, end, out);
  if (n == 0 || n >= static_cast<size_t>(end - p)) return false;
  if (!endsPlainReal(p[n])) return false;
  p += n;
  return true;
}

// A sign and at least one digit, as strtol reads them, narrowed to 32 bits as
// the int conversion does.
inline bool plainInt(const char*& p, const char* end, int& out) {
  if (!skipBlanks(p, end)) return false;
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  const char* digits = q;
  while (q < end && *q >= '0' && *q <= '9') ++q;
  if (q == digits || q == end) return false;
  long value = 0;
  parseLong(p, q, value);
  out = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
  p = q;
  return true;
}

// Text up to the next blank; first and length give it whole.
inline bool token(const char*& p, const char* end, const char*& first, size_t& length) {
  if (!skipBlanks(p, end)) return false;
  const char* q = p;
  while (q < end && !isBlank(*q)) ++q;
  if (q == end) return false;
  first = p;
  length = static_cast<size_t>(q - p);
  p = q;
  return true;
}

inline bool literal(const char*& p, const char* end, char ch) {
  if (p == end || *p != ch) return false;
  ++p;
  return true;
}

}  // namespace dvfield

#endif
