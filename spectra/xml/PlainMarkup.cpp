#include "xml/PlainMarkup.h"

#include <algorithm>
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
  const size_t n = pos - start;
  beginString();
  char* out = room(n + 1);
  std::memcpy(out, data + start, n);
  out[n] = '\0';
  used += n + 1;
  return true;
}

PlainMarkup::Token PlainMarkup::takeValue(char quote) {
  beginString();
  // Most values are plain: their bytes up to the quote go over in one piece.
  size_t plain = pos;
  while (plain < length && kBytes.value[byteOf(data[plain])] && data[plain] != quote) ++plain;
  if (plain == length) return needMore;
  if (data[plain] == quote) {
    char* out = room(plain - pos + 1);
    std::memcpy(out, data + pos, plain - pos);
    out[plain - pos] = '\0';
    used += plain - pos + 1;
    pos = plain + 1;
    return startTag;
  }
  const void* close = std::memchr(data + plain, quote, length - plain);
  if (close == nullptr) return needMore;
  const size_t closeAt = static_cast<size_t>(static_cast<const char*>(close) - data);
  // A value never grows in decoding: its raw length is room enough.
  char* out = room(closeAt - pos + 1);
  char* next = out;
  while (pos < closeAt) {
    const char c = data[pos];
    if (kBytes.value[byteOf(c)]) {
      *next++ = c;
      ++pos;
      continue;
    }
    if (c == '\t' || c == '\n') {  // as XML normalises a value's blanks
      *next++ = ' ';
      ++pos;
      continue;
    }
    if (c != '&') return refused;  // '<', a carriage return, a control byte or one above ASCII
    const void* semicolon = std::memchr(data + pos, ';', std::min<size_t>(12, closeAt - pos));
    if (semicolon == nullptr) return refused;
    const size_t end = static_cast<size_t>(static_cast<const char*>(semicolon) - data);
    const char value = referenceValue(data + pos + 1, end - pos - 1);
    if (value == 0) return refused;
    *next++ = value;
    pos = end + 1;
  }
  *next++ = '\0';
  used += static_cast<size_t>(next - out);
  pos = closeAt + 1;
  return startTag;
}

PlainMarkup::Token PlainMarkup::startTagAt() {
  ++pos;  // '<'
  used = 0;
  count = 0;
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
    const size_t nameAt = count;
    const size_t keyAt = pos;
    if (!takeName()) return pos == length ? needMore : refused;
    // An attribute given twice is an error that expat reports. Names differ
    // mostly in length, which is compared first.
    const size_t keyLength = pos - keyAt;
    const size_t* starts = scratch.starts.data();
    for (size_t i = 1; i < nameAt; i += 2) {
      if (starts[i + 1] - starts[i] - 1 == keyLength &&
          std::memcmp(scratch.values.data() + starts[i], data + keyAt, keyLength) == 0)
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
  if (scratch.attributes.size() < count) scratch.attributes.resize(count);
  const char* base = scratch.values.data();
  for (size_t i = 1; i < count; ++i) scratch.attributes[i - 1] = base + scratch.starts[i];
  scratch.attributes[count - 1] = nullptr;
  if (!empty) {
    const size_t n = count > 1 ? scratch.starts[1] : used;  // the name and its zero
    if (openUsed + n > scratch.openNames.size()) scratch.openNames.resize((openUsed + n) * 2);
    std::memcpy(scratch.openNames.data() + openUsed, base, n);
    if (depthNow == scratch.openStarts.size()) scratch.openStarts.push_back(0);
    scratch.openStarts[depthNow++] = openUsed;
    openUsed += n;
  }
  tokenFinish = pos;
  return startTag;
}

PlainMarkup::Token PlainMarkup::endTagAt() {
  pos += 2;  // "</"
  used = 0;
  count = 0;
  if (!takeName()) return pos == length ? needMore : refused;
  while (pos < length && isBlank(data[pos])) ++pos;
  if (pos == length) return needMore;
  if (data[pos] != '>') return refused;
  ++pos;
  if (depthNow == 0) return refused;
  const size_t top = scratch.openStarts[depthNow - 1];
  if (openUsed - top != used || std::memcmp(scratch.openNames.data() + top, scratch.values.data(), used) != 0)
    return refused;
  --depthNow;
  openUsed = top;
  tokenFinish = pos;
  return endTag;
}
