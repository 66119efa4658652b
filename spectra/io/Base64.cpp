#include "io/Base64.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Whole steps of 32 symbols, 24 bytes each, with AVX2 (the alphabet checked
// and mapped with nibble lookups): the symbols taken, up to the first step that
// holds anything else (a blank, '='), which the plain loops then read. Writes
// 32 bytes a step.
__attribute__((target("avx2"))) size_t decodeStepsAvx2(const unsigned char* in, size_t size, unsigned char* out) {
  const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                         0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                         0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                           -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask2F = _mm256_set1_epi8(0x2f);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                         9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t done = 0;
  while (done + 32 <= size) {
    __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
    const __m256i lo = _mm256_shuffle_epi8(lutLo, _mm256_and_si256(text, mask2F));
    const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(text, mask2F), hiNibbles));
    text = _mm256_add_epi8(text, roll);
    const __m256i pairs = _mm256_maddubs_epi16(text, _mm256_set1_epi32(0x01400140));
    __m256i bytes = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    out += 24;
    done += 32;
  }
  return done;
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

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
  // Room for the bytes and for the last store of the fast loops.
  if (out->size() < length + size / 4 * 3 + 32) out->resize(length + size / 4 * 3 + 32);
  unsigned char* const begin = out->data();
  unsigned char* next = begin + length;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* table = kBase64.value;
  size_t i = 0;
  while (i < size) {
    // Whole groups of four symbols, the bulk of any array, in one step.
    if (filled == 0) {
#if defined(__x86_64__)
      if (size - i >= 64 && haveAvx2()) {
        const size_t taken = decodeStepsAvx2(in + i, size - i, next);
        i += taken;
        next += taken / 4 * 3;
      }
#endif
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
