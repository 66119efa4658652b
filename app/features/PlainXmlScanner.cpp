#include "features/PlainXmlScanner.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

// How a byte counts in text, in attribute values and in names; one lookup a
// byte keeps the scan fast.
enum ByteKind : unsigned char { kPlain, kLineEnd, kTab, kTagStart, kBracket, kForeign };

struct ByteKinds {
  ByteKind kind[256];
  bool nameStart[256];
  bool nameChar[256];
  ByteKinds() {
    for (int c = 0; c < 256; ++c) {
      kind[c] = (c < 0x20 || c >= 0x80) ? kForeign : kPlain;
      nameStart[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
      nameChar[c] = nameStart[c] || (c >= '0' && c <= '9') || c == '.' || c == '-';
    }
    kind[static_cast<unsigned char>('\n')] = kLineEnd;
    kind[static_cast<unsigned char>('\t')] = kTab;
    kind[static_cast<unsigned char>('<')] = kTagStart;
    kind[static_cast<unsigned char>('&')] = kForeign;  // a reference
    kind[static_cast<unsigned char>(']')] = kBracket;  // in text, it may close a CDATA section
  }
};
const ByteKinds kBytes;

unsigned char byteAt(const std::vector<char>& b, size_t p) { return static_cast<unsigned char>(b[p]); }

bool sameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != *b) return false;
  }
  return *a == *b;
}

// Names and values are handed to the handler where they stand in the buffer,
// ended in place by a zero byte written over the character that follows
// them: a tag's bytes are not looked at again once it has been reported.
class PlainXmlScanner {
 public:
  PlainXmlScanner(FILE* file, FeatureXmlHandler& handler) : file(file), handler(handler), buffer(kBlockSize) {}

  bool run() {
    if (!fill()) return false;
    if (end - pos >= 5 && std::memcmp(buffer.data() + pos, "<?xml", 5) == 0 && !declaration()) return false;
    for (;;) {
      if (!textRun()) return false;
      if (pos == end) return rootDone && open.empty();  // the end of the file
      if (!tag()) return false;
    }
  }

 private:
  static constexpr size_t kBlockSize = 1 << 20;

  // Keeps the unread bytes, moved to the front, and reads more after them;
  // false when the file has no more.
  bool fill() {
    if (fileDone) return false;
    std::memmove(buffer.data(), buffer.data() + pos, end - pos);
    end -= pos;
    pos = 0;
    if (buffer.size() - end < buffer.size() / 2) buffer.resize(buffer.size() * 2);
    const size_t n = std::fread(buffer.data() + end, 1, buffer.size() - end, file);
    if (n == 0) fileDone = true;
    end += n;
    return n > 0;
  }

  // The bytes up to the next '<' (or the end of the file): text, reported
  // when the handler wants it. Outside the root element only blanks.
  bool textRun() {
    for (;;) {
      const bool inRoot = !open.empty();
      size_t i = pos;
      for (; i < end; ++i) {
        const ByteKind k = kBytes.kind[static_cast<unsigned char>(buffer[i])];
        if (k == kPlain) {
          if (!inRoot && buffer[i] != ' ') return false;
        } else if (k == kLineEnd) {
          ++line;
        } else if (k == kTagStart) {
          break;
        } else if (k != kTab) {
          return false;
        }
      }
      if (handler.wantsText() && i > pos) handler.text(buffer.data() + pos, i - pos);
      pos = i;
      if (pos < end || !fill()) return true;
    }
  }

  // Makes sure that the tag at pos, up to its '>', is in the buffer; gt is
  // the position of that '>'.
  bool wholeTag(size_t& gt) {
    size_t from = pos;
    for (;;) {
      const void* found = std::memchr(buffer.data() + from, '>', end - from);
      if (found != nullptr) {
        gt = static_cast<size_t>(static_cast<const char*>(found) - buffer.data());
        return true;
      }
      from = end - pos;  // where the search goes on once fill() has moved the tag to the front
      if (!fill()) return false;
    }
  }

  // A name at p; p ends past it.
  bool name(size_t& p, size_t limit) {
    if (p >= limit || !kBytes.nameStart[byteAt(buffer, p)]) return false;
    while (p < limit && kBytes.nameChar[byteAt(buffer, p)]) ++p;
    return true;
  }

  // Skips blanks inside a tag; whether there were any.
  bool blanks(size_t& p, size_t limit) {
    const size_t start = p;
    while (p < limit && isSpace(static_cast<unsigned char>(buffer[p]))) {
      if (buffer[p] == '\n') ++line;
      ++p;
    }
    return p > start;
  }

  // A quoted value at p, inside [p, limit), ended in place. Tabs and line
  // ends become spaces, as XML normalises attribute values.
  bool quoted(size_t& p, size_t limit, const char*& value) {
    if (p >= limit || (buffer[p] != '"' && buffer[p] != '\'')) return false;
    const char quote = buffer[p++];
    value = buffer.data() + p;
    for (; p < limit; ++p) {
      while (p < limit && kBytes.kind[byteAt(buffer, p)] == kPlain && buffer[p] != quote) ++p;
      if (p == limit) break;
      const char c = buffer[p];
      if (c == quote) {
        buffer[p++] = '\0';
        return true;
      }
      const ByteKind k = kBytes.kind[static_cast<unsigned char>(c)];
      if (k == kPlain || k == kBracket) continue;
      if (k == kLineEnd) ++line;
      if (k != kLineEnd && k != kTab) return false;
      buffer[p] = ' ';
    }
    return false;  // the '>' found lies inside the value
  }

  // name = "value" pairs from p up to limit into attrs (ended by a null
  // pointer); selfClosing when the tag ends in "/".
  bool attributes(size_t p, size_t limit, bool& selfClosing) {
    attrs.clear();
    selfClosing = false;
    for (;;) {
      const bool spaced = blanks(p, limit);
      if (p == limit) break;
      if (buffer[p] == '/') {
        selfClosing = true;
        if (p + 1 != limit) return false;
        break;
      }
      if (!spaced) return false;
      const size_t nameStart = p;
      if (!name(p, limit)) return false;
      const size_t nameEnd = p;
      blanks(p, limit);
      if (p >= limit || buffer[p] != '=') return false;
      ++p;
      blanks(p, limit);
      const char* value = nullptr;
      if (!quoted(p, limit, value)) return false;
      buffer[nameEnd] = '\0';
      for (size_t k = 0; k < attrs.size(); k += 2)
        if (std::strcmp(attrs[k], buffer.data() + nameStart) == 0) return false;
      attrs.push_back(buffer.data() + nameStart);
      attrs.push_back(value);
    }
    attrs.push_back(nullptr);
    return true;
  }

  bool tag() {
    size_t gt = 0;
    if (!wholeTag(gt)) return false;
    const unsigned long tagLine = line;
    size_t p = pos + 1;
    const size_t nameStart = p + (p < gt && buffer[p] == '/' ? 1 : 0);
    if (nameStart > p) {  // an end tag
      p = nameStart;
      if (!name(p, gt)) return false;
      const size_t length = p - nameStart;
      blanks(p, gt);
      if (p != gt || open.empty() || open.back().size() != length ||
          std::memcmp(open.back().data(), buffer.data() + nameStart, length) != 0)
        return false;
      handler.endElement(open.back().c_str());
      open.pop_back();
      if (open.empty()) rootDone = true;
      pos = gt + 1;
      return true;
    }
    if (rootDone || !name(p, gt)) return false;
    const size_t nameEnd = p;
    bool selfClosing = false;
    if (!attributes(p, gt, selfClosing)) return false;
    buffer[nameEnd] = '\0';
    const char* elementName = buffer.data() + nameStart;
    handler.startElement(elementName, attrs.data(), tagLine);
    if (selfClosing) {
      handler.endElement(elementName);
      if (open.empty()) rootDone = true;
    } else {
      open.emplace_back(elementName, nameEnd - nameStart);
    }
    pos = gt + 1;
    return true;
  }

  // <?xml version="1.x" encoding="..." standalone="..."?> with an encoding
  // that ASCII text is valid in.
  bool declaration() {
    size_t gt = 0;
    if (!wholeTag(gt) || gt == 0 || buffer[gt - 1] != '?') return false;
    bool selfClosing = false;
    if (!attributes(pos + 5, gt - 1, selfClosing) || selfClosing || attrs.size() == 1) return false;
    const char* const order[] = {"version", "encoding", "standalone"};
    size_t at = 0;
    for (size_t k = 0; attrs[k] != nullptr; k += 2) {
      while (at < 3 && std::strcmp(attrs[k], order[at]) != 0) ++at;
      if (at == 3 || (k == 0 && at != 0)) return false;
      const std::string v = attrs[k + 1];
      if (at == 0 && (v.size() < 3 || v.compare(0, 2, "1.") != 0 ||
                      v.find_first_not_of("0123456789", 2) != std::string::npos))
        return false;
      if (at == 1 && !sameIgnoringCase(v.c_str(), "UTF-8") && !sameIgnoringCase(v.c_str(), "ISO-8859-1") &&
          !sameIgnoringCase(v.c_str(), "US-ASCII"))
        return false;
      if (at == 2 && v != "yes" && v != "no") return false;
      ++at;
    }
    pos = gt + 1;
    return true;
  }

  FILE* file;
  FeatureXmlHandler& handler;
  std::vector<char> buffer;
  size_t pos = 0;
  size_t end = 0;
  bool fileDone = false;
  unsigned long line = 1;
  bool rootDone = false;
  std::vector<std::string> open;  // names of the open elements, outermost first
  std::vector<const char*> attrs;
};

}  // namespace

bool scanPlainXml(FILE* file, FeatureXmlHandler& handler) { return PlainXmlScanner(file, handler).run(); }
