// What the featureXML reader makes of the elements of a document, whichever
// parser reports them: the top-level features of the first featureList,
// checked and turned into persistent features.
#ifndef PELORIN_FEATUREXMLHANDLER_H
#define PELORIN_FEATUREXMLHANDLER_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "features/FeatureInput.h"
#include "features/PersistPep.h"

// A start tag's attributes as a reader has them: views of the names and
// values by turns (the plain reading), or expat's terminated strings (name,
// value, ..., a null pointer), measured only where a value is asked for.
class TagAttributes {
 public:
  TagAttributes(const std::string_view* views, size_t count) : views(views), count(count) {}
  explicit TagAttributes(const char** terminated) : terminated(terminated) {}

  // The value of the attribute so named; false when the tag has none.
  bool find(std::string_view name, std::string_view& value) const {
    if (terminated == nullptr) {
      for (size_t i = 0; i + 1 < count; i += 2)
        if (views[i] == name) return value = views[i + 1], true;
      return false;
    }
    for (size_t i = 0; terminated[i] != nullptr; i += 2) {
      const char* a = terminated[i];
      if (std::strncmp(a, name.data(), name.size()) == 0 && a[name.size()] == '\0')
        return value = terminated[i + 1], true;
    }
    return false;
  }

 private:
  const std::string_view* views = nullptr;
  size_t count = 0;
  const char** terminated = nullptr;
};

class FeatureXmlHandler {
 public:
  FeatureXmlHandler(const char* fileName, double timeScale, std::vector<realPep>& features)
      : problems(fileName), timeScale(timeScale), features(features) {}

  // True when the element begins a feature, whose line (of its start tag)
  // the caller then gives to featureLine(): counting lines costs a reader
  // more than anything else it does per tag.
  bool startElement(std::string_view name, const TagAttributes& attrs);
  void featureLine(unsigned long line) { feature.line = line; }
  void endElement(std::string_view name);
  // Character data; wanted only while wantsText() holds.
  void text(const char* s, size_t length) { textBuffer.append(s, length); }
  bool wantsText() const { return target != TextTarget::None; }

  FeatureProblems problems;

 private:
  // The retention-time and m/z extent of one convex hull.
  struct HullExtent {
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

  void addPoint(const std::string_view* x, const std::string_view* y, const char* xField, const char* yField);
  // Reads one required value; false after reporting it.
  bool value(bool present, const std::string& text, const char* field, double& out);
  std::string where() const;
  // The m/z of the most intense mass trace, when the finder gave one intensity per hull.
  bool mostIntenseTrace(double& mz) const;
  void finishFeature();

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

// Reads the file, from its current position, with expat: any XML, and a
// message where it is not well-formed. (readFeatureXml tries
// readFeatureXmlPlain first.)
void readFeatureXmlWithExpat(FILE* file, FeatureXmlHandler& handler);

// Reports the elements of the file, from its current position, to the
// handler, as expat would, reading them with the plain tokenizer: the XML that
// feature finders write (ASCII, LF line ends, elements, attributes and text,
// an XML declaration), several times faster than expat. False at the first
// thing it does not take on, or that is not well-formed: then what the
// handler received is to be discarded, and the file read again with expat,
// which also says what is wrong with it.
bool readFeatureXmlPlain(FILE* file, FeatureXmlHandler& handler);

#endif
