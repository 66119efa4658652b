// MGF ion blocks. Written only, never read. Each scan's blocks are formatted into
// one string and written with a single call; the peak lines are formatted once
// and repeated in every block of the scan.
#include <string>
#include <vector>

#include "NumberText.h"
#include "write/ScanWriter.h"

namespace {

// BEGIN IONS, PEPMASS, the charge line when there is one, TITLE, then
// RTINSECONDS when the scan has a retention time: search engines read it and
// do not parse the title, and some keep the lines before TITLE as part of the
// spectrum's name. With a run name, SCANS follows for engines that report scans
// by it.
void appendBlockHead(std::string& out, double pepMass, const std::string& chargeLine, Spectrum& spec, int titleCharge,
                     int position, const WriteSettings& settings) {
  out.append("BEGIN IONS\nPEPMASS=");
  appendFixed(out, pepMass, 6);
  out.push_back('\n');
  out.append(chargeLine);
  out.append("TITLE=");
  out.append(settings.mgfRunName.empty() ? "test" : settings.mgfRunName);
  out.push_back('.');
  appendInteger(out, spec.getScanNumber(false));
  out.push_back('.');
  appendInteger(out, spec.getScanNumber(true));
  out.push_back('.');
  appendInteger(out, titleCharge);
  out.push_back(' ');
  appendInteger(out, position);
  out.push_back(' ');
  appendFixed(out, static_cast<double>(spec.getRTime()), 4);
  out.push_back('\n');
  if (spec.getRTime() > 0) {
    out.append("RTINSECONDS=");
    appendFixed(out, rTimeInSeconds(spec.getRTime(), settings), 4);
    out.push_back('\n');
  }
  if (!settings.mgfRunName.empty()) {
    out.append("SCANS=");
    appendInteger(out, spec.getScanNumber(false));
    out.push_back('\n');
  }
}

// The scan's own charge states on one line, in its order ("CHARGE=2+",
// "CHARGE=2+ and 3+", "CHARGE=1+, 2+ and 3+"); empty when it has none above 0,
// so that the file-wide line holds for it.
std::string ownChargeLine(Spectrum& spec) {
  std::vector<int> charges;
  for (int i = 0; i < spec.sizeZ(); i++)
    if (spec.atZ(i).charge > 0) charges.push_back(spec.atZ(i).charge);
  if (charges.empty()) return "";
  std::string line = "CHARGE=";
  for (size_t i = 0; i < charges.size(); i++) {
    if (i > 0) line.append(i + 1 == charges.size() ? " and " : ", ");
    appendInteger(line, charges[i]);
    line.push_back('+');
  }
  line.push_back('\n');
  return line;
}

bool writeAll(FILE* file, const std::string& out) {
  return fwrite(out.data(), 1, out.size(), file) == out.size() && !ferror(file);
}

}  // namespace

bool writeMgfFileHeader(FILE* file, bool highRes) {
  std::string out = "COM=Generated in the Velomar\n";
  if (!highRes) out.append("CHARGE=2+ and 3+\n");
  return writeAll(file, out);
}

bool writeMgfScan(FILE* file, Spectrum& spec, const WriteSettings& settings, bool highRes) {
  std::string out;
  encodeMgfScan(spec, settings, highRes, out);
  return writeMgfText(file, out);
}

bool writeMgfText(FILE* file, const std::string& blocks) { return blocks.empty() || writeAll(file, blocks); }

void encodeMgfScan(Spectrum& spec, const WriteSettings& settings, bool highRes, std::string& out) {
  out.clear();
  const int zCount = spec.sizeZ();
  if (highRes && zCount == 0) return;

  // The peak lines are built once, straight into the first block, and copied
  // from there into the others.
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  out.reserve(peaks.size() * 24 + 256);
  if (highRes) {
    size_t linesStart = 0, linesSize = 0;
    for (int i = 0; i < zCount; i++) {
      ZState& z = spec.atZ(i);
      std::string chargeLine = "CHARGE=";
      appendInteger(chargeLine, z.charge);
      chargeLine.append("+\n");
      appendBlockHead(out, z.mPlusH, chargeLine, spec, z.charge, i, settings);
      if (i == 0) {
        linesStart = out.size();
        appendPeakLines(out, peaks.data(), peaks.size(), settings.intensityPrecision, settings.mzPrecision);
        linesSize = out.size() - linesStart;
        out.reserve(out.size() + static_cast<size_t>(zCount - 1) * (linesSize + 256));
      } else {
        out.append(out, linesStart, linesSize);
      }
      out.append("END IONS\n");
    }
  } else {
    // A scan without a charge state (the Neg file may hold such) gets 0 in the title.
    int titleCharge = zCount > 0 ? spec.atZ(0).charge : 0;
    appendBlockHead(out, spec.getMZ(), ownChargeLine(spec), spec, titleCharge, 0, settings);
    appendPeakLines(out, peaks.data(), peaks.size(), settings.intensityPrecision, settings.mzPrecision);
    out.append("END IONS\n");
  }
}
