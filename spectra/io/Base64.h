// Internal to Velomar: decoding base64 as the XML formats carry binary arrays
// in it (the encoder is in io/Base64Encode.h). Decoding skips blanks (writers wrap the text in lines) and refuses any other
// character outside the alphabet or a misplaced padding. Nothing here throws.
#ifndef VELOMAR_IO_BASE64_H
#define VELOMAR_IO_BASE64_H

#include <cstddef>
#include <string>
#include <vector>

// Decodes text that comes in pieces, so that an array is decoded straight from
// a file's buffer: add() the pieces in order, then finish(), which is false
// when the text is broken (out is then empty). out holds the decoded bytes once
// finish() returns, not before.
class Base64Decoder {
 public:
  explicit Base64Decoder(std::vector<unsigned char>* out);
  void add(const char* text, size_t size);
  bool finish();
  // Whether the text held anything but blanks, and whether the last that was
  // not a blank was a '='.
  bool anySymbol() const { return symbolSeen; }
  bool endsWithPadding() const { return symbolSeen && last == '='; }

 private:
  std::vector<unsigned char>* out;
  size_t length = 0;  // bytes decoded into out so far
  unsigned int group = 0;
  int filled = 0;
  int padding = 0;
  bool broken = false;
  bool symbolSeen = false;
  char last = 0;
};

// The whole text at once; false, with out empty, when it is broken.
bool decodeBase64(const char* text, size_t size, std::vector<unsigned char>* out);
inline bool decodeBase64(const std::string& text, std::vector<unsigned char>* out) {
  return decodeBase64(text.data(), text.size(), out);
}

#endif
