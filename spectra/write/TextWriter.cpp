// The ms1/ms2 text lines of a scan.
#include <algorithm>
#include <cstring>
#include <string>

#include "NumberText.h"
#include "write/ScanWriter.h"

namespace {
bool writeAll(FILE* file, const std::string& text) {
  return text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
}
}  // namespace

bool writeTextFileHeader(FILE* file, const MSHeader& h) {
  std::string text;
  for (const auto& line : h.lines) {
    if (line[0] == '\0') continue;
    text.append("H\t");
    text.append(line, strnlen(line, sizeof(line)));
  }
  return writeAll(file, text);
}

bool writeTextScanHeader(FILE* file, Spectrum& spec, const WriteSettings& settings) {
  std::string out;
  out.reserve(256);
  appendTextScanHeader(out, spec, settings);
  return writeAll(file, out);
}

void appendTextScanHeader(std::string& out, Spectrum& spec, const WriteSettings& settings) {
  MSSpectrumType type = spec.getFileType();
  out.append("S\t");
  appendInteger(out, spec.getScanNumber(false));
  out.push_back('\t');
  appendInteger(out, spec.getScanNumber(true));
  if (type == MS2 || type == MS3 || type == OtherPrecursorScan) {
    out.push_back('\t');
    appendFixed(out, spec.getMZ(), 4);
  }
  out.push_back('\n');

  auto item = [&out](const char* keyword, double v, int decimals) {
    out.append("I\t");
    out.append(keyword);
    out.push_back('\t');
    appendFixed(out, v, decimals);
    out.push_back('\n');
  };
  if (spec.getRTime() > 0) item("RTime", rTimeInMinutes(spec.getRTime(), settings), 4);
  if (spec.getBPI() > 0) item("BPI", spec.getBPI(), 2);
  if (spec.getBPM() > 0) item("BPM", spec.getBPM(), 4);
  if (spec.getConversionA() != 0) item("ConvA", spec.getConversionA(), 4);
  if (spec.getConversionB() != 0) item("ConvB", spec.getConversionB(), 4);
  if (spec.getTIC() > 0) item("TIC", spec.getTIC(), 2);
  if (spec.getIonInjectionTime() > 0) item("IIT", spec.getIonInjectionTime(), 4);

  for (int i = 0; i < spec.sizeEZ(); i++) {
    const EZState& ez = spec.atEZ(i);
    out.append("I\tEZ\t");
    appendInteger(out, ez.charge);
    out.push_back('\t');
    appendFixed(out, ez.mPlusH, 4);
    out.push_back('\t');
    appendFixed(out, rTimeInMinutes(ez.precursorRTime, settings), 4);
    out.push_back('\t');
    appendFixed(out, ez.precursorArea, 1);
    out.push_back('\n');
  }
  for (int i = 0; i < spec.sizeZ(); i++) {
    const ZState& z = spec.atZ(i);
    out.append("Z\t");
    appendInteger(out, z.charge);
    out.push_back('\t');
    appendFixed(out, z.mPlusH, 4);
    out.push_back('\n');
  }
}

bool writePeakLines(FILE* file, Spectrum& spec, const WriteSettings& settings) {
  // Written in blocks of a few thousand lines, so that a scan of millions of
  // peaks never needs its whole text in memory.
  constexpr size_t kBlockPeaks = 4096;
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  std::string out;
  out.reserve(std::min(peaks.size(), kBlockPeaks) * 24 + 64);
  for (size_t first = 0; first < peaks.size(); first += kBlockPeaks) {
    out.clear();
    appendPeakLines(out, peaks.data() + first, std::min(kBlockPeaks, peaks.size() - first),
                    settings.intensityPrecision, settings.mzPrecision);
    if (!writeAll(file, out)) return false;
  }
  return true;
}
