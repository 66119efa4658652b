#include "io/Base64Encode.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELOMAR_BASE64_VECTORS 1
#endif

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits: a group of three bytes is two lookups.
struct PairTable {
  char pairs[4096][2];
  PairTable() {
    for (int i = 0; i < 4096; i++) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 63];
    }
  }
};
const PairTable kPairs;

// Whole groups of three bytes; returns how many bytes it took.
size_t encodeGroups(const unsigned char* in, size_t length, char* o) {
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
    std::memcpy(o, kPairs.pairs[v >> 12], 2);
    std::memcpy(o + 2, kPairs.pairs[v & 4095], 2);
    o += 4;
  }
  return i;
}

#if VELOMAR_BASE64_VECTORS
// 24 bytes to 32 characters a step: each 32-bit word gets the bytes b a c b of
// its group a b c, the four 6-bit values are moved into the word's four bytes
// by two multiplies, and each value becomes its character by adding the
// offset of its range of the alphabet. The peak arrays are most of an mzML
// file, so this is most of encoding one.
__attribute__((target("avx2"))) size_t encodeGroupsAvx2(const unsigned char* in, size_t length, char* o) {
  const __m256i shuffle = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                           1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i highMask = _mm256_set1_epi32(0x0fc0fc00), highMultiplier = _mm256_set1_epi32(0x04000040);
  const __m256i lowMask = _mm256_set1_epi32(0x003f03f0), lowMultiplier = _mm256_set1_epi32(0x01000010);
  // Offsets by range: A-Z, a-z, ten for 0-9, + and /.
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                           65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  const __m256i fiftyOne = _mm256_set1_epi8(51), twentyFive = _mm256_set1_epi8(25);
  size_t i = 0;
  // Each half loads 16 bytes of which it uses 12: 28 must be there.
  for (; i + 28 <= length; i += 24, o += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), shuffle);
    const __m256i values =
        _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(bytes, highMask), highMultiplier),
                        _mm256_mullo_epi16(_mm256_and_si256(bytes, lowMask), lowMultiplier));
    __m256i range = _mm256_subs_epu8(values, fiftyOne);
    range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, twentyFive));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), text);
  }
  return i + encodeGroups(in + i, length - i, o);
}

bool haveAvx2() { return __builtin_cpu_supports("avx2"); }
bool vectorsOn = haveAvx2();
#endif

}  // namespace

void useBase64Vectors(bool on) {
#if VELOMAR_BASE64_VECTORS
  vectorsOn = on && haveAvx2();
#else
  (void)on;
#endif
}

void appendBase64(std::string& out, const void* bytes, size_t length) {
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  const size_t start = out.size();
  out.resize(start + base64Length(length));
  char* o = &out[start];
#if VELOMAR_BASE64_VECTORS
  const size_t i = vectorsOn ? encodeGroupsAvx2(in, length, o) : encodeGroups(in, length, o);
#else
  const size_t i = encodeGroups(in, length, o);
#endif
  o += i / 3 * 4;
  if (i < length) {
    const bool two = i + 1 < length;
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | (two ? static_cast<uint32_t>(in[i + 1]) << 8 : 0u);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = two ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}
