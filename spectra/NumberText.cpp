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

// The fast road for one number (a header line's): its magnitude rounded in
// double precision, as roundMzFast does, and the sign put back, so that -0 and
// values that round to 0 keep theirs as printf writes them. 0 when the exact
// road must take it. buf needs kPeakLineFastRoom bytes.
size_t formatFixedFast(char* buf, double v, int decimals);

}  // namespace

void appendFixed(std::string& out, double v, int decimals) {
  char buf[kScratch];
  if (const size_t fast = formatFixedFast(buf, v, decimals)) {
    out.append(buf, fast);
    return;
  }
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

// The decimals the fast road takes: 10^d and every scaled value below 2^52 stay exact.
constexpr int kFastRoadDecimals = 8;
constexpr double kPow10Double[kFastRoadDecimals + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
// Below it, adding and taking away 2^52 rounds a non-negative double to an
// integer, ties to even as printf rounds them, and every step is exact.
constexpr double kRoundingShift = 0x1p52;

// 0 <= x < 2^52 in one comparison of the bits: false for negative zero too
// (printf writes its sign), for NaNs and for anything from 2^52 up.
inline bool isBelowRoundingShift(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits < 0x4330000000000000ull;  // the bits of 2^52
}

// m/z x 10^decimals rounded to an integer as printf rounds it, computed in double
// precision. The product carries an error below x * 2^-52, so wherever it lies
// farther than that from a half, it rounds as the exact product does; false when
// it does not (or is too large, negative or not a number), and then only the
// exact road can tell. x - r and 0.5 - |x - r| are exact.
inline bool roundMzFast(double mz, int decimals, uint64_t& q) {
  const double x = mz * kPow10Double[decimals];
  if (!isBelowRoundingShift(x)) return false;
  const double r = (x + kRoundingShift) - kRoundingShift;
  if (0.5 - std::fabs(x - r) <= x * 0x1p-52) return false;
  q = static_cast<uint64_t>(static_cast<int64_t>(r));  // signed: no test for 2^63 and above
  return true;
}

// The same for an intensity, which needs no margin: a float's 24-bit significand
// times 5^decimals (19 bits at most) fits a double's, so the product is exact and
// rounds exactly as printf rounds the value, ties included.
inline bool roundIntensityFast(float intensity, int decimals, uint64_t& q) {
  const double x = static_cast<double>(intensity) * kPow10Double[decimals];
  if (!isBelowRoundingShift(x)) return false;
  q = static_cast<uint64_t>(static_cast<int64_t>((x + kRoundingShift) - kRoundingShift));
  return true;
}

// The eight decimal digits of v (below 10^8), zero-padded, as values 0 to 9 in
// the bytes of one word with the first digit in its lowest byte, so that one
// store writes them in order once '0' is added to each. Each step splits every
// lane of the word in two at once (4 + 4 digits, then 2 + 2, then 1 + 1); built
// in a register, the digits never wait on a store.
inline uint64_t eightDigitValues(uint32_t v) {
  // Each split puts the quotient q of a lane in its low half and the remainder
  // n - q * d in its high half: (n << half) - q * (d << half) + q, one multiply.
  const uint64_t tenThousands = v / 10000;
  const uint64_t fours = (static_cast<uint64_t>(v) << 32) - tenThousands * ((10000ull << 32) - 1);
  // n / 100 for every 32-bit lane: exact for n below 43699.
  const uint64_t hundreds = ((fours * 5243) >> 19) & 0x0000007F0000007Full;
  const uint64_t twos = (fours << 16) - hundreds * ((100ull << 16) - 1);
  // n / 10 for every 16-bit lane: exact for n below 179.
  const uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000Full;
  return (twos << 8) - tens * ((10ull << 8) - 1);
}

constexpr uint64_t kAsciiZeros = 0x3030303030303030ull;

inline void storeWord(char* out, uint64_t word) { std::memcpy(out, &word, sizeof word); }

// Writes the 8 digits of a word, with the point before the last `decimals` of
// them (0 to 8: none at 0); returns the length. Writes 8 bytes at most past it.
inline size_t writeEightWithPoint(char* out, uint64_t digits, int decimals) {
  storeWord(out, digits);
  if (decimals == 0) return 8;
  const int whole = 8 - decimals;
  out[whole] = '.';
  storeWord(out + whole + 1, digits >> (8 * whole));
  return 9;
}

// Writes q (the value x 10^decimals, exact, below 2^52) with its point; returns
// the length. Writes up to 8 bytes past the text, so out needs that much room
// beyond it. Leading zeros are dropped by shifting them out of the word, down to
// the digit before the point; their count is where the first non-zero digit lies.
__attribute__((always_inline)) inline size_t writeScaledFast(char* out, uint64_t q, int decimals) {
  if (__builtin_expect(q < 100000000 && decimals < 8, 1)) {  // the usual values: one word holds every digit
    const uint64_t values = eightDigitValues(static_cast<uint32_t>(q));
    const uint64_t digits = values + kAsciiZeros;
    const int zeros = __builtin_ctzll(values | (1ull << (8 * (7 - decimals)))) >> 3;
    storeWord(out, digits >> (8 * zeros));
    if (decimals == 0) return static_cast<size_t>(8 - zeros);
    const int whole = 8 - decimals - zeros;
    out[whole] = '.';
    storeWord(out + whole + 1, digits >> (8 * (8 - decimals)));
    return static_cast<size_t>(whole + 1 + decimals);
  }
  // Up to 16 digits: the first word without its leading zeros, then the last eight.
  const auto high = static_cast<uint32_t>(q / 100000000);
  const uint64_t low = eightDigitValues(static_cast<uint32_t>(q % 100000000)) + kAsciiZeros;
  size_t n = 1;
  if (high < 10) {  // 9 digits, as m/z at 5 decimals mostly has, or 8 decimals of a value below 1
    out[0] = static_cast<char>('0' + high);
  } else {
    const uint64_t values = eightDigitValues(high);
    const int zeros = __builtin_ctzll(values) >> 3;
    storeWord(out, (values + kAsciiZeros) >> (8 * zeros));
    n = static_cast<size_t>(8 - zeros);
  }
  return n + writeEightWithPoint(out + n, low, decimals);
}

// Every value below 10^4 as four digits, zero-padded, the first in the lowest
// byte, and how many digits it has without its leading zeros: at the writers'
// precisions each group of four digits is one load.
struct FourDigitTable {
  uint32_t text[10000];
  uint8_t length[10000];
};

constexpr FourDigitTable makeFourDigitTable() {
  FourDigitTable t{};
  for (uint32_t v = 0; v < 10000; v++) {
    t.text[v] = (0x30 + v / 1000) | (0x30 + v / 100 % 10) << 8 | (0x30 + v / 10 % 10) << 16 | (0x30 + v % 10) << 24;
    t.length[v] = static_cast<uint8_t>(v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1);
  }
  return t;
}

constexpr FourDigitTable kFourDigits = makeFourDigitTable();

inline void storeFour(char* out, uint32_t text) { std::memcpy(out, &text, sizeof text); }

// Writes v (below 10^4) without leading zeros; returns the length. Writes up to
// 4 bytes in all.
inline size_t writeUpToFour(char* out, uint32_t v) {
  const int length = kFourDigits.length[v];
  storeFour(out, kFourDigits.text[v] >> (32 - 8 * length));
  return static_cast<size_t>(length);
}

// The line at the writers' precisions (m/z with 4 decimals, intensity with 1)
// from the rounded values, when the m/z is below 10^4 and the intensity below
// 10^4 (scaled: below 10^8 and 10^5); 0 otherwise.
inline size_t writeLineAtWritersPrecisions(char* line, uint64_t scaledMz, uint64_t scaledValue) {
  if (scaledMz >= 100000000 || scaledValue >= 100000) return 0;
  const auto mzWhole = static_cast<uint32_t>(scaledMz / 10000);
  size_t n = writeUpToFour(line, mzWhole);
  line[n] = '.';
  storeFour(line + n + 1, kFourDigits.text[static_cast<uint32_t>(scaledMz) - mzWhole * 10000]);
  n += 5;
  line[n++] = ' ';
  const auto whole = static_cast<uint32_t>(scaledValue / 10);
  const auto tenth = static_cast<uint32_t>(scaledValue) - whole * 10;
  if (whole == 0) {  // below 1 once rounded: a single 0
    line[n++] = '0';
  } else {
    n += writeUpToFour(line + n, whole);
    // The tenth and its point, unless the tenth is 0 (then the text is the
    // value rounded to a whole number, which is the same whole part).
    line[n] = '.';
    line[n + 1] = static_cast<char>('0' + tenth);
    if (tenth != 0) n += 2;
  }
  line[n++] = '\n';
  return n;
}

// The precisions the fast road takes, on hosts where it can run: the digits are
// assembled in machine words, first digit lowest.
inline bool fastRoadTakes(int intensityPrecision, int mzPrecision) {
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && mzPrecision >= 0 && mzPrecision <= kFastRoadDecimals &&
         intensityPrecision >= 0 && intensityPrecision <= kFastRoadDecimals;
}

size_t formatFixedFast(char* buf, double v, int decimals) {
  if (!fastRoadTakes(decimals, decimals)) return 0;
  uint64_t scaled;
  if (!roundMzFast(std::fabs(v), decimals, scaled)) return 0;
  const size_t sign = std::signbit(v) ? 1 : 0;
  buf[0] = '-';
  return sign + writeScaledFast(buf + sign, scaled, decimals);
}

// One peak line for the usual values, straight from the scaled integers: the
// intensity's rule read off its digits (a d-decimal text ending in 0 is the
// (d-1)-decimal text with that 0 added, and the point too at one decimal, so
// nothing is formatted twice). Only for precisions the fast road takes; 0 when
// the line needs the exact road. line needs kPeakLineFastRoom bytes.
constexpr size_t kPeakLineFastRoom = 48;  // 17 + 1 + 17 + 1, and 8 written past the text
__attribute__((always_inline)) inline size_t formatPeakLineFast(char* line, double mz, float intensity,
                                                                int intensityPrecision, int mzPrecision) {
  uint64_t scaledMz, scaledValue;
  if (!roundMzFast(mz, mzPrecision, scaledMz) || !roundIntensityFast(intensity, intensityPrecision, scaledValue))
    return 0;
  if (intensityPrecision == 1 && mzPrecision == 4) {
    if (const size_t n = writeLineAtWritersPrecisions(line, scaledMz, scaledValue)) return n;
  }
  size_t n = writeScaledFast(line, scaledMz, mzPrecision);
  line[n++] = ' ';
  if (intensityPrecision == 0) {
    n += writeScaledFast(line + n, scaledValue, 0);
  } else if (scaledValue < kPow10[intensityPrecision]) {
    line[n++] = '0';
  } else {
    n += writeScaledFast(line + n, scaledValue, intensityPrecision);
    // From the value, not the text: reading the text back would wait on its store.
    if (scaledValue % 10 == 0) n -= intensityPrecision == 1 ? 2 : 1;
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
  if (fastRoadTakes(intensityPrecision, mzPrecision)) {
    if (const size_t fast = formatPeakLineFast(line, mz, intensity, intensityPrecision, mzPrecision)) {
      out.append(line, fast);
      return;
    }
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

namespace {

// The loop of formatPeakLines. Lines go into a chunk in runs short enough that
// the chunk cannot fill in one, so no line checks the room left. Inlined into
// each call below, so that constant precisions fold into the line code.
__attribute__((always_inline)) inline bool formatPeakLinesWith(const Peak_T* peaks, size_t count,
                                                               int intensityPrecision, int mzPrecision,
                                                               const TextSink& sink) {
  std::string exact;  // a line of the exact road
  if (!fastRoadTakes(intensityPrecision, mzPrecision)) {
    for (size_t i = 0; i < count; i++) {
      exact.clear();
      appendPeakLine(exact, peaks[i].mz, peaks[i].intensity, intensityPrecision, mzPrecision);
      if (!sink(exact.data(), exact.size())) return false;
    }
    return true;
  }
  constexpr size_t kRunLines = 256;
  char chunk[kRunLines * kPeakLineFastRoom];
  for (size_t first = 0; first < count; first += kRunLines) {
    const size_t last = std::min(count, first + kRunLines);
    size_t used = 0;
    for (size_t i = first; i < last; i++) {
      const Peak_T& p = peaks[i];
      const size_t n = formatPeakLineFast(chunk + used, p.mz, p.intensity, intensityPrecision, mzPrecision);
      if (n == 0) {
        exact.clear();
        appendPeakLine(exact, p.mz, p.intensity, intensityPrecision, mzPrecision);
        if ((used > 0 && !sink(chunk, used)) || !sink(exact.data(), exact.size())) return false;
        used = 0;
      }
      used += n;
    }
    if (used > 0 && !sink(chunk, used)) return false;
  }
  return true;
}

}  // namespace

bool formatPeakLines(const Peak_T* peaks, size_t count, int intensityPrecision, int mzPrecision,
                     const TextSink& sink) {
  // The writers' default precisions get code of their own.
  if (intensityPrecision == 1 && mzPrecision == 4) return formatPeakLinesWith(peaks, count, 1, 4, sink);
  return formatPeakLinesWith(peaks, count, intensityPrecision, mzPrecision, sink);
}

void appendPeakLines(std::string& out, const Peak_T* peaks, size_t count, int intensityPrecision,
                     int mzPrecision) {
  formatPeakLines(peaks, count, intensityPrecision, mzPrecision, [&out](const char* text, size_t size) {
    out.append(text, size);
    return true;
  });
}
