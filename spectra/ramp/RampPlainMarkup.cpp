// Scan headers are plain markup: tags with quoted attributes, blanks and short
// texts. Reading them here costs a small part of an expat pass, which rebuilds
// its tables for every fragment. What is read here is what expat reports for
// the same bytes; anything this reader does not take on, it leaves to expat.
#include <cstring>
#include <string>
#include <vector>

#include "RampFile.h"

namespace {

bool nameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }

bool nameChar(unsigned char c) {
  return nameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes that stand for themselves in an attribute value: printable ASCII but
// for the markup and reference characters. Blanks are normalised by expat and
// bytes above ASCII converted, so those are left to it.
bool plainValueByte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '<' && c != '&'; }

// In text, blanks as well; ']' is left out for the "]]>" that expat refuses.
bool plainTextByte(unsigned char c) {
  return (c >= 0x20 && c < 0x7F && c != '<' && c != '&' && c != ']') || c == '\t' || c == '\n' || c == '\r';
}

using Span = RampSpan;

class PlainMarkup {
 public:
  PlainMarkup(const char* data, size_t length, const RampPlainHandlers& handlers, RampPlainScratch& scratch)
      : p(data),
        begin(data),
        end(data + length),
        on(handlers),
        spans(scratch.spans),
        open(scratch.open),
        names(scratch.names),
        attributes(scratch.attributes) {
    open.clear();
  }

  bool read() {
    if (p == end || *p != '<') return false;
    while (!*on.stop) {
      if (p == end) return false;
      if (*p != '<') {
        if (!text()) return false;
      } else if (p + 1 < end && p[1] == '/') {
        if (!endTag()) return false;
      } else if (!startTag()) {
        return false;
      }
      // Markup after the root's end is not part of the fragment.
      if (open.empty() && !*on.stop) return false;
    }
    return true;
  }

 private:
  bool name(Span* span) {
    if (p == end || !nameStart(static_cast<unsigned char>(*p))) return false;
    const char* start = p;
    while (p < end && nameChar(static_cast<unsigned char>(*p))) ++p;
    *span = Span{start, static_cast<size_t>(p - start)};
    return p < end;
  }

  void skipBlanks() {
    while (p < end && blank(static_cast<unsigned char>(*p))) ++p;
  }

  bool startTag() {
    ++p;  // '<'
    Span element{};
    if (!name(&element)) return false;
    spans.clear();
    spans.push_back(element);
    for (;;) {
      const char* before = p;
      skipBlanks();
      if (p == end) return false;
      if (*p == '>' || *p == '/') break;
      if (p == before) return false;  // attributes are set apart by blanks
      Span key{};
      if (!name(&key)) return false;
      skipBlanks();
      if (p == end || *p != '=') return false;
      ++p;
      skipBlanks();
      if (p == end || (*p != '"' && *p != '\'')) return false;
      const char quote = *p++;
      const char* value = p;
      while (p < end && *p != quote) {
        if (!plainValueByte(static_cast<unsigned char>(*p))) return false;
        ++p;
      }
      if (p == end) return false;
      // An attribute given twice is an error that expat reports.
      for (size_t i = 1; i < spans.size(); i += 2) {
        if (spans[i].length == key.length && std::memcmp(spans[i].start, key.start, key.length) == 0) return false;
      }
      spans.push_back(key);
      spans.push_back(Span{value, static_cast<size_t>(p - value)});
      ++p;  // the closing quote
    }
    const bool empty = *p == '/';
    if (empty && (p + 1 == end || p[1] != '>')) return false;
    p += empty ? 2 : 1;
    *on.tagEnd = static_cast<int64_t>(p - begin);

    // The handlers take terminated strings, as expat gives them.
    names.clear();
    for (const Span& span : spans) {
      names.append(span.start, span.length);
      names.push_back('\0');
    }
    attributes.clear();
    const char* next = names.c_str();
    for (const Span& span : spans) {
      attributes.push_back(next);
      next += span.length + 1;
    }
    attributes.push_back(nullptr);
    open.push_back(element);
    on.start(on.userData, attributes[0], attributes.data() + 1);
    // expat ends an empty element at once, even when its start stopped the parse.
    if (empty) endElement();
    return true;
  }

  bool endTag() {
    p += 2;  // "</"
    Span element{};
    if (!name(&element)) return false;
    skipBlanks();
    if (p == end || *p != '>') return false;
    ++p;
    if (open.empty()) return false;
    const Span& top = open.back();
    if (top.length != element.length || std::memcmp(top.start, element.start, element.length) != 0) return false;
    endElement();
    return true;
  }

  void endElement() {
    names.assign(open.back().start, open.back().length);
    open.pop_back();
    on.end(on.userData, names.c_str());
  }

  bool text() {
    const char* start = p;
    while (p < end && *p != '<') {
      if (!plainTextByte(static_cast<unsigned char>(*p))) return false;
      ++p;
    }
    return p < end && on.text(on.userData, start, static_cast<size_t>(p - start));
  }

  const char* p;
  const char* const begin;
  const char* const end;
  const RampPlainHandlers& on;
  std::vector<Span>& spans;
  std::vector<Span>& open;
  std::string& names;
  std::vector<const char*>& attributes;
};

}  // namespace

bool rampReadPlainMarkup(const char* data, size_t length, const RampPlainHandlers& handlers,
                         RampPlainScratch* scratch) {
  PlainMarkup markup(data, length, handlers, *scratch);
  return markup.read();
}
