// Internal to Velomar: one tokenizer for markup as writers lay it out: start,
// end and empty tags with quoted attributes, and text between them. What it
// reports is what expat reports for the same bytes: attribute values with the
// five named entities and character references below 128 (to characters of
// XML) decoded and tabs and line feeds as spaces. Whatever it does not take on (a comment, CDATA, a
// processing instruction, another reference, a carriage return or a byte
// outside printable ASCII in a value or name, "]]>" in text, tags that do not
// nest, an attribute given twice) it refuses, and the caller hands the bytes
// to expat, which takes all of XML and says where it breaks.
//
// It reads markup a few times faster than expat, which rebuilds its tables for
// every fragment and copies what it is given; the scan formats are mostly
// markup once their peak texts are read apart.
#ifndef VELOMAR_XML_PLAINMARKUP_H
#define VELOMAR_XML_PLAINMARKUP_H

#include <cstddef>
#include <string_view>
#include <vector>

// Reused from fragment to fragment, so that a reader allocates nothing once
// its first few tags are read.
struct PlainMarkupScratch {
  std::vector<char> values;     // the tag's names and values, each ended by a zero
  std::vector<size_t> starts;   // where each begins in values
  std::vector<const char*> attributes;
  std::vector<std::string_view> views;
  std::vector<char> openNames;  // the open elements' names, each ended by a zero
  std::vector<size_t> openStarts;
};

class PlainMarkup {
 public:
  enum Token {
    startTag,  // name(), attributes(), selfClosing()
    endTag,    // name(): the element it closes
    text,      // textData(), textLength(): the bytes up to the next '<', as written,
               // for the caller to judge (no reference and no "]]>" among them)
    needMore,  // the data end inside a token
    refused    // markup left to expat
  };

  // How a tag's names and values are handed over: as terminated copies
  // (name(), attributes(), what expat's handlers take), or as views
  // (strings()) into the data where they need no decoding, which saves a
  // copy of every name and value.
  enum Strings { copies, views };

  // Tokenizes data[0, length) with no element open.
  PlainMarkup(const char* data, size_t length, PlainMarkupScratch& scratch, Strings strings = copies);

  // Goes on in other bytes, the elements open so far still open: for a
  // reader that reads in blocks and hands over, after needMore, the cut
  // token's bytes (from tokenStart()) followed by the next ones.
  void resume(const char* data, size_t length);

  Token next();

  // copies: the token's name; for a start tag also its attributes (name,
  // value, ..., null) as terminated strings. Valid until the next call.
  const char* name() const { return scratch.values.data(); }
  const char** attributes() { return scratch.attributes.data(); }
  // views: the token's name, then for a start tag its attributes' names and
  // values by turns. Valid until the next call, and while the data stay.
  const std::string_view* strings() const { return scratch.views.data(); }
  size_t stringCount() const { return count; }

  bool selfClosing() const { return empty; }
  const char* textData() const { return data + tokenBegin; }
  size_t textLength() const { return tokenFinish - tokenBegin; }
  // Offsets of the token in data: its first byte, and just past its last.
  size_t tokenStart() const { return tokenBegin; }
  size_t tokenEnd() const { return tokenFinish; }
  // Elements open after the token (a self-closing one is not).
  size_t depth() const { return depthNow; }

 private:
  // Each in two forms, for copies (kCopy) and for views: the tag-dense files
  // that views are for spend most of their time here.
  template <bool kCopy>
  Token startTagAt();
  template <bool kCopy>
  Token endTagAt();
  Token textAt();
  // A name at pos, kept; false (pos unmoved) when none is there.
  template <bool kCopy>
  bool takeName();
  // Keeps data[at, at + n) as the token's next string.
  template <bool kCopy>
  void keep(size_t at, size_t n);
  // Room for n more bytes in values, and the start of a string there.
  char* room(size_t n) {
    if (used + n > scratch.values.size()) scratch.values.resize((used + n) * 2);
    return scratch.values.data() + used;
  }
  void beginString() {
    if (count == scratch.starts.size()) scratch.starts.push_back(0);
    scratch.starts[count++] = used;
  }
  void addView(const char* at, size_t n) {
    if (count == scratch.views.size()) scratch.views.emplace_back();
    scratch.views[count++] = std::string_view(at, n);
  }
  template <bool kCopy>
  Token takeValue(char quote);
  template <bool kCopy>
  Token decodeValue(size_t closeAt);
  bool sameAsOpen(const char* name, size_t n) const;

  const char* data;
  size_t length;
  PlainMarkupScratch& scratch;
  const bool copying;
  size_t pos = 0;
  size_t tokenBegin = 0;
  size_t tokenFinish = 0;
  size_t depthNow = 0;
  size_t used = 0;   // bytes of values in use
  size_t count = 0;  // strings in values, or views
  size_t openUsed = 0;
  bool empty = false;
  size_t decodedCount = 0;  // views: the tag's values that lie in values
};

#endif
