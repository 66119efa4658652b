#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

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

// Writes v with the given decimals into buf; returns the length, or 0 when the
// C library must do it (non-finite values, unusual precisions, no room).
size_t formatFixed(char* buf, size_t size, double v, int decimals) {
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

void appendPeakLine(std::string& out, double mz, float intensity, int intensityPrecision,
                    int mzPrecision) {
  appendFixed(out, mz, mzPrecision);
  out.push_back(' ');
  const double value = static_cast<double>(intensity);
  if (intensityPrecision > 0) {
    char t[kScratch];
    size_t n = formatFixed(t, sizeof(t), value, intensityPrecision);
    std::string slow;
    const char* text = t;
    if (n == 0) {
      appendFixedSlow(slow, value, intensityPrecision);
      text = slow.data();
      n = slow.size();
    }
    if (n == 0 || text[0] == '0') {
      out.append("0\n");
      return;
    }
    if (text[n - 1] == '0') {
      appendFixed(out, value, intensityPrecision - 1);
    } else {
      out.append(text, n);
    }
  } else {
    appendFixed(out, value, intensityPrecision);
  }
  out.push_back('\n');
}
