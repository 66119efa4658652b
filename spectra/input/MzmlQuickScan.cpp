#include "input/MzmlQuickScan.h"

#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool endsName(char c) { return isBlank(c) || c == '/' || c == '>' || c == '='; }
// The names converters write; anything else is left to expat to judge.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.';
}

// Decodes an attribute value as XML does for the markup converters write:
// blanks become spaces, the named entities and small character references
// are replaced. False for any other reference.
bool attributeValue(const char* begin, const char* end, std::string* out) {
  bool plain = true;
  for (const char* c = begin; c < end && plain; ++c) plain = *c != '&' && *c != '<' && *c != '\t' && *c != '\n' && *c != '\r';
  if (plain) {
    out->assign(begin, end);
    return true;
  }
  out->clear();
  for (const char* c = begin; c < end; ++c) {
    if (*c == '<') return false;
    if (*c != '&') {
      out->push_back(isBlank(*c) ? ' ' : *c);
      continue;
    }
    const char* semicolon = static_cast<const char*>(std::memchr(c, ';', static_cast<size_t>(end - c)));
    if (semicolon == nullptr) return false;
    std::string entity(c + 1, semicolon);
    static const struct {
      const char* name;
      char value;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    char value = 0;
    for (const auto& n : kNamed) {
      if (entity == n.name) value = n.value;
    }
    if (value == 0 && entity.size() >= 2 && entity[0] == '#') {
      bool hex = entity[1] == 'x';
      long code = 0;
      size_t digits = hex ? 2 : 1;
      if (digits >= entity.size()) return false;
      for (size_t i = digits; i < entity.size(); ++i) {
        char d = entity[i];
        int v = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10 : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
        if (v < 0 || code > 127) return false;
        code = code * (hex ? 16 : 10) + v;
      }
      if (code < 1 || code > 127) return false;
      value = static_cast<char>(code);
    }
    if (value == 0) return false;
    out->push_back(value);
    c = semicolon;
  }
  return true;
}

}  // namespace

MzmlQuick mzmlQuickScan(MzmlParser& p, MzmlQuickBuffers& b, const char* data, size_t available, int64_t offset,
                        size_t* length) {
  p.quick = true;
  p.pass = MzmlPass::fragment;
  p.rootName.clear();
  p.kinds.clear();
  p.text = nullptr;
  p.spectrumDone = false;
  p.stopped = false;
  p.nestedAt = -1;
  p.tooDeepAt = -1;
  size_t depth = 0;  // open elements, in b.names[0, depth)
  const char* c = data;
  const char* end = data + available;
  MzmlQuick result = MzmlQuick::needMore;  // unless the end tag or a give-up comes first
  auto gaveUp = [&result]() { result = MzmlQuick::gaveUp; };
  while (c < end) {
    if (*c != '<') {
      const char* next = static_cast<const char*>(std::memchr(c, '<', static_cast<size_t>(end - c)));
      if (next == nullptr) break;
      bool inBinary = depth > 0 && b.inBinary[depth - 1];
      if (inBinary) {
        if (std::memchr(c, '&', static_cast<size_t>(next - c)) != nullptr) {
          gaveUp();
          break;
        }
        mzmlCharacters(p, c, static_cast<size_t>(next - c));
      } else {
        bool blank = true;
        for (const char* t = c; t < next && blank; ++t) blank = isBlank(*t);
        if (!blank) {
          gaveUp();
          break;
        }
      }
      c = next;
      continue;
    }
    if (c + 1 >= end) break;
    if (c[1] == '/') {
      const char* close = static_cast<const char*>(std::memchr(c, '>', static_cast<size_t>(end - c)));
      if (close == nullptr) break;
      if (depth == 0) {
        gaveUp();
        break;
      }
      const char* nameEnd = close;
      while (nameEnd > c + 2 && isBlank(nameEnd[-1])) --nameEnd;
      const std::string& open = b.names[depth - 1];
      if (open.compare(0, std::string::npos, c + 2, static_cast<size_t>(nameEnd - c - 2)) != 0) {
        gaveUp();
        break;
      }
      c = close + 1;
      mzmlEndElement(p, open.c_str(), offset + (c - data));
      if (--depth == 0) {
        result = p.spectrumDone ? MzmlQuick::done : MzmlQuick::gaveUp;
        break;
      }
      continue;
    }
    if (c[1] == '!' || c[1] == '?') {
      gaveUp();
      break;
    }
    // A start tag: its name, then name="value" pairs.
    const char* tagAt = c;
    const char* n = c + 1;
    while (n < end && isNameChar(*n)) ++n;
    if (n >= end) break;
    if (n == c + 1 || !endsName(*n)) {
      gaveUp();
      break;
    }
    b.name.assign(c + 1, n);
    size_t count = 0;
    bool empty = false;
    bool tagOk = false;
    bool bad = false;
    c = n;
    for (;;) {
      while (c < end && isBlank(*c)) ++c;
      if (c >= end) break;
      if (*c == '>') {
        ++c;
        tagOk = true;
        break;
      }
      if (*c == '/') {
        if (c + 1 < end) {
          bad = c[1] != '>';
          empty = tagOk = !bad;
          c += 2;
        }
        break;
      }
      const char* attrName = c;
      while (c < end && isNameChar(*c)) ++c;
      const char* attrNameEnd = c;
      while (c < end && isBlank(*c)) ++c;
      if (c >= end) break;
      if (attrNameEnd == attrName || *c != '=') {
        bad = true;
        break;
      }
      ++c;
      while (c < end && isBlank(*c)) ++c;
      if (c >= end) break;
      if (*c != '"' && *c != '\'') {
        bad = true;
        break;
      }
      char quote = *c++;
      const char* valueEnd = static_cast<const char*>(std::memchr(c, quote, static_cast<size_t>(end - c)));
      if (valueEnd == nullptr) break;
      if (b.attributes.size() < 2 * count + 2) b.attributes.resize(2 * count + 2);
      b.attributes[2 * count].assign(attrName, attrNameEnd);
      if (!attributeValue(c, valueEnd, &b.attributes[2 * count + 1])) {
        bad = true;
        break;
      }
      ++count;
      c = valueEnd + 1;
      if (c < end && !isBlank(*c) && *c != '>' && *c != '/') {
        bad = true;
        break;
      }
    }
    if (bad) gaveUp();
    if (!tagOk) break;
    b.pointers.resize(2 * count + 1);
    for (size_t i = 0; i < 2 * count; ++i) b.pointers[i] = b.attributes[i].c_str();
    b.pointers[2 * count] = nullptr;
    mzmlStartElement(p, b.name.c_str(), b.pointers.data(), offset + (tagAt - data));
    if (p.stopped) {  // the handlers found damage, or a spectrum beginning inside this one
      result = MzmlQuick::gaveUp;
      break;
    }
    if (empty) {
      mzmlEndElement(p, b.name.c_str(), offset + (c - data));
      if (depth == 0) {
        result = p.spectrumDone ? MzmlQuick::done : MzmlQuick::gaveUp;
        break;
      }
    } else {
      if (depth == b.names.size()) {
        b.names.emplace_back();
        b.inBinary.push_back(false);
      }
      b.inBinary[depth] = std::strcmp(mzmlLocalName(b.name.c_str()), "binary") == 0;
      b.names[depth++] = b.name;
    }
  }
  p.quick = false;
  p.text = nullptr;
  *length = static_cast<size_t>(c - data);
  return result;
}
