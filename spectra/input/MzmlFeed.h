// Internal to Velomar: hands an mzML file to expat with the peak texts taken
// out. The base64 text of a <binary> element is most of the file; it is read
// around the parser (kept for the element, or dropped) so that expat tokenizes
// only the markup. A text that holds anything but base64 and blanks (an entity,
// CDATA, a comment) is left to the parser.
#ifndef VELOMAR_INPUT_MZMLFEED_H
#define VELOMAR_INPUT_MZMLFEED_H

#include <expat.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "io/ByteSource.h"
#include "xml/XmlFeed.h"

using MzmlFed = XmlFed;

class MzmlFeed final : private XmlPieces {
 public:
  // A new pass from position on, starting with reads of firstChunk bytes;
  // keepTexts false drops the peak texts (an index pass).
  void begin(ByteSource* source, int64_t position, size_t firstChunk, bool keepTexts);
  // Hands the data to parser until a handler pauses or stops it (stopped is
  // the handlers' flag for a stop), the data end or the XML breaks. resume:
  // the parser was paused by the last run.
  MzmlFed run(XML_Parser parser, bool resume, const bool& stopped);
  // A text longer than this is not taken out but handed to the parser as it
  // comes, so that the feed never holds more than about this much of it.
  void setTextLimit(size_t bytes) { textLimit = bytes; }
  // The file position of a byte index of the parser. Positions asked for must
  // not go back: what lies behind the last one is forgotten.
  int64_t filePosition(int64_t parserIndex) { return feed.filePosition(parserIndex); }
  // expat's reason and where it arose in the file.
  std::string errorText(XML_Parser parser) { return feed.errorText(parser); }
  // The text of the <binary> element whose start tag is at parserIndex: moved
  // into *text (dropped when text is null) and true, when it was read around the
  // parser; false when it goes through the parser.
  bool takeText(int64_t parserIndex, std::string* text);

 private:
  struct Text {
    int64_t tagAt;   // parser index of the <binary> start tag
    std::string text;
  };

  // The next stretch to hand over, the stage moved past it (and past the text
  // left out after it).
  Got next(const char** data, size_t* length) override;
  // Reads more into the stage, keeping what is not handed over yet. False
  // when nothing more comes.
  bool fill();

  XmlFeed feed;
  ByteSource* source = nullptr;
  int64_t readAt = 0;        // next file position to read
  size_t textLimit = size_t{16} << 20;
  bool keepTexts = true;
  bool sourceEnded = false;
  bool readFailed = false;
  std::vector<char> stage;
  size_t stagePos = 0;
  size_t stageEnd = 0;
  std::deque<Text> texts;
};

#endif
