/*
 * Gathers what a match run decided into flat lists and turns them into the numbers and text that
 * the outputs show. addScan stores where a scan's charges and features begin, and their end is
 * read from the next scan's start, so a scan's features must be added before the next scan.
 * countRecord walks the finished record and summaryText prints its counts. The free functions
 * compute m/z differences, the run's name and a quoted command line.
 */
#include "record/RunRecord.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>

#include "match/Matcher.h"

AssignedFeature assignedFeature(const realPep& feature) {
  AssignedFeature a;
  a.featureId = feature.spareInt;
  a.charge = feature.charge;
  // One proton mass is added per charge before the division: a neutral mass of 1000 at charge 2
  // gives about 501.007. NaN stands in for a charge that cannot divide.
  a.monoMZ = feature.charge > 0 ? (feature.monoMass + kProtonMass * feature.charge) / feature.charge : std::nan("");
  a.featureMonoMZ = a.monoMZ;
  a.firstRTime = feature.firstRTime;
  a.lastRTime = feature.lastRTime;
  a.intensity = feature.summedIntensity;
  return a;
}

PrecursorShift precursorShift(double instrumentMZ, const AssignedFeature& feature) {
  PrecursorShift s;
  const double shift = feature.monoMZ - instrumentMZ;
  // At charge 2 the isotope peaks lie about 0.50 apart, so an assigned 500.50 against an
  // instrument 501.00 gives -0.50 x 2 / 1.00335, which rounds to -1.
  const double steps = std::round(shift * feature.charge / kIsotopeStep);
  s.ppm = shift / instrumentMZ * 1e6;
  // An instrument m/z of 0 makes ppm infinite or NaN, which isfinite rejects. The bound on steps
  // keeps the cast to long long in range.
  s.known = feature.charge > 0 && std::isfinite(s.ppm) && std::fabs(steps) < 1e15;
  if (!s.known) return PrecursorShift();
  s.isotopeSteps = static_cast<long long>(steps);
  return s;
}

FeatureError featureError(double instrumentMZ, const AssignedFeature& feature) {
  FeatureError e;
  if (feature.charge <= 0 || !(instrumentMZ > 0) || !std::isfinite(feature.featureMonoMZ)) return e;
  const double step = kIsotopeStep / feature.charge;
  // A precursor well below the monoisotopic peak would round to a negative k, so k is held at 0
  // and the error is measured against that peak itself.
  const double k = std::max(0.0, std::round((instrumentMZ - feature.featureMonoMZ) / step));
  if (!(k < 1e15)) return e;
  const double peak = feature.featureMonoMZ + k * step;
  e.ppm = (instrumentMZ - peak) / peak * 1e6;
  e.known = std::isfinite(e.ppm);
  e.isotope = static_cast<long long>(k);
  return e;
}

double RunRecord::inSeconds(float rTime) const {
  // In float, as the minutes are held: 20.63 minutes is then 1237.8 s, not 1237.79995.
  return static_cast<double>(givesSeconds(dataFormat) ? rTime : rTime * 60.0f);
}

std::string runNameOf(const std::string& given, const char* dataFile) {
  if (!given.empty()) return given;
  std::string name(dataFile);
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // A dot in first place is kept, so a name like .raw stays whole. BSA1.mzML.gz loses .gz in the
  // first call and .mzML in the second; run2.a.raw becomes run2.a.
  const auto dropEnding = [&name](bool gzOnly) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return;
    const std::string ending = name.substr(dot + 1);
    if (!gzOnly || ending == "gz" || ending == "GZ" || ending == "Gz" || ending == "gZ") name.erase(dot);
  };
  dropEnding(true);
  dropEnding(false);
  return name;
}

std::string commandLineOf(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; i++) {
    const std::string arg = argv[i];
    // An empty argument does not count as plain, so it is written as '' and does not vanish from
    // the line.
    bool plain = !arg.empty();
    for (char c : arg)
      plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_./=,:+%", c) != nullptr);
    if (i > 0) line += ' ';
    if (plain) {
      line += arg;
      continue;
    }
    line += '\'';
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    for (char c : arg) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

void RunRecord::addScan(Spectrum& scan, bool pos) {
  RecordedScan s;
  s.scanNumber = scan.getScanNumber(false);
  s.rTime = scan.getRTime();
  s.precursorMZ = scan.getMZ();
  s.pos = pos;
  s.firstCharge = charges.size();
  s.firstFeature = features.size();
  s.nativeIdStart = nativeIds.size();
  s.nativeIdLength = scan.getNativeId().size();
  nativeIds += scan.getNativeId();
  scans.push_back(s);
  for (int k = 0; k < scan.sizeZ(); k++) charges.push_back(scan.atZ(k).charge);
}

void RunRecord::addFeature(const AssignedFeature& feature) {
  features.push_back(feature);
}

size_t RunRecord::chargeCount(size_t i) const {
  const size_t end = i + 1 < scans.size() ? scans[i + 1].firstCharge : charges.size();
  return end - scans[i].firstCharge;
}

size_t RunRecord::featureCount(size_t i) const {
  const size_t end = i + 1 < scans.size() ? scans[i + 1].firstFeature : features.size();
  return end - scans[i].firstFeature;
}

RecordedCounts countRecord(const RunRecord& record) {
  RecordedCounts c;
  int neg = 0, pos = 0;
  for (size_t i = 0; i < record.size(); i++) {
    const size_t features = record.featureCount(i);
    if (!record.scan(i).pos) {
      c.noMatch++;
      c.chargeCounts[0]++;
      neg++;
    } else {
      pos++;
      if (features == 1) {
        c.singleMatch++;
      } else {
        c.multiMatch++;
        c.multiMatchStates += static_cast<int>(features);
      }
    }
    // As the printed summary: charges outside the slots are not counted.
    for (size_t k = 0; k < features; k++) {
      const int z = record.feature(i, k).charge;
      if (z >= 0 && z < RecordedCounts::kChargeSlots) c.chargeCounts[z]++;
    }
    // 2500 scans give blocks at 1000 and 2000 and a last one for the remaining 500. Exactly 2000
    // scans end with a block of zero counts, and an empty record has such a block alone.
    if ((i + 1) % RecordedCounts::kBlockSize == 0) {
      c.blocks.push_back({i + 1, neg, pos});
      neg = pos = 0;
    }
  }
  c.blocks.push_back({record.size(), neg, pos});
  return c;
}

std::string summaryText(const RecordedCounts& c) {
  std::string s;
  char line[128];
  std::snprintf(line, sizeof line, "%d scans had no visible parental distribution.\n", c.noMatch);
  s += line;
  std::snprintf(line, sizeof line, "%d scans had a single parental distribution.\n", c.singleMatch);
  s += line;
  std::snprintf(line, sizeof line, "%d scans had multiple possible parental distributions.\n", c.multiMatch);
  s += line;
  s += "\nScan:\tNeg\tPos\n";
  for (const RecordedCounts::Block& b : c.blocks) {
    std::snprintf(line, sizeof line, "%zu\t%d\t%d\n", b.scansSoFar, b.neg, b.pos);
    s += line;
  }
  std::snprintf(line, sizeof line, "\nUnknown charge: %d\n", c.chargeCounts[0]);
  s += line;
  for (int z = 1; z < RecordedCounts::kChargeSlots; z++) {
    std::snprintf(line, sizeof line, "+%d: %d\n", z, c.chargeCounts[z]);
    s += line;
  }
  std::snprintf(line, sizeof line, "%d singles and %d doubles total.\n", c.singleMatch, c.multiMatchStates);
  s += line;
  return s;
}
