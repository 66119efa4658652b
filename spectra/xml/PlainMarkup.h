// Internal to Velomar: one tokenizer for markup as writers lay it out: start,
// end and empty tags with quoted attributes, and text between them. What it
// reports is what expat reports for the same bytes: attribute values with the
// five named entities and character references below 128 decoded and tabs and
// line feeds as spaces. Whatever it does not take on (a comment, CDATA, a
// processing instruction, another reference, a carriage return or a byte
// outside printable ASCII in a value or name, tags that do not nest, an
// attribute given twice) it refuses, and the caller hands the bytes to expat,
// which takes all of XML and says where it breaks.
//
// It reads markup a few times faster than expat, which rebuilds its tables for
// every fragment and copies what it is given; the scan formats are mostly
// markup once their peak texts are read apart.
#ifndef VELOMAR_XML_PLAINMARKUP_H
#define VELOMAR_XML_PLAINMARKUP_H

#include <cstddef>
#include <vector>

// Reused from fragment to fragment, so that a reader allocates nothing once
// its first few tags are read.
struct PlainMarkupScratch {
  std::vector<char> values;     // the tag's names and values, each ended by a zero
  std::vector<size_t> starts;   // where each begins in values
  std::vector<const char*> attributes;
  std::vector<char> openNames;  // the open elements' names, each ended by a zero
  std::vector<size_t> openStarts;
};

class PlainMarkup {
 public:
  enum Token {
    startTag,  // name(), attributes(), selfClosing()
    endTag,    // name(): the element it closes
    text,      // textData(), textLength(): the bytes up to the next '<', as written,
               // for the caller to judge (no reference among them)
    needMore,  // the data end inside a token
    refused    // markup left to expat
  };

  // Tokenizes data[0, length) with no element open.
  PlainMarkup(const char* data, size_t length, PlainMarkupScratch& scratch);

  Token next();

  // The token's name; for a start tag also its attributes (name, value, ...,
  // null) as terminated strings. Valid until the next call.
  const char* name() const { return scratch.values.data(); }
  const char** attributes() { return scratch.attributes.data(); }
  bool selfClosing() const { return empty; }
  const char* textData() const { return data + tokenBegin; }
  size_t textLength() const { return tokenFinish - tokenBegin; }
  // Offsets of the token in data: its first byte, and just past its last.
  size_t tokenStart() const { return tokenBegin; }
  size_t tokenEnd() const { return tokenFinish; }
  // Elements open after the token (a self-closing one is not).
  size_t depth() const { return depthNow; }

 private:
  Token startTagAt();
  Token endTagAt();
  Token textAt();
  // A name at pos, copied to values; false (pos unmoved) when none is there.
  bool takeName();
  // Room for n more bytes in values, and the start of a string there.
  char* room(size_t n) {
    if (used + n > scratch.values.size()) scratch.values.resize((used + n) * 2);
    return scratch.values.data() + used;
  }
  void beginString() {
    if (count == scratch.starts.size()) scratch.starts.push_back(0);
    scratch.starts[count++] = used;
  }
  Token takeValue(char quote);

  const char* const data;
  const size_t length;
  PlainMarkupScratch& scratch;
  size_t pos = 0;
  size_t tokenBegin = 0;
  size_t tokenFinish = 0;
  size_t depthNow = 0;
  size_t used = 0;   // bytes of values in use
  size_t count = 0;  // strings in values
  size_t openUsed = 0;
  bool empty = false;
};

#endif
