/*
 * Finds where an integer or real field ends without converting it. Both scanners step a Cursor
 * over the text one character at a time and report whether what they consumed is a whole field.
 * When hitLimit is set the answer may change with more text, so DvInput fills its buffer and scans
 * the field again from its start.
 */
#include "features/DvInput.h"

#include <cctype>

namespace {

// A cursor for the scanners that notes when it looks past the buffer.
struct Cursor {
  const char* p;
  const char* limit;
  bool& hitLimit;
  // At the limit this gives -1, which matches no character test, so take cannot step past the
  // buffer.
  int peek() {
    if (p == limit) {
      hitLimit = true;
      return -1;
    }
    return static_cast<unsigned char>(*p);
  }
  int lowerPeek() {
    int c = peek();
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  }
  bool take(bool ok) {
    if (ok) ++p;
    return ok;
  }
  bool digit() { return take(isDigit(peek())); }
  bool hexDigit() {
    int c = lowerPeek();
    return take(isDigit(c) || (c >= 'a' && c <= 'f'));
  }
  bool letter(char l) { return take(lowerPeek() == l); }
  static bool isDigit(int c) { return c >= '0' && c <= '9'; }
};

}  // namespace

namespace dvinput {

const char* scanInteger(const char* first, const char* limit, bool& whole, bool& hitLimit) {
  Cursor c{first, limit, hitLimit};
  int ch = c.peek();
  c.take(ch == '+' || ch == '-');
  whole = c.digit();
  while (c.digit()) {
  }
  return c.p;
}

const char* scanReal(const char* first, const char* limit, bool& whole, bool& hitLimit) {
  Cursor c{first, limit, hitLimit};
  whole = false;
  int ch = c.peek();
  c.take(ch == '+' || ch == '-');
  ch = c.lowerPeek();
  if (ch == 'i') {
    c.take(true);
    if (!c.letter('n') || !c.letter('f')) return c.p;
    whole = true;
    // "inf" is whole by itself, but a further "i" commits to "infinity": "infin" is consumed and
    // is not whole.
    if (c.lowerPeek() != 'i') return c.p;
    c.take(true);
    whole = c.letter('n') && c.letter('i') && c.letter('t') && c.letter('y');
    return c.p;
  }
  if (ch == 'n') {
    c.take(true);
    if (!c.letter('a') || !c.letter('n')) return c.p;
    whole = true;
    if (c.peek() != '(') return c.p;
    c.take(true);
    for (int n = c.peek(); n >= 0 && (std::isalnum(n) || n == '_'); n = c.peek()) c.take(true);
    whole = c.take(c.peek() == ')');
    return c.p;
  }
  bool hex = false;
  bool digits = false;
  if (ch == '0') {
    c.take(true);
    digits = true;
    if (c.lowerPeek() == 'x') {
      c.take(true);
      hex = true;
      // The zero of "0x" is only a prefix, so "0x" alone is not whole while "0x1" is.
      digits = false;
    }
  }
  auto digit = [&] { return hex ? c.hexDigit() : c.digit(); };
  while (digit()) digits = true;
  if (c.take(c.peek() == '.'))
    while (digit()) digits = true;
  if (!digits) return c.p;
  if (c.take(c.lowerPeek() == (hex ? 'p' : 'e'))) {
    ch = c.peek();
    c.take(ch == '+' || ch == '-');
    // The exponent mark is already consumed, so "1e" or "1e+" fails as a field instead of being
    // read as 1.
    if (!c.digit()) return c.p;
    while (c.digit()) {
    }
  }
  whole = true;
  return c.p;
}

}  // namespace dvinput
