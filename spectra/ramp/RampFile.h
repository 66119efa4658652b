// Internal to the ramp layer: the handle and the helpers its parts share.
#ifndef VELOMAR_RAMP_FILE_H
#define VELOMAR_RAMP_FILE_H

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Ramp.h"
#include "io/Base64.h"
#include "io/ByteSource.h"
#include "io/NumberParse.h"
#include "xml/PlainMarkup.h"
#include "xml/XmlFeed.h"

enum class RampFormat { mzXML, mzData };

// One binary array of a scan as the file writes it, before decoding.
struct RampArray {
  enum Content { pairs, mzOnly, intensityOnly };
  bool present = false;
  Content content = pairs;
  bool intensityFirst = false;  // mzXML pairOrder="int-m/z"
  int precision = 32;
  bool bigEndian = true;
  bool zlib = false;
  int64_t length = -1;  // mzData's value count; -1 when not given
  std::string text;     // base64, whitespace included
};

// A stretch of the file that a feed leaves out: the text of a peak array that
// was read directly, so that expat need not tokenize megabytes of base64.
using RampSkip = XmlSkip;

// What one pass over a scan element found.
struct RampScan {
  int64_t offset = -1;
  bool complete = false;  // parsed to the end of its peak arrays, a nested scan or its own end
  ScanHeaderStruct header{};
  int startNumber = 0;  // the number in the scan's start tag, kept when the scan cannot be read
  // A kept text reached its cap: how much of it was kept depends on how expat
  // cut the text into pieces, so on where the feed's chunks fell.
  bool textCapped = false;
  RampArray arrays[2];  // [0] pairs or m/z, [1] intensities when separate
  // After a header pass (which stops at the first peak array): where that array's
  // text begins when it holds pairs, -2 when it is an empty element, else -1.
  bool headerPass = false;
  int64_t pendingText = -1;
};

struct RAMPFILE {
  std::unique_ptr<ByteSource> source;  // the file, inflated when it is gzip
  int64_t size = 0;
  int64_t contentStart = 0;  // past a byte-order mark
  RampFormat format = RampFormat::mzXML;
  int64_t scanCount = -1;  // msRun's scanCount, -1 when not given
  std::string fileName;
  XML_Parser parser = nullptr;  // reused for every parse on this file
  XmlFeed feed;                 // and what it is given

  // Read-ahead window over the file, so that scans read in file order cost one
  // read per window rather than one per scan.
  size_t windowSize = size_t{1} << 20;
  std::vector<char> window;
  int64_t windowStart = 0;
  size_t windowLength = 0;

  bool indexScanned = false;  // the last index was built by reading the whole file
  RampScan scan;
  std::vector<RampSkip> skips;  // of the scan being parsed
  std::string error;

  // Scratch reused across scans.
  std::vector<unsigned char> decoded;        // the pairs or m/z array's bytes
  std::vector<unsigned char> decodedSecond;  // the intensity array's bytes
  std::vector<unsigned char> compressed;     // base64-decoded zlib data
  PlainMarkupScratch plainScratch;
};

// A pointer to the bytes of the file from offset on and their count, 0 at the end
// of the file or on a read error (then error is set). The bytes stay valid until
// the next call.
size_t rampView(RAMPFILE* file, int64_t offset, const char** data);

// Resets the handle's parser for a new fragment (ISO-8859-1, so any byte is
// accepted; the values read here are ASCII) with the given user data.
XML_Parser rampResetParser(RAMPFILE* file, void* userData);

enum class RampFeed { stopped, endOfFile, notWellFormed, readError };

// Feeds the file to the parser from offset on, leaving out the skips (sorted,
// after offset), until a handler sets *stop (and stops the parser), the file
// ends or the XML breaks. On notWellFormed, error holds expat's reason and the
// file position.
RampFeed rampFeed(RAMPFILE* file, int64_t offset, const bool* stop,
                  const std::vector<RampSkip>* skips = nullptr);

// The file position of a byte index of such a feed.
int64_t rampFilePosition(int64_t offset, const std::vector<RampSkip>* skips, int64_t fedIndex);

enum class RampRawText { ok, markup, cutOff, tooLong };

// The text of a peak array is base64: it ends at the next '<', which must open
// the array's closing tag. Reads it straight from the file from start on,
// handing each piece to take(taker, ...); end gets the position of that '<'.
// Text holding markup or references is markup (the pieces handed over so far
// are then of no use).
// A text longer than maxLength is tooLong, and no more of it is read.
RampRawText rampReadRawText(RAMPFILE* file, int64_t start, void (*take)(void*, const char*, size_t), void* taker,
                            int64_t* end, size_t maxLength = SIZE_MAX);

// Reads the root start tag of the fragment at offset: its name and the value of
// the attribute attr. False when no start tag begins there.
bool rampStartTag(RAMPFILE* file, int64_t offset, const char* attr, std::string* name,
                  std::string* value);

// Parses one scan element. With headerOnly the pass ends where the peak data
// begin; otherwise the arrays are collected too. Fills file->scan.
void rampParseScan(RAMPFILE* file, int64_t offset, bool headerOnly);

// Handlers for rampReadPlainMarkup: expat's element handlers, and one for text
// that returns false when it cannot take that text as given (expat would turn
// its line ends into "\n" and may hand it over in pieces).
struct RampPlainHandlers {
  XML_StartElementHandler start;
  XML_EndElementHandler end;
  bool (*text)(void* userData, const char* text, size_t length);
  void* userData;
  const bool* stop;  // set by a handler: the reading ends after that tag
  int64_t* tagEnd;   // set before each start handler: the index just past its tag
};

// Reads the fragment data[0, length) with the plain tokenizer, calling the
// handlers as expat calls them, until a handler sets *stop: true then. False,
// at any point, when the fragment holds what the tokenizer leaves to expat, or
// ends first; the caller then parses it with expat from the start, after
// undoing what the handlers were told.
bool rampReadPlainMarkup(const char* data, size_t length, const RampPlainHandlers& handlers,
                         PlainMarkupScratch* scratch);

#endif
