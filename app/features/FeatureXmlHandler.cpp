/*
 * Builds features from a stream of element events, holding only one feature's texts at a time. A
 * reader calls startElement, then featureLine if that gave true, then text while wantsText()
 * holds, and endElement for each element, self-closing ones included. What an element means
 * depends on its level below the open feature, so features nested inside another are not mistaken
 * for it. The texts gather in feature, and finishFeature checks them when the feature closes,
 * adding a record to the caller's vector or reporting one problem.
 */
#include "features/FeatureXmlHandler.h"

#include <cstring>
#include <string_view>

#include "match/Matcher.h"

bool FeatureXmlHandler::startElement(std::string_view name, const TagAttributes& attrs) {
  // Raised first here and lowered last in endElement, so both see the same depth for the same
  // element.
  ++depth;
  target = TextTarget::None;
  if (featureDepth < 0) {
    if (name == "featureList" && listDepth < 0) listDepth = depth;
    if (name == "feature" && listDepth >= 0 && depth == listDepth + 1) {
      featureDepth = depth;
      feature.reset();
      std::string_view id;
      if (attrs.find("id", id)) feature.id = id;
      return true;
    }
    return false;
  }
  // 1 is a direct child of the feature. A nested feature's own position or intensity lies deeper
  // and is passed over.
  const int level = depth - featureDepth;
  if (level == 1) {
    if (name == "position") {
      std::string_view dim;
      if (attrs.find("dim", dim) && dim == "0") target = TextTarget::Rt;
      // When the tag has no dim, the view is still empty and matches neither axis.
      if (dim == "1") target = TextTarget::Mz;
    } else if (name == "intensity") {
      target = TextTarget::Intensity;
    } else if (name == "charge") {
      target = TextTarget::Charge;
    } else if (name == "convexhull") {
      feature.hulls.emplace_back();
      hullIsOpen = true;
    } else if (name == "UserParam") {
      std::string_view param, value;
      if (attrs.find("name", param) && param == "masstrace_intensity" && attrs.find("value", value)) {
        feature.traceIntensities = value;
        feature.hasTraceIntensities = true;
      }
    }
  } else if (level == 2 && hullIsOpen && name == "pt") {
    std::string_view x, y;
    const bool hasX = attrs.find("x", x), hasY = attrs.find("y", y);
    addPoint(hasX ? &x : nullptr, hasY ? &y : nullptr, "pt x", "pt y");
  } else if (level == 2 && hullIsOpen && name == "hullpoint") {
    // Cleared for each point, so that a coordinate left out is reported as missing and not taken
    // from the point before.
    pointRt.clear(), pointMz.clear();
    hasPointRt = hasPointMz = false;
  } else if (level == 3 && hullIsOpen && name == "hposition") {
    std::string_view dim;
    if (attrs.find("dim", dim) && dim == "0") target = TextTarget::PointRt;
    if (dim == "1") target = TextTarget::PointMz;
  }
  // The parser may deliver one text in several pieces, which text() appends, so the buffer is
  // emptied only when a new value begins.
  if (target != TextTarget::None) textBuffer.clear();
  return false;
}

// The target tells which value the closing element held; if an element is repeated in a feature,
// the last text counts.
void FeatureXmlHandler::endElement(std::string_view name) {
  if (featureDepth >= 0) {
    const int level = depth - featureDepth;
    switch (target) {
      case TextTarget::Rt: feature.rt = textBuffer, feature.hasRt = true; break;
      case TextTarget::Mz: feature.mz = textBuffer, feature.hasMz = true; break;
      case TextTarget::Intensity: feature.intensity = textBuffer, feature.hasIntensity = true; break;
      case TextTarget::Charge: feature.charge = textBuffer, feature.hasCharge = true; break;
      case TextTarget::PointRt: pointRt = textBuffer, hasPointRt = true; break;
      case TextTarget::PointMz: pointMz = textBuffer, hasPointMz = true; break;
      case TextTarget::None: break;
    }
    if (level == 2 && hullIsOpen && name == "hullpoint") {
      const std::string_view rt = pointRt, mz = pointMz;
      addPoint(hasPointRt ? &rt : nullptr, hasPointMz ? &mz : nullptr, "hullpoint hposition dim=\"0\"",
               "hullpoint hposition dim=\"1\"");
    }
    if (level == 1 && name == "convexhull") hullIsOpen = false;
    if (level == 0) {
      finishFeature();
      featureDepth = -1;
    }
  } else if (depth == listDepth) {
    listDepth = -2;  // one featureList only; later ones are not the map's features
  }
  target = TextTarget::None;
  --depth;
}

// A null pointer means that the coordinate is absent. Only the first bad point is remembered, and
// later points are then not read, because finishFeature refuses the whole feature anyway.
void FeatureXmlHandler::addPoint(const std::string_view* x, const std::string_view* y, const char* xField,
                                 const char* yField) {
  double rt = 0, mz = 0;
  std::string why;
  if (!feature.badPointField.empty()) return;
  if (x == nullptr || !readRealField(*x, rt, why)) {
    feature.badPointField = xField;
    feature.badPointWhy = x == nullptr ? "missing" : why;
    return;
  }
  if (y == nullptr || !readRealField(*y, mz, why)) {
    feature.badPointField = yField;
    feature.badPointWhy = y == nullptr ? "missing" : why;
    return;
  }
  feature.hulls.back().add(rt, mz);
}

bool FeatureXmlHandler::value(bool present, const std::string& text, const char* field, double& out) {
  // Stands as the reason when the value is absent; otherwise readRealField supplies its own.
  std::string why = "missing";
  if (present && readRealField(text, out, why)) return true;
  problems.skip(where(), field, why, "feature");
  return false;
}

std::string FeatureXmlHandler::where() const {
  const std::string line = "line " + std::to_string(feature.line);
  return feature.id.empty() ? "feature at " + line : "feature " + feature.id + " (" + line + ")";
}

// With the list [10,30,20] and three hulls, the second hull is chosen, and an extent of 500.2 to
// 500.4 gives 500.3. Equal intensities keep the earlier trace. On false, mz is untouched.
bool FeatureXmlHandler::mostIntenseTrace(double& mz) const {
  std::string_view list = feature.traceIntensities;
  size_t best = 0, count = 0;
  double bestValue = 0;
  while (!list.empty() && (list.front() == '[' || list.front() == ' ')) list.remove_prefix(1);
  while (!list.empty() && (list.back() == ']' || list.back() == ' ')) list.remove_suffix(1);
  std::string why;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    double v = 0;
    if (!readRealField(list.substr(0, comma), v, why)) return false;
    // The count test makes the first value the best so far even when it is not above 0.
    if (count == 0 || v > bestValue) best = count, bestValue = v;
    ++count;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  // Intensities and hulls are paired by position alone, so unequal counts make the pairing
  // meaningless, and a hull without points has no m/z to give.
  if (count == 0 || count != feature.hulls.size() || feature.hulls[best].empty) return false;
  mz = (feature.hulls[best].lowMz + feature.hulls[best].highMz) / 2;
  return true;
}

// Each failed check returns at once, so a feature is reported for its first problem only.
void FeatureXmlHandler::finishFeature() {
  FoundFeature found;
  double mz = 0;
  std::string why;
  if (!value(feature.hasRt, feature.rt, "position dim=\"0\"", found.bestRTime)) return;
  if (!value(feature.hasMz, feature.mz, "position dim=\"1\"", mz)) return;
  if (!value(feature.hasIntensity, feature.intensity, "intensity", found.bestIntensity)) return;
  if (!feature.hasCharge) why = "missing";
  if (!feature.hasCharge || !readWholeField(feature.charge, 1, found.charge, why)) {
    problems.skip(where(), "charge", why, "feature");
    return;
  }
  if (!feature.badPointField.empty()) {
    problems.skip(where(), "convexhull " + feature.badPointField, feature.badPointWhy, "feature");
    return;
  }
  found.summedIntensity = found.bestIntensity;
  found.monoMass = (mz - kProtonMass) * found.charge;
  found.basePeak = mz;
  // The result can be ignored: on failure basePeak stays at the monoisotopic m/z set just above.
  if (feature.hasTraceIntensities) mostIntenseTrace(found.basePeak);
  // Kept only when no hull has a point.
  found.firstRTime = found.lastRTime = found.bestRTime;
  bool anyPoint = false;
  for (const HullExtent& h : feature.hulls) {
    if (h.empty) continue;
    // The first hull with points replaces the fallback, and the others widen it: hulls of 90 to 95
    // and 92 to 98 give 90 to 98.
    found.firstRTime = anyPoint ? std::min(found.firstRTime, h.firstRTime) : h.firstRTime;
    found.lastRTime = anyPoint ? std::max(found.lastRTime, h.lastRTime) : h.lastRTime;
    anyPoint = true;
  }
  std::string field;
  // Checked before the conversion, with timeScale because the times in found are still unscaled.
  if (!featureFitsStore(found, timeScale, field, why)) {
    problems.skip(where(), field, why, "feature");
    return;
  }
  features.push_back(toPersistentFeature(found, timeScale));
}
