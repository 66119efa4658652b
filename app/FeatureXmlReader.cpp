/*
 * Turns a featureXML document into persistent features, streaming it through expat so that the
 * file is not held in memory as a whole. The static callbacks forward each event to one
 * FeatureXmlParser, whose depth counters decide which elements belong to the open feature. Hull
 * points are read as they come, while the other values stay text until the feature's closing tag.
 * There finishFeature checks them and either appends one realPep to the caller's vector or reports
 * the feature as skipped.
 */
#include "FeatureXmlReader.h"

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "FeatureInput.h"
#include "Matcher.h"

// Skips a UTF-8 byte order mark and white space, then wants a tag. A prolog may precede the root,
// hence the search through all of head; a head that ends before the root's name gives false.
bool looksLikeFeatureXml(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  const size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || head[first] != '<') return false;
  return head.find("<featureMap") != std::string_view::npos;
}

namespace {

// The retention-time and m/z extent of one convex hull.
struct HullExtent {
  // The zeros mean nothing while empty is true. The first point sets both ends, so a hull starting
  // at 300 does not stretch back to 0.
  double firstRTime = 0, lastRTime = 0, lowMz = 0, highMz = 0;
  bool empty = true;
  void add(double rt, double mz) {
    if (empty) {
      firstRTime = lastRTime = rt;
      lowMz = highMz = mz;
      empty = false;
      return;
    }
    firstRTime = std::min(firstRTime, rt);
    lastRTime = std::max(lastRTime, rt);
    lowMz = std::min(lowMz, mz);
    highMz = std::max(highMz, mz);
  }
};

// The texts of one top-level feature, checked when the feature closes so that
// a message can name what is wrong.
struct FeatureText {
  std::string id;
  unsigned long line = 0;
  std::string rt, mz, intensity, charge, traceIntensities;
  bool hasRt = false, hasMz = false, hasIntensity = false, hasCharge = false, hasTraceIntensities = false;
  std::vector<HullExtent> hulls;
  // The first hull point that could not be read: which value, and why.
  std::string badPointField, badPointWhy;

  void reset() {
    id.clear();
    rt.clear(), mz.clear(), intensity.clear(), charge.clear(), traceIntensities.clear();
    hasRt = hasMz = hasIntensity = hasCharge = hasTraceIntensities = false;
    hulls.clear();
    badPointField.clear();
    badPointWhy.clear();
  }
};

// Where character data goes while an element of interest is open.
enum class TextTarget { None, Rt, Mz, Intensity, Charge, PointRt, PointMz };

// Expat passes names and values alternately, ended by a null. The returned pointer lives only as
// long as the callback, so text needed later must be copied.
const char* attribute(const XML_Char** attrs, const char* name) {
  for (int i = 0; attrs[i] != nullptr; i += 2)
    if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
  return nullptr;
}

class FeatureXmlParser {
 public:
  FeatureXmlParser(const char* fileName, double timeScale, std::vector<realPep>& features)
      : problems(fileName), timeScale(timeScale), features(features) {}

  FeatureProblems problems;

  static void XMLCALL start(void* self, const XML_Char* name, const XML_Char** attrs) {
    static_cast<FeatureXmlParser*>(self)->startElement(name, attrs);
  }
  static void XMLCALL end(void* self, const XML_Char* name) { static_cast<FeatureXmlParser*>(self)->endElement(name); }
  static void XMLCALL text(void* self, const XML_Char* s, int length) {
    static_cast<FeatureXmlParser*>(self)->textBuffer.append(s, static_cast<size_t>(length));
  }

  // Must be set before parsing starts: the callbacks switch the text handler and ask for line
  // numbers through it.
  XML_Parser parser = nullptr;

 private:
  void startElement(const char* name, const XML_Char** attrs) {
    ++depth;
    // A child element ends the collecting of its parent's text, and the parent's closing tag then
    // stores nothing, so a value interrupted by a child is not taken.
    if (target != TextTarget::None) XML_SetCharacterDataHandler(parser, nullptr);
    target = TextTarget::None;
    if (featureDepth < 0) {
      if (std::strcmp(name, "featureList") == 0 && listDepth < 0) listDepth = depth;
      // Only a direct child of the list opens a feature. While one is open this branch is not
      // reached, so a feature nested inside it starts no record of its own.
      if (std::strcmp(name, "feature") == 0 && listDepth >= 0 && depth == listDepth + 1) {
        featureDepth = depth;
        feature.reset();
        const char* id = attribute(attrs, "id");
        feature.id = id != nullptr ? id : "";
        feature.line = static_cast<unsigned long>(XML_GetCurrentLineNumber(parser));
      }
      return;
    }
    // Levels count from the feature's own tag: its position is at 1, a pt or hullpoint inside
    // convexhull at 2, an hposition at 3. The exact match keeps a nested feature's values from
    // overwriting this one's.
    const int level = depth - featureDepth;
    if (level == 1) {
      if (std::strcmp(name, "position") == 0) {
        const char* dim = attribute(attrs, "dim");
        if (dim != nullptr && std::strcmp(dim, "0") == 0) target = TextTarget::Rt;
        if (dim != nullptr && std::strcmp(dim, "1") == 0) target = TextTarget::Mz;
      } else if (std::strcmp(name, "intensity") == 0) {
        target = TextTarget::Intensity;
      } else if (std::strcmp(name, "charge") == 0) {
        target = TextTarget::Charge;
      } else if (std::strcmp(name, "convexhull") == 0) {
        // Added even if no point follows, so that hull numbers stay in step with the
        // masstrace_intensity list.
        feature.hulls.emplace_back();
        hullIsOpen = true;
      } else if (std::strcmp(name, "UserParam") == 0) {
        const char* param = attribute(attrs, "name");
        const char* value = attribute(attrs, "value");
        if (param != nullptr && value != nullptr && std::strcmp(param, "masstrace_intensity") == 0) {
          feature.traceIntensities = value;
          feature.hasTraceIntensities = true;
        }
      }
    } else if (level == 2 && inHull() && std::strcmp(name, "pt") == 0) {
      addPoint(attribute(attrs, "x"), attribute(attrs, "y"), "pt x", "pt y");
    } else if (level == 2 && inHull() && std::strcmp(name, "hullpoint") == 0) {
      // Forgets the previous point's halves; otherwise a hullpoint lacking one hposition would
      // borrow it from the point before.
      pointRt.clear(), pointMz.clear();
      hasPointRt = hasPointMz = false;
    } else if (level == 3 && inHull() && std::strcmp(name, "hposition") == 0) {
      const char* dim = attribute(attrs, "dim");
      if (dim != nullptr && std::strcmp(dim, "0") == 0) target = TextTarget::PointRt;
      if (dim != nullptr && std::strcmp(dim, "1") == 0) target = TextTarget::PointMz;
    }
    if (target != TextTarget::None) {
      textBuffer.clear();
      // Text is wanted only inside these few elements; elsewhere (the
      // indentation between elements, above all) the parser need not report it.
      XML_SetCharacterDataHandler(parser, text);
    }
  }

  void endElement(const char* name) {
    if (featureDepth >= 0) {
      const int level = depth - featureDepth;
      // target is still set only if the element closing now is the one whose text was collected,
      // so the buffer can be stored without looking at the name.
      switch (target) {
        case TextTarget::Rt: feature.rt = textBuffer, feature.hasRt = true; break;
        case TextTarget::Mz: feature.mz = textBuffer, feature.hasMz = true; break;
        case TextTarget::Intensity: feature.intensity = textBuffer, feature.hasIntensity = true; break;
        case TextTarget::Charge: feature.charge = textBuffer, feature.hasCharge = true; break;
        case TextTarget::PointRt: pointRt = textBuffer, hasPointRt = true; break;
        case TextTarget::PointMz: pointMz = textBuffer, hasPointMz = true; break;
        case TextTarget::None: break;
      }
      if (level == 2 && inHull() && std::strcmp(name, "hullpoint") == 0)
        addPoint(hasPointRt ? pointRt.c_str() : nullptr, hasPointMz ? pointMz.c_str() : nullptr,
                 "hullpoint hposition dim=\"0\"", "hullpoint hposition dim=\"1\"");
      if (level == 1 && std::strcmp(name, "convexhull") == 0) hullIsOpen = false;
      // The feature is judged only here because its parts may come in any order; featureDepth goes
      // back to -1 so that the next one can open.
      if (level == 0) {
        finishFeature();
        featureDepth = -1;
      }
    } else if (depth == listDepth) {
      listDepth = -2;  // one featureList only; later ones are not the map's features
    }
    if (target != TextTarget::None) XML_SetCharacterDataHandler(parser, nullptr);
    target = TextTarget::None;
    // Comes last, since level and the listDepth test above use the depth of the element being
    // closed.
    --depth;
  }

  // Hull points count only inside a convexhull element of the feature itself.
  bool inHull() const { return hullIsOpen; }

  void addPoint(const char* x, const char* y, const char* xField, const char* yField) {
    double rt = 0, mz = 0;
    std::string why;
    // Only the first unreadable point is kept for the message. finishFeature then drops the whole
    // feature, so later points need no reading.
    if (!feature.badPointField.empty()) return;
    if (x == nullptr || !readRealField(x, rt, why)) {
      feature.badPointField = xField;
      feature.badPointWhy = x == nullptr ? "missing" : why;
      return;
    }
    if (y == nullptr || !readRealField(y, mz, why)) {
      feature.badPointField = yField;
      feature.badPointWhy = y == nullptr ? "missing" : why;
      return;
    }
    feature.hulls.back().add(rt, mz);
  }

  // Reads one required value; false after reporting it.
  bool value(bool present, const std::string& text, const char* field, double& out) {
    std::string why = "missing";
    if (present && readRealField(text, out, why)) return true;
    problems.skip(where(), field, why, "feature");
    return false;
  }

  std::string where() const {
    const std::string line = "line " + std::to_string(feature.line);
    return feature.id.empty() ? "feature at " + line : "feature " + feature.id + " (" + line + ")";
  }

  // The m/z of the most intense mass trace, when the finder gave one intensity per hull.
  bool mostIntenseTrace(double& mz) const {
    // Pairs intensities with hulls by position: for [10,30,20] and three hulls the second wins,
    // and its m/z extent of 500.2 to 500.4 gives 500.3. mz is written only on success, so a
    // caller's preset value survives a failure.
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
      if (count == 0 || v > bestValue) best = count, bestValue = v;
      ++count;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    // Unequal counts would pair intensities with the wrong hulls, and a hull without points has no
    // m/z to give.
    if (count == 0 || count != feature.hulls.size() || feature.hulls[best].empty) return false;
    mz = (feature.hulls[best].lowMz + feature.hulls[best].highMz) / 2;
    return true;
  }

  void finishFeature() {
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
    // Undoes the m/z formula that wideWindow applies to monoMass. With a proton mass of about
    // 1.00728, m/z 500.75 at charge 2 gives (500.75 - 1.00728) * 2, about 999.485.
    found.monoMass = (mz - kProtonMass) * found.charge;
    found.basePeak = mz;
    if (feature.hasTraceIntensities) mostIntenseTrace(found.basePeak);
    // Without hull points the elution shrinks to the feature's own time. With them that time is
    // left out: a position at 100 and hulls covering 90 to 95 and 92 to 99 give 90 to 99, which is
    // why anyPoint makes the first hull replace the preset values.
    found.firstRTime = found.lastRTime = found.bestRTime;
    bool anyPoint = false;
    for (const HullExtent& h : feature.hulls) {
      if (h.empty) continue;
      found.firstRTime = anyPoint ? std::min(found.firstRTime, h.firstRTime) : h.firstRTime;
      found.lastRTime = anyPoint ? std::max(found.lastRTime, h.lastRTime) : h.lastRTime;
      anyPoint = true;
    }
    features.push_back(toPersistentFeature(found, timeScale));
  }

  double timeScale;
  std::vector<realPep>& features;
  int depth = 0;
  int listDepth = -1;
  int featureDepth = -1;
  TextTarget target = TextTarget::None;
  std::string textBuffer;
  FeatureText feature;
  std::string pointRt, pointMz;
  bool hasPointRt = false, hasPointMz = false;
  bool hullIsOpen = false;
};

}  // namespace

std::vector<realPep> readFeatureXml(const char* fileName, double timeScale) {
  std::vector<realPep> features;
  FeatureXmlParser reader(fileName, timeScale, features);
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) {
    reader.problems.say("cannot be opened.");
    reader.problems.finish(0);
    return features;
  }
  XML_Parser parser = XML_ParserCreate(nullptr);
  reader.parser = parser;
  XML_SetUserData(parser, &reader);
  XML_SetElementHandler(parser, FeatureXmlParser::start, FeatureXmlParser::end);
  constexpr int kBlockSize = 1 << 20;
  for (;;) {
    void* block = XML_GetBuffer(parser, kBlockSize);
    if (block == nullptr) {
      reader.problems.say("out of memory while reading; reading stops here.");
      break;
    }
    const size_t n = std::fread(block, 1, kBlockSize, file);
    // A short read marks the end. A file of exactly 2 MiB needs a third read of 0 bytes, whose
    // parse call with last true lets expat report elements left open.
    const bool last = n < static_cast<size_t>(kBlockSize);
    // Tested before parsing, or the cut-off text would be reported as malformed XML instead of a
    // read error.
    if (last && std::ferror(file)) {
      reader.problems.say("reading failed; reading stops here.");
      break;
    }
    if (XML_ParseBuffer(parser, static_cast<int>(n), last) != XML_STATUS_OK) {
      reader.problems.say("not well-formed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                          XML_ErrorString(XML_GetErrorCode(parser)) + "; reading stops here.");
      break;
    }
    if (last) break;
  }
  XML_ParserFree(parser);
  std::fclose(file);
  // Also reached after an error in the loop: features closed before it are kept and counted, while
  // one still open was never appended.
  reader.problems.finish(features.size());
  return features;
}
