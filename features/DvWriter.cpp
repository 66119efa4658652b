/*
 * Formats one scan's distributions as text at the end of a string the caller owns; no file is
 * opened or written here. The token from dvFileToken is meant to be passed to appendDvScan, which
 * copies it unchanged, so a tab or line break in it would break the S line apart.
 */
#include "DvWriter.h"

#include <cctype>
#include <cmath>

namespace {

constexpr size_t kMaxToken = 255;

// "%.*f" never writes an exponent; values too large or not finite (which no scan
// should give) are written as 0 so that the line still reads as numbers.
void appendNumber(std::string& text, double value, int decimals) {
  if (!std::isfinite(value) || std::fabs(value) > 1e30) value = 0;
  // 1e30 has 31 digits; with a sign, the point and the at most 5 decimals used here, that makes 38
  // characters, so n is never more than buf holds.
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  text.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string dvFileToken(const std::string& dataFileName) {
  const size_t slash = dataFileName.find_last_of('/');
  std::string token = slash == std::string::npos ? dataFileName : dataFileName.substr(slash + 1);
  for (char& ch : token)
    if (std::isspace(static_cast<unsigned char>(ch))) ch = '_';
  if (token.size() > kMaxToken) token.resize(kMaxToken);
  return token.empty() ? "_" : token;
}

void appendDvScan(std::string& text, int scanNumber, double retentionTime,
                  const std::string& fileToken, const std::vector<FoundDistribution>& found) {
  auto field = [&text](double value, int decimals) {
    text += '\t';
    appendNumber(text, value, decimals);
  };
  text += "S\t";
  text += std::to_string(scanNumber);
  field(retentionTime, 4);
  text += '\t';
  text += fileToken;
  text += '\n';
  for (const FoundDistribution& d : found) {
    text += 'P';
    field(d.monoMass, 5);
    text += '\t';
    text += std::to_string(d.charge);
    field(d.intensity, 1);
    field(d.basePeakMz, 5);
    field(d.lowMz, 4);
    // Both ends of the m/z range share one field, as in 500.2500-502.2600, so the second goes in
    // without a tab.
    text += '-';
    appendNumber(text, d.highMz, 4);
    field(d.bestPeakIntensity, 1);
    text += "\t_";
    field(d.correlation, 4);
    text += '\n';
  }
}
