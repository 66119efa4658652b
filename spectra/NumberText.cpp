#include "NumberText.h"

#include <cstdio>

void appendFixed(std::string& out, double v, int decimals) {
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

void appendPeakLine(std::string& out, double mz, float intensity, int intensityPrecision,
                    int mzPrecision) {
  appendFixed(out, mz, mzPrecision);
  out.push_back(' ');
  if (intensityPrecision > 0) {
    std::string t;
    appendFixed(t, static_cast<double>(intensity), intensityPrecision);
    if (t[0] == '0') {
      out.append("0\n");
      return;
    }
    int decimals = t.back() == '0' ? intensityPrecision - 1 : intensityPrecision;
    appendFixed(out, static_cast<double>(intensity), decimals);
  } else {
    appendFixed(out, static_cast<double>(intensity), intensityPrecision);
  }
  out.push_back('\n');
}
