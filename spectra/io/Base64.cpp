#include "io/Base64.h"

#include <cstdint>
#include <cstring>

namespace {

// 0-63 for the alphabet, 64 for whitespace, 65 for '=', 255 for anything else.
struct Base64Table {
  unsigned char value[256];
  Base64Table() {
    std::memset(value, 255, sizeof value);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    for (unsigned char blank : {' ', '\t', '\r', '\n'}) value[blank] = 64;
    value[static_cast<unsigned char>('=')] = 65;
  }
};
const Base64Table kBase64;

// Two symbols at once: their 12 bits, or 0xF000 and above when either is not
// in the alphabet. Indexed by the two bytes as they lie in memory.
struct Base64PairTable {
  uint16_t value[65536];
  Base64PairTable() {
    for (unsigned first = 0; first < 256; ++first) {
      for (unsigned second = 0; second < 256; ++second) {
        const unsigned a = kBase64.value[first], b = kBase64.value[second];
        uint16_t pair = a < 64 && b < 64 ? static_cast<uint16_t>(a << 6 | b) : uint16_t{0xF000};
        unsigned char bytes[2] = {static_cast<unsigned char>(first), static_cast<unsigned char>(second)};
        uint16_t key;
        std::memcpy(&key, bytes, 2);
        value[key] = pair;
      }
    }
  }
};
const Base64PairTable kBase64Pairs;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// out keeps its bytes until finish(), so that a buffer reused from scan to scan
// is not cleared and filled with zeros again before every decode.
Base64Decoder::Base64Decoder(std::vector<unsigned char>* target) : out(target) {}

void Base64Decoder::add(const char* text, size_t size) {
  for (size_t j = size; j > 0; --j) {
    if (!isBlank(text[j - 1])) {
      symbolSeen = true;
      last = text[j - 1];
      break;
    }
  }
  if (broken) return;
  // Room for the bytes and for the last eight-byte store of the fast loop.
  if (out->size() < length + size / 4 * 3 + 8) out->resize(length + size / 4 * 3 + 8);
  unsigned char* const begin = out->data();
  unsigned char* next = begin + length;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* table = kBase64.value;
  size_t i = 0;
  while (i < size) {
    // Whole groups of four symbols, the bulk of any array, in one step.
    if (filled == 0) {
      // Eight symbols, six bytes, through the pair table.
      const uint16_t* pairs = kBase64Pairs.value;
      while (i + 8 <= size) {
        uint16_t k[4];
        std::memcpy(k, in + i, 8);
        const unsigned a = pairs[k[0]], b = pairs[k[1]], c = pairs[k[2]], d = pairs[k[3]];
        if ((a | b | c | d) >= 0x1000) break;
        const uint64_t bits = (uint64_t{a} << 36 | uint64_t{b} << 24 | uint64_t{c} << 12 | d) << 16;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const uint64_t bigEndian = bits;
#else
        const uint64_t bigEndian = __builtin_bswap64(bits);
#endif
        std::memcpy(next, &bigEndian, 8);
        next += 6;
        i += 8;
      }
      while (i + 4 <= size) {
        unsigned int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        if ((a | b | c | d) >= 64) break;
        unsigned int bits = (a << 18) | (b << 12) | (c << 6) | d;
        next[0] = static_cast<unsigned char>(bits >> 16);
        next[1] = static_cast<unsigned char>(bits >> 8);
        next[2] = static_cast<unsigned char>(bits);
        next += 3;
        i += 4;
      }
      if (i >= size) break;
    }
    unsigned char v = table[in[i++]];
    if (v == 64) continue;
    if (v == 255 || (v < 64 && padding > 0)) {  // outside the alphabet, or data after the padding
      broken = true;
      break;
    }
    if (v == 65) {
      ++padding;
      continue;
    }
    group = (group << 6) | v;
    if (++filled == 4) {
      *next++ = static_cast<unsigned char>(group >> 16);
      *next++ = static_cast<unsigned char>(group >> 8);
      *next++ = static_cast<unsigned char>(group);
      group = 0;
      filled = 0;
    }
  }
  length = static_cast<size_t>(next - begin);
}

bool Base64Decoder::finish() {
  // A last group of 2 or 3 symbols holds 1 or 2 bytes, padded or not.
  if (broken || filled == 1 || padding > 2 || (padding > 0 && filled == 0)) {
    out->clear();
    return false;
  }
  out->resize(length + 2);
  unsigned char* next = out->data() + length;
  if (filled == 2) {
    *next++ = static_cast<unsigned char>(group >> 4);
  } else if (filled == 3) {
    *next++ = static_cast<unsigned char>(group >> 10);
    *next++ = static_cast<unsigned char>(group >> 2);
  }
  out->resize(static_cast<size_t>(next - out->data()));
  return true;
}

bool decodeBase64(const char* text, size_t size, std::vector<unsigned char>* out) {
  Base64Decoder decoder(out);
  decoder.add(text, size);
  return decoder.finish();
}
