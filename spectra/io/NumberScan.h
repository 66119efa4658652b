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
