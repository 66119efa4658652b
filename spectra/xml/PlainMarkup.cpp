#include "xml/PlainMarkup.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct ByteClasses {
  bool nameStart[256];
  bool nameChar[256];
  bool value[256];  // stands for itself in a value (the quote aside)
  bool blank[256];
  ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      blank[c] = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      nameStart[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
      nameChar[c] = nameStart[c] || (c >= '0' && c <= '9') || c == '.' || c == '-';
      value[c] = c >= 0x20 && c < 0x7F && c != '<' && c != '&';
    }
  }
};
const ByteClasses kBytes;

unsigned char byteOf(char c) { return static_cast<unsigned char>(c); }

// The scans below take the data and a position as arguments, not as members,
// so that the position stays in a register: a byte read through a char
// pointer might be the member itself, for all the compiler knows.

// The end of the name that begins at p; p when none does.
size_t nameEnd(const char* data, size_t p, size_t length) {
  if (p == length || !kBytes.nameStart[byteOf(data[p])]) return p;
  ++p;
  while (p < length && kBytes.nameChar[byteOf(data[p])]) ++p;
  return p;
}

size_t blanksEnd(const char* data, size_t p, size_t length) {
  while (p < length && kBytes.blank[byteOf(data[p])]) ++p;
  return p;
}

// The searches below look at sixteen bytes a step where the data hold that
// many: the values and short texts of a tag-dense file then cost a step or
// two each, and long texts run at the speed of a memchr.

// The first byte in [from, to) that a value does not hold as itself: the
// quote, '<', '&', or one outside printable ASCII.
size_t plainValueEnd(const char* data, size_t from, size_t to, char quote) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20);  // signed: bytes above ASCII count as below it too
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i q = _mm_set1_epi8(quote);
  while (from + 16 <= to) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del)),
                                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                                                  _mm_cmpeq_epi8(v, q)));
    const int mask = _mm_movemask_epi8(bad);
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  while (from < to && kBytes.value[byteOf(data[from])] && data[from] != quote) ++from;
  return from;
}

// The first '<', '&' or ']' in [from, to): the end of a text, a reference, or
// perhaps the "]]>" that expat refuses in text.
size_t textStop(const char* data, size_t from, size_t to) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i bracket = _mm_set1_epi8(']');
  auto stops = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)), _mm_cmpeq_epi8(v, bracket));
  };
  if (from + 16 <= to) {
    const int mask = _mm_movemask_epi8(stops(from));
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
  while (from + 32 <= to) {  // long texts: two steps a turn
    const __m128i a = stops(from);
    const __m128i b = stops(from + 16);
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) {
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                            static_cast<unsigned>(_mm_movemask_epi8(b)) << 16;
      return from + static_cast<size_t>(__builtin_ctz(mask));
    }
    from += 32;
  }
  while (from + 16 <= to) {
    const int mask = _mm_movemask_epi8(stops(from));
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  while (from < to && data[from] != '<' && data[from] != '&' && data[from] != ']') ++from;
  return from;
}

// The character a reference stands for, 0 for one left to expat: the five
// named entities, and character references below 128 to characters of XML.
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
  // Control characters other than tab, line feed and carriage return are not
  // characters of XML, not even by reference: expat refuses them.
  const bool xmlChar = code >= 0x20 || code == '\t' || code == '\n' || code == '\r';
  return xmlChar && code <= 127 ? static_cast<char>(code) : 0;
}

}  // namespace

PlainMarkup::PlainMarkup(const char* bytes, size_t size, PlainMarkupScratch& reused, Strings strings)
    : data(bytes), length(size), scratch(reused), copying(strings == copies) {}

void PlainMarkup::resume(const char* bytes, size_t size) {
  data = bytes;
  length = size;
  pos = 0;
  tokenBegin = tokenFinish = 0;
}

// Text is handed over as written, for the caller to judge (a byte outside
// ASCII); only what would make expat report other bytes (a reference) or
// refuse them ("]]>") is refused here. Peak texts are most of a file: one
// search over them is what the plain reading costs.
PlainMarkup::Token PlainMarkup::textAt() {
  size_t at = pos;
  for (;;) {
    at = textStop(data, at, length);
    if (at == length) return needMore;
    const char c = data[at];
    if (c == '<') break;
    if (c == '&') return refused;
    ++at;  // past a ']'
    if (at < length && data[at] != ']') continue;
    if (at + 1 >= length) return needMore;
    if (data[at + 1] == '>') return refused;
  }
  pos = at;
  tokenFinish = at;
  return text;
}

template <bool kCopy>
void PlainMarkup::keep(size_t at, size_t n) {
  if (!kCopy) {
    addView(data + at, n);
    return;
  }
  beginString();
  char* out = room(n + 1);
  std::memcpy(out, data + at, n);
  out[n] = '\0';
  used += n + 1;
}

// Inlined where a tag is read: names are most of what a tag holds.
template <bool kCopy>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool PlainMarkup::takeName() {
  const size_t end = nameEnd(data, pos, length);
  if (end == pos) return false;
  keep<kCopy>(pos, end - pos);
  pos = end;
  return true;
}

template <bool kCopy>
PlainMarkup::Token PlainMarkup::takeValue(char quote) {
  // Most values are plain: their bytes up to the quote go over in one piece.
  const size_t plain = plainValueEnd(data, pos, length, quote);
  if (plain == length) return needMore;
  if (data[plain] == quote) {
    keep<kCopy>(pos, plain - pos);
    pos = plain + 1;
    return startTag;
  }
  const void* close = std::memchr(data + plain, quote, length - plain);
  if (close == nullptr) return needMore;
  return decodeValue<kCopy>(static_cast<size_t>(static_cast<const char*>(close) - data));
}

// A value with references or blanks to turn into spaces, decoded into values.
template <bool kCopy>
PlainMarkup::Token PlainMarkup::decodeValue(size_t closeAt) {
  const size_t at = used;
  if (kCopy) beginString();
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
  const size_t n = static_cast<size_t>(next - out);
  *next = '\0';
  used += n + 1;
  pos = closeAt + 1;
  if (!kCopy) {
    // Where values lies is known once the tag is read: the view is placed then.
    if (2 * decodedCount + 2 > scratch.starts.size()) scratch.starts.resize(2 * decodedCount + 2);
    scratch.starts[2 * decodedCount] = count;
    scratch.starts[2 * decodedCount + 1] = at;
    ++decodedCount;
    addView(data, n);
  }
  return startTag;
}

bool PlainMarkup::sameAsOpen(const char* name, size_t n) const {
  if (depthNow == 0) return false;
  const size_t top = scratch.openStarts[depthNow - 1];
  if (openUsed - top != n + 1) return false;
  const char* open = scratch.openNames.data() + top;
  for (size_t i = 0; i < n; ++i)  // names are short: no call
    if (open[i] != name[i]) return false;
  return true;
}

template <bool kCopy>
PlainMarkup::Token PlainMarkup::startTagAt() {
  ++pos;  // '<'
  used = 0;
  count = 0;
  decodedCount = 0;
  if (!takeName<kCopy>()) return pos == length ? needMore : refused;
  for (;;) {
    const size_t before = pos;
    pos = blanksEnd(data, pos, length);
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
    if (!takeName<kCopy>()) return pos == length ? needMore : refused;
    // An attribute given twice is an error that expat reports. Names differ
    // mostly in length, which is compared first.
    const size_t keyLength = pos - keyAt;
    if (kCopy) {
      const size_t* starts = scratch.starts.data();
      for (size_t i = 1; i < nameAt; i += 2) {
        if (starts[i + 1] - starts[i] - 1 == keyLength &&
            scratch.values[starts[i]] == data[keyAt] &&
          std::memcmp(scratch.values.data() + starts[i], data + keyAt, keyLength) == 0)
          return refused;
      }
    } else {
      const std::string_view* held = scratch.views.data();
      for (size_t i = 1; i < nameAt; i += 2) {
        if (held[i].size() == keyLength && held[i][0] == data[keyAt] &&
            std::memcmp(held[i].data(), data + keyAt, keyLength) == 0)
          return refused;
      }
    }
    pos = blanksEnd(data, pos, length);
    if (pos == length) return needMore;
    if (data[pos] != '=') return refused;
    pos = blanksEnd(data, pos + 1, length);
    if (pos == length) return needMore;
    const char quote = data[pos];
    if (quote != '"' && quote != '\'') return refused;
    ++pos;
    const Token value = takeValue<kCopy>(quote);
    if (value != startTag) return value;
  }
  // The strings are placed; their addresses are taken once values stops growing.
  const char* base = scratch.values.data();
  const char* openName = nullptr;
  size_t openLength = 0;
  if (kCopy) {
    if (scratch.attributes.size() < count) scratch.attributes.resize(count);
    for (size_t i = 1; i < count; ++i) scratch.attributes[i - 1] = base + scratch.starts[i];
    scratch.attributes[count - 1] = nullptr;
    openName = base;
    openLength = (count > 1 ? scratch.starts[1] : used) - 1;
  } else {
    std::string_view* held = scratch.views.data();
    for (size_t k = 0; k < decodedCount; ++k) {
      std::string_view& v = held[scratch.starts[2 * k]];
      v = std::string_view(base + scratch.starts[2 * k + 1], v.size());
    }
    openName = held[0].data();
    openLength = held[0].size();
  }
  if (!empty) {
    const size_t n = openLength + 1;  // the name and its zero
    if (openUsed + n > scratch.openNames.size()) scratch.openNames.resize((openUsed + n) * 2);
    char* to = scratch.openNames.data() + openUsed;
    std::memcpy(to, openName, openLength);
    to[openLength] = '\0';
    if (depthNow == scratch.openStarts.size()) scratch.openStarts.push_back(0);
    scratch.openStarts[depthNow++] = openUsed;
    openUsed += n;
  }
  tokenFinish = pos;
  return startTag;
}

template <bool kCopy>
PlainMarkup::Token PlainMarkup::endTagAt() {
  pos += 2;  // "</"
  used = 0;
  count = 0;
  if (!takeName<kCopy>()) return pos == length ? needMore : refused;
  pos = blanksEnd(data, pos, length);
  if (pos == length) return needMore;
  if (data[pos] != '>') return refused;
  ++pos;
  const bool closes = kCopy ? sameAsOpen(scratch.values.data(), used - 1)
                              : sameAsOpen(scratch.views[0].data(), scratch.views[0].size());
  if (!closes) return refused;
  --depthNow;
  openUsed = scratch.openStarts[depthNow];
  tokenFinish = pos;
  return endTag;
}

PlainMarkup::Token PlainMarkup::next() {
  tokenBegin = pos;
  if (pos == length) return needMore;
  if (data[pos] != '<') return textAt();
  if (pos + 1 == length) return needMore;
  const char c = data[pos + 1];
  if (c == '/') return copying ? endTagAt<true>() : endTagAt<false>();
  if (c == '!' || c == '?') return refused;
  return copying ? startTagAt<true>() : startTagAt<false>();
}
