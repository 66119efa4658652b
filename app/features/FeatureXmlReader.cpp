#include "features/FeatureXmlReader.h"

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "features/FeatureInput.h"
#include "features/FeatureXmlHandler.h"
#include "io/InflatedStream.h"
#include "xml/PlainMarkup.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    if (g.handler.startElement(name, TagAttributes(attrs)))
      g.handler.featureLine(static_cast<unsigned long>(XML_GetCurrentLineNumber(g.parser)));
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

namespace {

bool allBlank(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n') return false;
  return true;
}

// Counts the line feeds of bytes, and says whether the bytes are what the
// plain reading takes on anywhere in a file: printable ASCII, tabs and line
// feeds. A carriage return (a line end that expat counts on its own terms) or
// any other byte leaves the file to expat. Each byte of a file passes here
// once, sixteen a step where the machine allows.
bool countPlainLines(const char* bytes, size_t length, unsigned long& lines) {
  size_t i = 0;
  bool bad = false;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i below = _mm_set1_epi8(0x20);  // signed: bytes above ASCII count as below it too
  __m128i wrong = _mm_setzero_si128();
  while (i + 16 <= length) {
    __m128i feeds = _mm_setzero_si128();  // per byte lane, at most 255 steps
    const size_t stop = std::min(length - 15, i + 255 * 16);
    for (; i < stop; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i isFeed = _mm_cmpeq_epi8(v, feed);
      feeds = _mm_sub_epi8(feeds, isFeed);
      wrong = _mm_or_si128(wrong, _mm_andnot_si128(_mm_or_si128(isFeed, _mm_cmpeq_epi8(v, tab)),
                                                   _mm_cmplt_epi8(v, below)));
    }
    const __m128i sums = _mm_sad_epu8(feeds, _mm_setzero_si128());
    lines += static_cast<unsigned long>(_mm_cvtsi128_si32(sums)) +
             static_cast<unsigned long>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  bad = _mm_movemask_epi8(wrong) != 0;
#endif
  for (; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    lines += c == '\n';
    bad |= c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n');
  }
  return !bad;
}

bool sameIgnoringCase(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

// <?xml version="1.x" encoding="..." standalone="..."?>, read as the
// attributes of an empty element, with an encoding that ASCII text is valid in.
bool plainDeclaration(std::string_view inside) {
  if (inside.find('&') != std::string_view::npos) return false;  // no references there
  const std::string tag = "<xml" + std::string(inside) + "/>";
  PlainMarkupScratch scratch;
  PlainMarkup markup(tag.data(), tag.size(), scratch, PlainMarkup::views);
  if (markup.next() != PlainMarkup::startTag || !markup.selfClosing() || markup.tokenEnd() != tag.size() ||
      markup.stringCount() < 3)
    return false;
  const std::string_view* strings = markup.strings();
  const char* const order[] = {"version", "encoding", "standalone"};
  size_t at = 0;
  for (size_t k = 1; k + 1 < markup.stringCount(); k += 2) {
    while (at < 3 && strings[k] != order[at]) ++at;
    if (at == 3 || (k == 1 && at != 0)) return false;
    const std::string_view v = strings[k + 1];
    if (at == 0 && (v.size() < 3 || v.substr(0, 2) != "1." ||
                    v.find_first_not_of("0123456789", 2) != std::string_view::npos))
      return false;
    if (at == 1 && !sameIgnoringCase(v, "UTF-8") && !sameIgnoringCase(v, "ISO-8859-1") &&
        !sameIgnoringCase(v, "US-ASCII"))
      return false;
    if (at == 2 && v != "yes" && v != "no") return false;
    ++at;
  }
  return true;
}

// Reads a file in blocks through the plain tokenizer; a token cut by the end
// of a block is read again from its start with the next block behind it.
// Lines are counted only up to the features' start tags, in one search over
// the bytes since the last one.
class PlainFeatureXml {
 public:
  PlainFeatureXml(FILE* file, FeatureXmlHandler& handler) : file(file), handler(handler), buffer(kBlockSize) {}

  bool run() {
    if (fill(0) != Fill::more) return false;
    size_t start = 0;
    if (end >= 5 && std::memcmp(buffer.data(), "<?xml", 5) == 0) {
      const void* gt = std::memchr(buffer.data(), '>', end);
      if (gt == nullptr) return false;
      const size_t close = static_cast<size_t>(static_cast<const char*>(gt) - buffer.data());
      if (buffer[close - 1] != '?' || !plainDeclaration(std::string_view(buffer.data() + 5, close - 6))) return false;
      start = close + 1;
    }
    size_t base = start;  // where the tokenizer's data begin in the buffer
    PlainMarkup markup(buffer.data() + start, end - start, scratch, PlainMarkup::views);
    bool rootDone = false;
    for (;;) {
      switch (markup.next()) {
        case PlainMarkup::text:
          if (markup.depth() == 0) {
            if (!allBlank(markup.textData(), markup.textLength())) return false;
          } else if (handler.wantsText()) {
            handler.text(markup.textData(), markup.textLength());
          }
          break;
        case PlainMarkup::startTag: {
          if (rootDone) return false;  // a second root
          const std::string_view* strings = markup.strings();
          if (handler.startElement(strings[0], TagAttributes(strings + 1, markup.stringCount() - 1)))
            handler.featureLine(lineAt(base + markup.tokenStart()));
          if (markup.selfClosing()) handler.endElement(strings[0]);
          rootDone = markup.depth() == 0;
          break;
        }
        case PlainMarkup::endTag:
          handler.endElement(markup.strings()[0]);
          rootDone = markup.depth() == 0;
          break;
        case PlainMarkup::refused:
          return false;
        case PlainMarkup::needMore:
          switch (fill(base + markup.tokenStart())) {
            case Fill::more:
              break;
            case Fill::fileEnd:  // only blanks may follow the root
              return rootDone && allBlank(buffer.data(), end) && countTo(end) && !wrongByte;
            case Fill::giveUp:
              return false;
          }
          base = 0;
          markup.resume(buffer.data(), end);
          break;
      }
    }
  }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  // A token longer than this (a text without a tag, or a tag without its end)
  // is left to expat, which reads it without holding it whole.
  static constexpr size_t kMostToken = size_t{64} << 20;

  enum class Fill { more, fileEnd, giveUp };

  // Keeps the bytes from keep on, moved to the front, and reads more after them.
  Fill fill(size_t keep) {
    if (!countTo(keep)) return Fill::giveUp;
    std::memmove(buffer.data(), buffer.data() + keep, end - keep);
    end -= keep;
    counted = 0;
    if (end > kMostToken) return Fill::giveUp;
    if (buffer.size() - end < buffer.size() / 2) buffer.resize(buffer.size() * 2);
    const size_t n = std::fread(buffer.data() + end, 1, buffer.size() - end, file);
    end += n;
    return n > 0 ? Fill::more : Fill::fileEnd;
  }

  // Lines are counted, and bytes checked, up to a byte of the buffer; asked
  // in the order of the bytes. What the handler was told before a byte fails
  // the check is discarded with the rest.
  bool countTo(size_t at) {
    const bool plain = countPlainLines(buffer.data() + counted, at - counted, lines);
    counted = at;
    return plain;
  }

  unsigned long lineAt(size_t at) {
    if (!countTo(at)) wrongByte = true;
    return lines;
  }

  FILE* file;
  FeatureXmlHandler& handler;
  std::vector<char> buffer;
  size_t end = 0;      // bytes in the buffer
  size_t counted = 0;  // lines are counted up to here
  unsigned long lines = 1;
  bool wrongByte = false;
  PlainMarkupScratch scratch;
};

}  // namespace

bool readFeatureXmlPlain(FILE* file, FeatureXmlHandler& handler) { return PlainFeatureXml(file, handler).run(); }

std::vector<realPep> readFeatureXml(const char* fileName, double timeScale) {
  std::vector<realPep> features;
  FILE* file = openMaybeInflated(fileName, "rb");
  if (file == nullptr) {
    FeatureProblems problems(fileName);
    problems.say("cannot be opened.");
    problems.finish(0);
    return features;
  }
  // Feature finders write plain XML, which the plain tokenizer reads several
  // times faster than expat; anything else it leaves to expat, from the start.
  {
    FeatureXmlHandler handler(fileName, timeScale, features);
    if (readFeatureXmlPlain(file, handler)) {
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
