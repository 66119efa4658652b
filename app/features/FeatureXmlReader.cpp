#include "features/FeatureXmlReader.h"

#include <expat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "features/FeatureInput.h"
#include "features/FeatureXmlHandler.h"
#include "features/PlainXmlScanner.h"
#include "io/InflatedStream.h"

bool looksLikeFeatureXml(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  const size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || head[first] != '<') return false;
  return head.find("<featureMap") != std::string_view::npos;
}

namespace {

// expat reports the elements to the handler; it is asked for character data
// only inside the elements whose text is read, so that the indentation
// between elements costs no calls.
struct ExpatGlue {
  XML_Parser parser;
  FeatureXmlHandler& handler;

  void followTextWish() { XML_SetCharacterDataHandler(parser, handler.wantsText() ? text : nullptr); }
  static void XMLCALL start(void* self, const XML_Char* name, const XML_Char** attrs) {
    ExpatGlue& g = *static_cast<ExpatGlue*>(self);
    g.handler.startElement(name, attrs, static_cast<unsigned long>(XML_GetCurrentLineNumber(g.parser)));
    g.followTextWish();
  }
  static void XMLCALL end(void* self, const XML_Char* name) {
    ExpatGlue& g = *static_cast<ExpatGlue*>(self);
    g.handler.endElement(name);
    g.followTextWish();
  }
  static void XMLCALL text(void* self, const XML_Char* s, int length) {
    static_cast<ExpatGlue*>(self)->handler.text(s, static_cast<size_t>(length));
  }
};

}  // namespace

void readFeatureXmlWithExpat(FILE* file, FeatureXmlHandler& handler) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  ExpatGlue glue{parser, handler};
  XML_SetUserData(parser, &glue);
  XML_SetElementHandler(parser, ExpatGlue::start, ExpatGlue::end);
  constexpr int kBlockSize = 1 << 20;
  for (;;) {
    void* block = XML_GetBuffer(parser, kBlockSize);
    if (block == nullptr) {
      handler.problems.say("out of memory while reading; reading stops here.");
      break;
    }
    const size_t n = std::fread(block, 1, kBlockSize, file);
    const bool last = n < static_cast<size_t>(kBlockSize);
    if (last && std::ferror(file)) {
      handler.problems.say("reading failed; reading stops here.");
      break;
    }
    if (XML_ParseBuffer(parser, static_cast<int>(n), last) != XML_STATUS_OK) {
      handler.problems.say("not well-formed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser)) +
                           ": " + XML_ErrorString(XML_GetErrorCode(parser)) + "; reading stops here.");
      break;
    }
    if (last) break;
  }
  XML_ParserFree(parser);
}

std::vector<realPep> readFeatureXml(const char* fileName, double timeScale) {
  std::vector<realPep> features;
  FILE* file = openMaybeInflated(fileName, "rb");
  if (file == nullptr) {
    FeatureProblems problems(fileName);
    problems.say("cannot be opened.");
    problems.finish(0);
    return features;
  }
  // Feature finders write plain XML, which the plain scanner reads several
  // times faster than expat; anything else it leaves to expat, from the start.
  {
    FeatureXmlHandler handler(fileName, timeScale, features);
    if (scanPlainXml(file, handler)) {
      std::fclose(file);
      handler.problems.finish(features.size());
      return features;
    }
  }
  features.clear();
  std::rewind(file);
  FeatureXmlHandler handler(fileName, timeScale, features);
  readFeatureXmlWithExpat(file, handler);
  std::fclose(file);
  handler.problems.finish(features.size());
  return features;
}
