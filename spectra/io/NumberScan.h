// Internal to Velomar: numbers parsed in place from a buffer, giving exactly the
// values of the C library's strtod and strtof, only faster. Nothing here throws,
// and only the rare forms that need the C library allocate.
#ifndef VELOMAR_IO_NUMBERSCAN_H
#define VELOMAR_IO_NUMBERSCAN_H

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

// Characters a decimal, hexadecimal, infinite or NaN number text can hold.
inline bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '.' || c == '+' || c == '-' || c == '(' || c == ')' || c == '_';
}

namespace numberscan {
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float kExactPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                  1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Eight characters as one word, the first in the lowest byte on any host.
inline uint64_t loadEight(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// How many of the word's characters, from the first, are digits. A byte outside
// '0'-'9' gets its top bit set by the subtraction (below '0') or the addition
// (above '9'); borrows and carries only run into the bytes after it.
inline int leadingDigits(uint64_t word) {
  uint64_t x = word - 0x3030303030303030ull;
  uint64_t nonDigits = (x | (x + 0x7676767676767676ull)) & 0x8080808080808080ull;
  return nonDigits == 0 ? 8 : __builtin_ctzll(nonDigits) / 8;
}

// The value of the first n (1 to 8) digits of the word: shifted up so that they
// end the word behind leading zeros, then combined in pairs, fours and eights.
inline uint64_t digitsValue(uint64_t word, int n) {
  uint64_t x = (word - 0x3030303030303030ull) << (8 * (8 - n));
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFull;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFull;
  return (x * 10000 + (x >> 32)) & 0xFFFFFFFFull;
}

// The digits of a short plain number at q ("1234.5678", "42", "5."): at most
// eight digits and a point, with at least 16 characters readable from q. The
// point is taken out by joining the word before it with the word one character
// further on, so one conversion reads the whole number. Returns the end of the
// number, or null when it is longer or another form (the caller then reads it a
// character at a time).
[[gnu::always_inline]] inline const char* takeShortDecimal(const char* q, uint64_t& digits, int& count,
                                                           int& decimals) {
  const uint64_t word = loadEight(q);
  const int whole = leadingDigits(word);
  if (whole == 8) return nullptr;
  if (q[whole] != '.') {
    if (whole == 0) return nullptr;
    digits = digitsValue(word, whole);
    count = whole;
    decimals = 0;
    return q + whole;
  }
  const uint64_t beforePoint = (1ull << (8 * whole)) - 1;
  const uint64_t joined = (word & beforePoint) | (loadEight(q + 1) & ~beforePoint);
  const int n = leadingDigits(joined);
  // Eight digits fill the word: the one after them must end the number.
  if (n == 0 || (n == 8 && q[9] >= '0' && q[9] <= '9')) return nullptr;
  digits = digitsValue(joined, n);
  count = n;
  decimals = n - whole;
  return q + n + 1;
}
}  // namespace numberscan

// Plain decimals ("-123.4567") whose digits and power of ten are both exact in
// the target type: one correctly rounded division gives the very value the C
// library gives. Returns the characters taken, 0 when the text needs the general
// path (parseNumber) because it is another form or too long for this one.
// Inlined into the peak and field loops, where a call per number shows.
template <typename T>
[[gnu::always_inline]] inline size_t parseExactDecimal(const char* p, const char* end, T& value) {
  const char* q = p;
  bool negative = q < end && *q == '-';
  if (negative) q++;
  uint64_t digits = 0;
  int count = 0;
  int decimals = 0;
  const char* shortEnd = end - q >= 16 ? numberscan::takeShortDecimal(q, digits, count, decimals) : nullptr;
  if (shortEnd != nullptr) {
    q = shortEnd;
  } else {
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
  }
  if (count == 0 || count > 19) return 0;
  // An exponent or a hexadecimal form: 'e', 'E', 'x' or 'X'.
  if (q < end && ((*q | 0x20) == 'e' || (*q | 0x20) == 'x')) return 0;
  if constexpr (std::is_same_v<T, float>) {
    if (digits > (1u << 24) || decimals > 10) return 0;
    float v = static_cast<float>(digits) / numberscan::kExactPow10f[decimals];
    value = negative ? -v : v;
  } else {
    if (digits > (1ull << 53) || decimals > 22) return 0;
    double v = static_cast<double>(digits) / numberscan::kExactPow10[decimals];
    value = negative ? -v : v;
  }
  return static_cast<size_t>(q - p);
}

// A number at p within [p, end) as strtod (double) or strtof (float) reads it from
// the same text: returns the characters taken, 0 when no number starts there
// (value is then left as it was).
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

// A base-10 integer at p within [p, end) as strtol reads it: leading white space,
// a sign, digits, the value held to the range of long. Returns the characters
// taken, 0 (and value 0) when no digits follow.
inline size_t parseLong(const char* p, const char* end, long& value) {
  value = 0;
  const char* q = p;
  while (q < end && (*q == ' ' || (*q >= '\t' && *q <= '\r'))) q++;
  bool negative = q < end && *q == '-';
  if (q < end && (*q == '+' || *q == '-')) q++;
  const char* digits = q;
  unsigned long long magnitude = 0;
  bool overflow = false;
  for (; q < end && *q >= '0' && *q <= '9'; q++) {
    // Past 10^18 the value is beyond the range of long in any case.
    if (magnitude > 1000000000000000000ULL) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + static_cast<unsigned>(*q - '0');
  }
  if (q == digits) return 0;
  constexpr unsigned long long kMax = static_cast<unsigned long long>(LONG_MAX);
  if (negative) {
    value = (overflow || magnitude > kMax + 1) ? LONG_MIN : static_cast<long>(0ULL - magnitude);
  } else {
    value = (overflow || magnitude > kMax) ? LONG_MAX : static_cast<long>(magnitude);
  }
  return static_cast<size_t>(q - p);
}

#endif
