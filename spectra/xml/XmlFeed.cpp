#include "xml/XmlFeed.h"

#include <algorithm>
#include <cstring>

namespace {

// What expat says when the data end inside the document.
bool cutOffCode(XML_Error code) {
  return code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR ||
         code == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

// The run goes on: not one of XmlFed's values.
constexpr int kGoOn = -1;

int outcome(XML_Parser parser, XML_Status status, const bool& stopped, bool last) {
  if (status == XML_STATUS_SUSPENDED) return static_cast<int>(XmlFed::suspended);
  if (status == XML_STATUS_OK) {
    if (stopped) return static_cast<int>(XmlFed::stopped);
    return last ? static_cast<int>(XmlFed::ended) : kGoOn;
  }
  XML_Error code = XML_GetErrorCode(parser);
  if (stopped && code == XML_ERROR_ABORTED) return static_cast<int>(XmlFed::stopped);
  return static_cast<int>(last && cutOffCode(code) ? XmlFed::cutOff : XmlFed::notWellFormed);
}

}  // namespace

int64_t xmlFilePosition(int64_t start, const std::vector<XmlSkip>* skips, int64_t parserIndex) {
  int64_t position = start + parserIndex;
  if (skips != nullptr) {
    for (const XmlSkip& skip : *skips) {
      if (skip.start > position) break;
      position += skip.length;
    }
  }
  return position;
}

void XmlFeed::begin(int64_t from, size_t firstChunk, size_t most) {
  start = from;
  chunk = firstChunk;
  mostChunk = most;
  handedBytes = 0;
  skips.clear();
  mapSkip = 0;
  readSkip = 0;
  skippedBefore = 0;
}

int64_t XmlFeed::pastSkips(int64_t position, size_t* limit) {
  while (readSkip < skips.size() && skips[readSkip].start <= position) {
    position = std::max(position, skips[readSkip].start + skips[readSkip].length);
    ++readSkip;
  }
  if (readSkip < skips.size()) *limit = std::min<size_t>(*limit, static_cast<size_t>(skips[readSkip].start - position));
  return position;
}

XmlFed XmlFeed::run(XML_Parser parser, XmlPieces& pieces, bool resume, const bool& stopped) {
  if (resume) {
    XML_Status status = XML_ResumeParser(parser);
    int fed = outcome(parser, status, stopped, false);
    if (fed != kGoOn) return static_cast<XmlFed>(fed);
  }
  for (;;) {
    const char* data = nullptr;
    size_t length = 0;
    XmlPieces::Got got = pieces.next(&data, &length);
    if (got == XmlPieces::readError) return XmlFed::readError;
    if (got == XmlPieces::end) {
      // Not XML_ParseBuffer: a parser that was never given a byte would say
      // that it wants XML_GetBuffer called, not that the element is missing.
      XML_Status status = XML_Parse(parser, "", 0, XML_TRUE);
      return static_cast<XmlFed>(outcome(parser, status, stopped, true));
    }
    // Pieces stay far below INT_MAX: below a window, or one text held whole.
    void* buffer = XML_GetBuffer(parser, static_cast<int>(length));
    if (buffer == nullptr) return static_cast<XmlFed>(outcome(parser, XML_STATUS_ERROR, stopped, false));
    std::memcpy(buffer, data, length);
    handedBytes += static_cast<int64_t>(length);
    XML_Status status = XML_ParseBuffer(parser, static_cast<int>(length), XML_FALSE);
    int fed = outcome(parser, status, stopped, false);
    if (fed != kGoOn) return static_cast<XmlFed>(fed);
  }
}

int64_t XmlFeed::filePosition(int64_t parserIndex) {
  int64_t position = start + parserIndex + skippedBefore;
  while (mapSkip < skips.size() && skips[mapSkip].start <= position) {
    position += skips[mapSkip].length;
    skippedBefore += skips[mapSkip].length;
    ++mapSkip;
  }
  // What lies behind both the positions and the reading is forgotten, so that a
  // pass over a whole file holds only the stretches ahead.
  const size_t behind = std::min(mapSkip, readSkip);
  if (behind >= 64 && behind * 2 >= skips.size()) {
    skips.erase(skips.begin(), skips.begin() + static_cast<std::ptrdiff_t>(behind));
    mapSkip -= behind;
    readSkip -= behind;
  }
  return position;
}

std::string XmlFeed::errorText(XML_Parser parser) {
  return std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at byte " +
         std::to_string(filePosition(XML_GetCurrentByteIndex(parser)));
}
