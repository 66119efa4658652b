/*
 * Turns a whole text into an integer, a real number or seconds by way of strtoll and strtod. Each
 * parser requires that only blanks follow what it converted, and stores the result last, so a
 * failure leaves the caller's value alone. parseDuration passes text without a P on to
 * parseDoubleValue.
 */
#include "io/NumberParse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skipBlanks(const char* s) {
  while (blank(*s)) ++s;
  return s;
}

}  // namespace

bool parseIntValue(const char* text, int64_t* value) {
  const char* s = skipBlanks(text);
  if (*s == '\0') return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an ERANGE left from before would refuse
  // a good number.
  errno = 0;
  long long parsed = std::strtoll(s, &end, 10);
  if (end == s || errno == ERANGE || *skipBlanks(end) != '\0') return false;
  *value = parsed;
  return true;
}

bool parseDoubleValue(const char* text, double* value) {
  const char* s = skipBlanks(text);
  if (*s == '\0') return false;
  char* end = nullptr;
  double parsed = std::strtod(s, &end);
  if (end == s || *skipBlanks(end) != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

bool parseDuration(const char* text, double* seconds) {
  const char* s = skipBlanks(text);
  bool negative = false;
  if (*s == '-') {
    negative = true;
    ++s;
  }
  if (*s != 'P') return !negative && parseDoubleValue(text, seconds);
  ++s;
  double total = 0;
  bool inTime = false;
  bool anyPart = false;
  while (*s != '\0' && !blank(*s)) {
    if (*s == 'T' && !inTime) {
      inTime = true;
      ++s;
      continue;
    }
    // Keeps out signs and words that strtod would accept: P-5D gives false.
    if (!(*s >= '0' && *s <= '9') && *s != '.') return false;
    char* end = nullptr;
    double amount = std::strtod(s, &end);
    if (end == s || !std::isfinite(amount)) return false;
    s = end;
    // Stays zero for a letter not allowed on this side of T. M is 30 days before T and 60 seconds
    // after it, so P1MT1M gives 2592000 + 60 = 2592060.
    double unit = 0;
    switch (*s) {
      case 'Y': unit = inTime ? 0 : 365.0 * 86400.0; break;
      case 'M': unit = inTime ? 60.0 : 30.0 * 86400.0; break;
      case 'D': unit = inTime ? 0 : 86400.0; break;
      case 'H': unit = inTime ? 3600.0 : 0; break;
      case 'S': unit = inTime ? 1.0 : 0; break;
      default: break;
    }
    if (unit == 0) return false;
    total += amount * unit;
    anyPart = true;
    ++s;
  }
  if (!anyPart || *skipBlanks(s) != '\0' || !std::isfinite(total)) return false;
  *seconds = negative ? -total : total;
  return true;
}
