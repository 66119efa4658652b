#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Enough for any finite double with up to 40 decimals.
constexpr int kFastDecimals = 40;
constexpr size_t kScratch = 400;

void appendFixedSlow(std::string& out, double v, int decimals) {
  char buf[512];
  int n = std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof(buf)) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), "%.*f", decimals, v);
  out.append(big.data(), static_cast<size_t>(n));
}

constexpr int kExactDecimals = 17;
constexpr uint64_t kPow10[kExactDecimals + 1] = {1ull,
                                                 10ull,
                                                 100ull,
                                                 1000ull,
                                                 10000ull,
                                                 100000ull,
                                                 1000000ull,
                                                 10000000ull,
                                                 100000000ull,
                                                 1000000000ull,
                                                 10000000000ull,
                                                 100000000000ull,
                                                 1000000000000ull,
                                                 10000000000000ull,
                                                 100000000000000ull,
                                                 1000000000000000ull,
                                                 10000000000000000ull,
                                                 100000000000000000ull};

const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v in exactly width digits, zero-padded, ending at end.
void writeDigitsBackward(char* end, uint64_t v, int width) {
  while (width >= 2) {
    std::memcpy(end - 2, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
    end -= 2;
    width -= 2;
  }
  if (width == 1) end[-1] = static_cast<char>('0' + v % 10);
}

int digitCount(uint64_t v) {
  int n = 1;
  while (v >= 100) {
    v /= 100;
    n += 2;
  }
  return v >= 10 ? n + 1 : n;
}

// Writes q with the point before its last `decimals` digits; returns the length.
size_t writeScaled(char* out, unsigned __int128 q, int decimals) {
  const uint64_t scale = kPow10[decimals];
  unsigned __int128 whole;
  uint64_t fraction;
  if (q <= UINT64_MAX) {  // the usual case, without a 128-bit division
    const uint64_t q64 = static_cast<uint64_t>(q);
    // Constant divisors for the precisions the writers use become multiplications.
    switch (decimals) {
      case 0: whole = q64; fraction = 0; break;
      case 1: whole = q64 / 10; fraction = q64 % 10; break;
      case 2: whole = q64 / 100; fraction = q64 % 100; break;
      case 4: whole = q64 / 10000; fraction = q64 % 10000; break;
      case 6: whole = q64 / 1000000; fraction = q64 % 1000000; break;
      default: whole = q64 / scale; fraction = q64 % scale; break;
    }
  } else {
    whole = q / scale;
    fraction = static_cast<uint64_t>(q - whole * scale);
  }
  char* p = out;
  if (whole > UINT64_MAX) {
    constexpr uint64_t k1e19 = 10000000000000000000ull;
    const unsigned __int128 high = whole / k1e19;
    const uint64_t low = static_cast<uint64_t>(whole - high * k1e19);
    p += writeScaled(p, high, 0);
    writeDigitsBackward(p + 19, low, 19);
    p += 19;
  } else {
    const uint64_t w = static_cast<uint64_t>(whole);
    const int n = digitCount(w);
    writeDigitsBackward(p + n, w, n);
    p += n;
  }
  if (decimals > 0) {
    *p++ = '.';
    writeDigitsBackward(p + decimals, fraction, decimals);
    p += decimals;
  }
  return static_cast<size_t>(p - out);
}

// The common case done exactly in integers: the double is m * 2^e, and the
// text is m * 2^e * 10^decimals rounded to an integer, ties to even as printf
// rounds them, with the point put back. 0 when the value is out of its range.
size_t formatFixedExact(char* buf, double v, int decimals) {
  if (decimals < 0 || decimals > kExactDecimals) return 0;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((1ull << 52) - 1);
  if (biased == 0x7ff) return 0;
  uint64_t m = biased == 0 ? fraction : fraction | (1ull << 52);
  int e = biased == 0 ? -1074 : biased - 1075;

  unsigned __int128 q;
  if (e >= 0) {
    if (e > 10) return 0;  // above 2^63: to_chars handles it
    q = static_cast<unsigned __int128>(m << e) * kPow10[decimals];
  } else {
    const int k = -e;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * kPow10[decimals];
    if (k >= 120) {
      q = 0;  // scaled < 2^110, so the value is below one half of the last decimal
    } else {
      q = scaled >> k;
      const unsigned __int128 rest = scaled - (q << k);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
      if (rest > half || (rest == half && (q & 1) != 0)) q++;
    }
  }

  char* out = buf;
  if (negative) *out++ = '-';
  out += writeScaled(out, q, decimals);
  return static_cast<size_t>(out - buf);
}

// Writes v with the given decimals into buf; returns the length, or 0 when the
// C library must do it (non-finite values, unusual precisions, no room).
size_t formatFixed(char* buf, size_t size, double v, int decimals) {
  size_t n = formatFixedExact(buf, v, decimals);
  if (n != 0) return n;
  // to_chars spells infinities and NaNs its own way, and a negative precision
  // means 6 decimals to printf.
  if (decimals < 0 || decimals > kFastDecimals || !std::isfinite(v)) return 0;
  auto r = std::to_chars(buf, buf + size, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return 0;
  return static_cast<size_t>(r.ptr - buf);
}

}  // namespace

void appendFixed(std::string& out, double v, int decimals) {
  char buf[kScratch];
  size_t n = formatFixed(buf, sizeof(buf), v, decimals);
  if (n == 0) {
    appendFixedSlow(out, v, decimals);
    return;
  }
  out.append(buf, n);
}

void appendInteger(std::string& out, int v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// The peak-line rule for any values and precisions, through the general routines.
static void appendPeakLineGeneral(std::string& out, double mz, double value,
                                  int intensityPrecision, int mzPrecision) {
  appendFixed(out, mz, mzPrecision);
  out.push_back(' ');
  if (intensityPrecision > 0) {
    std::string t;
    appendFixed(t, value, intensityPrecision);
    if (t.empty() || t[0] == '0') {
      out.append("0\n");
      return;
    }
    if (t.back() == '0') {
      appendFixed(out, value, intensityPrecision - 1);
    } else {
      out.append(t);
    }
  } else {
    appendFixed(out, value, intensityPrecision);
  }
  out.push_back('\n');
}

namespace {

// The decimals the fast road takes: 10^d and every scaled value below 2^53 stay exact.
constexpr int kFastRoadDecimals = 8;
constexpr double kPow10Double[kFastRoadDecimals + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// v x 10^decimals rounded to an integer as printf rounds it, computed in double
// precision. The product carries an error of at most half an ulp, so wherever it
// lies farther than that from a half, it rounds as the exact product does; false
// when it does not (or is too large, negative or not a number), and then only the
// exact road can tell.
inline bool roundScaledFast(double v, int decimals, uint64_t& q) {
  const double x = v * kPow10Double[decimals];
  // Negative zero too: printf writes its sign.
  if (std::signbit(x) || !(x < 9007199254740992.0)) return false;  // 2^53
  const int64_t whole = static_cast<int64_t>(x);
  const double distance = x - static_cast<double>(whole) - 0.5;  // both steps exact below 2^53
  if (std::fabs(distance) <= x * 0x1p-52) return false;
  q = static_cast<uint64_t>(whole) + static_cast<uint64_t>(distance > 0);
  return true;
}

// The eight decimal digits of v (below 10^8), zero-padded, as ASCII bytes in one
// word with the first digit in its lowest byte, so that one store writes them in
// order. Each step splits every lane of the word in two at once (4 + 4 digits,
// then 2 + 2, then 1 + 1); built in a register, the digits never wait on a store.
inline uint64_t eightDigits(uint32_t v) {
  const uint64_t fours = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
  // n / 100 for every 32-bit lane: exact for n below 43699.
  const uint64_t hundreds = ((fours * 5243) >> 19) & 0x0000007F0000007Full;
  const uint64_t twos = hundreds | ((fours - hundreds * 100) << 16);
  // n / 10 for every 16-bit lane: exact for n below 179.
  const uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000Full;
  const uint64_t ones = tens | ((twos - tens * 10) << 8);
  return ones + 0x3030303030303030ull;
}

// Stores the last count digits of the word (count 1 to 8); writes 8 bytes.
inline void storeLastDigits(char* out, uint64_t digits, int count) {
  const uint64_t shifted = digits >> (8 * (8 - count));
  std::memcpy(out, &shifted, sizeof shifted);
}

constexpr uint32_t kPow10Of32[10] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};

// Decimal digits of v (1 for 0): its bit length times log10(2) (1233 / 4096) is
// the digit count or one less, and one comparison tells which.
inline int digitCount32(uint32_t v) {
  const uint32_t nonZero = v | 1;
  const int estimate = ((32 - __builtin_clz(nonZero)) * 1233) >> 12;
  return estimate + 1 - (nonZero < kPow10Of32[estimate]);
}

// Writes q (the value x 10^decimals, exact) with its point; returns the length.
// Writes up to 8 bytes past the text, so out needs that much room beyond it. The
// usual values have at most 8 digits in all: one word holds them, and the point
// goes in between two stores of it.
inline size_t writeScaledFast(char* out, uint64_t q, int decimals) {
  if (q >= 100000000 || decimals >= 8) return writeScaled(out, q, decimals);
  const uint32_t v = static_cast<uint32_t>(q);
  const int count = std::max(digitCount32(v), decimals + 1);  // a 0 before the point at least
  const uint64_t digits = eightDigits(v);
  storeLastDigits(out, digits, count);
  if (decimals == 0) return static_cast<size_t>(count);
  const int whole = count - decimals;
  out[whole] = '.';
  storeLastDigits(out + whole + 1, digits, decimals);
  return static_cast<size_t>(count + 1);
}

// One peak line for the usual values, straight from the scaled integers: the
// intensity's rule read off its digits (a d-decimal text ending in 0 is the
// (d-1)-decimal text with that 0 dropped, so nothing is formatted twice). 0 when
// the line needs the exact road. line needs kPeakLineFastRoom bytes.
constexpr size_t kPeakLineFastRoom = 80;
size_t formatPeakLineFast(char* line, double mz, double value, int intensityPrecision, int mzPrecision) {
  // The digits are assembled in machine words, first digit lowest.
  if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return 0;
  if (mzPrecision < 0 || mzPrecision > kFastRoadDecimals || intensityPrecision <= 0 ||
      intensityPrecision > kFastRoadDecimals)
    return 0;
  uint64_t scaledMz, scaledValue;
  if (!roundScaledFast(mz, mzPrecision, scaledMz) || !roundScaledFast(value, intensityPrecision, scaledValue))
    return 0;
  size_t n = writeScaledFast(line, scaledMz, mzPrecision);
  line[n++] = ' ';
  if (scaledValue < static_cast<uint64_t>(kPow10[intensityPrecision])) {
    line[n++] = '0';
  } else if (scaledValue % 10 == 0) {
    n += writeScaledFast(line + n, scaledValue / 10, intensityPrecision - 1);
  } else {
    n += writeScaledFast(line + n, scaledValue, intensityPrecision);
  }
  line[n++] = '\n';
  return n;
}

}  // namespace

void appendPeakLine(std::string& out, double mz, float intensity, int intensityPrecision,
                    int mzPrecision) {
  const double value = static_cast<double>(intensity);
  // The usual line is built in place and appended once.
  char line[96];
  if (const size_t fast = formatPeakLineFast(line, mz, value, intensityPrecision, mzPrecision)) {
    out.append(line, fast);
    return;
  }
  size_t n = formatFixedExact(line, mz, mzPrecision);
  size_t m = 0;
  if (n != 0 && intensityPrecision > 0) m = formatFixedExact(line + n + 1, value, intensityPrecision);
  if (m == 0) {
    appendPeakLineGeneral(out, mz, value, intensityPrecision, mzPrecision);
    return;
  }
  line[n] = ' ';
  char* t = line + n + 1;
  if (t[0] == '0') {
    t[0] = '0';
    m = 1;
  } else if (t[m - 1] == '0') {
    m = formatFixedExact(t, value, intensityPrecision - 1);
  }
  t[m] = '\n';
  out.append(line, n + 1 + m + 1);
}

void appendPeakLines(std::string& out, const Peak_T* peaks, size_t count, int intensityPrecision,
                     int mzPrecision) {
  constexpr size_t kChunk = 16 * 1024;
  char chunk[kChunk + kPeakLineFastRoom];
  size_t used = 0;
  for (size_t i = 0; i < count; i++) {
    const Peak_T& p = peaks[i];
    const size_t n =
        formatPeakLineFast(chunk + used, p.mz, static_cast<double>(p.intensity), intensityPrecision, mzPrecision);
    if (n == 0) {
      out.append(chunk, used);
      used = 0;
      appendPeakLine(out, p.mz, p.intensity, intensityPrecision, mzPrecision);
      continue;
    }
    used += n;
    if (used >= kChunk) {
      out.append(chunk, used);
      used = 0;
    }
  }
  out.append(chunk, used);
}
