// Internal to Velomar: hands the bytes of a spectrum file to expat, piece by
// piece, with stretches left out (peak texts read around the parser), and maps
// the parser's byte index back to a position in the file. The mzML reader and
// the ramp layer differ only in where their pieces come from.
#ifndef VELOMAR_XML_XMLFEED_H
#define VELOMAR_XML_XMLFEED_H

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class XmlFed {
  stopped,        // a handler stopped the parser for good
  suspended,      // a handler paused it; run again with resume
  ended,          // the data ended and the document with them
  cutOff,         // the data ended inside the document
  notWellFormed,  // the XML is broken
  readError       // the source failed: it says why
};

// Cut off or not well-formed: the XML cannot be read on.
inline bool xmlBroken(XmlFed fed) { return fed == XmlFed::cutOff || fed == XmlFed::notWellFormed; }

// A stretch of the file that the parser is not given.
struct XmlSkip {
  int64_t start;  // file position
  int64_t length;
};

// The file position of a parser byte index, for a feed from start on that left
// out skips (sorted, after start).
int64_t xmlFilePosition(int64_t start, const std::vector<XmlSkip>* skips, int64_t parserIndex);

// Where a feed's pieces come from.
class XmlPieces {
 public:
  enum Got { piece, end, readError };
  // The next stretch to hand over, [*data, *data + *length), valid until the
  // next call.
  virtual Got next(const char** data, size_t* length) = 0;

 protected:
  ~XmlPieces() = default;
};

class XmlFeed {
 public:
  // A new pass: parser index 0 lies at file position start; reads begin with
  // firstChunk bytes and double up to mostChunk.
  void begin(int64_t start, size_t firstChunk, size_t mostChunk);
  // The size of the next read. expat copies what it is given, so a pass over
  // one small element must not be handed a whole window: chunks grow.
  size_t nextChunk() {
    size_t size = chunk;
    chunk = chunk * 2 < mostChunk ? chunk * 2 : mostChunk;
    return size;
  }
  // Leaves out [from, from + length) of the file, for pastSkips to jump
  // over; stretches come in file order, after those listed before.
  void leaveOut(int64_t from, int64_t length) { skips.push_back(XmlSkip{from, length}); }
  // The same for a stretch that the caller's own reading went past.
  void leftOut(int64_t from, int64_t length) {
    skips.push_back(XmlSkip{from, length});
    readSkip = skips.size();
  }
  // For pieces read from the file at position: moves position past the
  // stretches left out that begin there or before, and lowers *limit so that a
  // piece ends where the next one begins.
  int64_t pastSkips(int64_t position, size_t* limit);
  // Bytes given to the parser so far.
  int64_t handed() const { return handedBytes; }

  // Hands the pieces to parser until a handler pauses or stops it (stopped is
  // the handlers' flag for a stop), the pieces end or the XML breaks. resume:
  // the parser was paused by the last run.
  XmlFed run(XML_Parser parser, XmlPieces& pieces, bool resume, const bool& stopped);

  // The file position of a byte index of the parser. Positions asked for must
  // not go back: what lies behind the last one is forgotten.
  int64_t filePosition(int64_t parserIndex);
  // expat's reason and where it arose: "<reason> at byte <file position>".
  std::string errorText(XML_Parser parser);

 private:
  int64_t start = 0;
  size_t chunk = 0;
  size_t mostChunk = 0;
  int64_t handedBytes = 0;
  // The stretches from skips[mapSkip] on lie ahead of the positions asked for,
  // those from skips[readSkip] on ahead of the reading. A vector, not a deque:
  // a handle holds a feed, and a deque allocates as it is made.
  std::vector<XmlSkip> skips;
  size_t mapSkip = 0;
  size_t readSkip = 0;
  int64_t skippedBefore = 0;  // bytes left out before skips[mapSkip]
};

#endif
