#include "xml/PlainMarkup.h"

#include <cstring>

namespace {

struct ByteClasses {
  bool nameStart[256];
  bool nameChar[256];
  bool value[256];  // stands for itself in a value (the quote aside)
  ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      nameStart[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
      nameChar[c] = nameStart[c] || (c >= '0' && c <= '9') || c == '.' || c == '-';
      value[c] = c >= 0x20 && c < 0x7F && c != '<' && c != '&';
    }
  }
};
const ByteClasses kBytes;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

unsigned char byteOf(char c) { return static_cast<unsigned char>(c); }

// The character a reference stands for, 0 for one left to expat: the five
// named entities, and character references below 128.
char referenceValue(const char* name, size_t length) {
  static const struct {
    const char* name;
    char value;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& n : kNamed) {
    if (std::strlen(n.name) == length && std::memcmp(n.name, name, length) == 0) return n.value;
  }
  if (length < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x';
  size_t i = hex ? 2 : 1;
  if (i == length) return 0;
  int code = 0;
  for (; i < length; ++i) {
    const char d = name[i];
    int v = d >= '0' && d <= '9' ? d - '0' : -1;
    if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
    if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
    if (v < 0 || code > 127) return 0;
    code = code * (hex ? 16 : 10) + v;
  }
  return code >= 1 && code <= 127 ? static_cast<char>(code) : 0;
}

}  // namespace

PlainMarkup::PlainMarkup(const char* bytes, size_t size, PlainMarkupScratch& reused)
    : data(bytes), length(size), scratch(reused) {}

PlainMarkup::Token PlainMarkup::next() {
  tokenBegin = pos;
  if (pos == length) return needMore;
  if (data[pos] != '<') return textAt();
  if (pos + 1 == length) return needMore;
  const char c = data[pos + 1];
  if (c == '/') return endTagAt();
  if (c == '!' || c == '?') return refused;
  return startTagAt();
}

// Text is handed over as written, for the caller to judge (a byte outside
// ASCII, a "]]>" that expat refuses); only a reference, which would make expat
// report other bytes, is refused here. Peak texts are most of a file: two
// searches over them are what the plain reading costs.
PlainMarkup::Token PlainMarkup::textAt() {
  const void* mark = std::memchr(data + pos, '<', length - pos);
  if (mark == nullptr) return needMore;
  const size_t end = static_cast<size_t>(static_cast<const char*>(mark) - data);
  if (std::memchr(data + pos, '&', end - pos) != nullptr) return refused;
  pos = end;
  tokenFinish = end;
  return text;
}

bool PlainMarkup::takeName() {
  if (pos == length || !kBytes.nameStart[byteOf(data[pos])]) return false;
  const size_t start = pos;
  while (pos < length && kBytes.nameChar[byteOf(data[pos])]) ++pos;
  scratch.starts.push_back(scratch.values.size());
  scratch.values.append(data + start, pos - start);
  scratch.values.push_back('\0');
  return true;
}

PlainMarkup::Token PlainMarkup::takeValue(char quote) {
  scratch.starts.push_back(scratch.values.size());
  std::string& out = scratch.values;
  // Most values are plain: their bytes up to the quote go over in one piece.
  const void* close = std::memchr(data + pos, quote, length - pos);
  if (close == nullptr) return needMore;
  const size_t closeAt = static_cast<size_t>(static_cast<const char*>(close) - data);
  size_t plain = pos;
  while (plain < closeAt && kBytes.value[byteOf(data[plain])]) ++plain;
  if (plain == closeAt) {
    out.append(data + pos, closeAt - pos);
    out.push_back('\0');
    pos = closeAt + 1;
    return startTag;
  }
  for (;;) {
    const size_t run = pos;
    while (pos < length && kBytes.value[byteOf(data[pos])] && data[pos] != quote) ++pos;
    out.append(data + run, pos - run);
    if (pos == length) return needMore;
    const char c = data[pos];
    if (c == quote) {
      ++pos;
      out.push_back('\0');
      return startTag;
    }
    if (c == '\t' || c == '\n') {  // as XML normalises a value's blanks
      out.push_back(' ');
      ++pos;
      continue;
    }
    if (c != '&') return refused;  // '<', a carriage return, a control byte or one above ASCII
    const size_t limit = pos + 12 < length ? pos + 12 : length;
    const void* semicolon = std::memchr(data + pos, ';', limit - pos);
    if (semicolon == nullptr) return limit == length ? needMore : refused;
    const size_t end = static_cast<size_t>(static_cast<const char*>(semicolon) - data);
    const char value = referenceValue(data + pos + 1, end - pos - 1);
    if (value == 0) return refused;
    out.push_back(value);
    pos = end + 1;
  }
}

PlainMarkup::Token PlainMarkup::startTagAt() {
  ++pos;  // '<'
  scratch.values.clear();
  scratch.starts.clear();
  if (!takeName()) return pos == length ? needMore : refused;
  for (;;) {
    const size_t before = pos;
    while (pos < length && isBlank(data[pos])) ++pos;
    if (pos == length) return needMore;
    if (data[pos] == '>') {
      ++pos;
      empty = false;
      break;
    }
    if (data[pos] == '/') {
      if (pos + 1 == length) return needMore;
      if (data[pos + 1] != '>') return refused;
      pos += 2;
      empty = true;
      break;
    }
    if (pos == before) return refused;  // attributes are set apart by blanks
    const size_t nameAt = scratch.starts.size();
    const size_t keyAt = pos;
    if (!takeName()) return pos == length ? needMore : refused;
    // An attribute given twice is an error that expat reports. Names differ
    // mostly in length, which is compared first.
    const size_t keyLength = pos - keyAt;
    for (size_t i = 1; i < nameAt; i += 2) {
      if (scratch.starts[i + 1] - scratch.starts[i] - 1 == keyLength &&
          std::memcmp(scratch.values.data() + scratch.starts[i], data + keyAt, keyLength) == 0)
        return refused;
    }
    while (pos < length && isBlank(data[pos])) ++pos;
    if (pos == length) return needMore;
    if (data[pos] != '=') return refused;
    ++pos;
    while (pos < length && isBlank(data[pos])) ++pos;
    if (pos == length) return needMore;
    const char quote = data[pos];
    if (quote != '"' && quote != '\'') return refused;
    ++pos;
    const Token value = takeValue(quote);
    if (value != startTag) return value;
  }
  // The strings are placed; their addresses are taken once values stops growing.
  scratch.attributes.clear();
  for (size_t i = 1; i < scratch.starts.size(); ++i) scratch.attributes.push_back(scratch.values.c_str() + scratch.starts[i]);
  scratch.attributes.push_back(nullptr);
  if (!empty) {
    if (depthNow == scratch.open.size()) scratch.open.emplace_back();
    scratch.open[depthNow++].assign(scratch.values.c_str(), scratch.starts.size() > 1 ? scratch.starts[1] - 1 : scratch.values.size() - 1);
  }
  tokenFinish = pos;
  return startTag;
}

PlainMarkup::Token PlainMarkup::endTagAt() {
  pos += 2;  // "</"
  scratch.values.clear();
  scratch.starts.clear();
  if (!takeName()) return pos == length ? needMore : refused;
  while (pos < length && isBlank(data[pos])) ++pos;
  if (pos == length) return needMore;
  if (data[pos] != '>') return refused;
  ++pos;
  if (depthNow == 0 || scratch.open[depthNow - 1] != scratch.values.c_str()) return refused;
  --depthNow;
  tokenFinish = pos;
  return endTag;
}
