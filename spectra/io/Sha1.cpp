/*
 * Hashes a byte stream given in pieces of any length. update keeps an unfinished 64-byte block in
 * pending and passes whole blocks to blocks, which runs either the processor's SHA instructions or
 * the plain rounds. Both advance the same five state words in the same way, so a switch between
 * calls leaves the digest unchanged. hexDigest sends its padding through update, so it comes last
 * and once per object.
 */
#include "io/Sha1.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define VELOMAR_SHA_INSTRUCTIONS 1
#endif

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

#if VELOMAR_SHA_INSTRUCTIONS
// The SHA instructions of x86 processors do four rounds a step, several times
// faster than the plain rounds; checksumming a whole output file is then a
// small part of writing it.
bool haveShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 7 is read only where it exists. shaBlocks also needs SSSE3 for its byte shuffle and
  // SSE4.1 for its final extract.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool sha = (b >> 29) & 1;
  __cpuid(1, a, b, c, d);
  const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
  return sha && ssse3 && sse41;
}

// Rounds 4J to 4J + 3. M holds the message words of four steps in turn; each
// step also prepares the words of the steps up to three ahead.
template <int J>
__attribute__((target("sha,sse4.1,ssse3"))) inline void shaStep(__m128i& abcd, __m128i (&e)[2], __m128i (&m)[4]) {
  if constexpr (J == 0)
    e[0] = _mm_add_epi32(e[0], m[0]);
  else
    e[J % 2] = _mm_sha1nexte_epu32(e[J % 2], m[J % 4]);
  // Saved before the rounds change abcd, because the next step derives its e from this a.
  e[(J + 1) % 2] = abcd;
  // Words 16 to 19 replace m[0] in three stages: msg1 at J = 1, the xor at J = 2 and msg2 at J =
  // 3, just before step 4 uses them. The bounds of 19 skip groups past word 79.
  if constexpr (J >= 3 && J + 1 <= 19) m[(J + 1) % 4] = _mm_sha1msg2_epu32(m[(J + 1) % 4], m[J % 4]);
  // J / 5 picks the function and constant for 20 rounds: steps 0 to 4 give 0, steps 15 to 19 give
  // 3. The instruction takes it as an immediate, hence the template parameter.
  abcd = _mm_sha1rnds4_epu32(abcd, e[J % 2], J / 5);
  if constexpr (J >= 1 && J + 3 <= 19) m[(J + 3) % 4] = _mm_sha1msg1_epu32(m[(J + 3) % 4], m[J % 4]);
  if constexpr (J >= 2 && J + 2 <= 19) m[(J + 2) % 4] = _mm_xor_si128(m[(J + 2) % 4], m[J % 4]);
}

template <int... J>
__attribute__((target("sha,sse4.1,ssse3"))) inline void shaSteps(__m128i& abcd, __m128i (&e)[2], __m128i (&m)[4],
                                                                  std::integer_sequence<int, J...>) {
  (shaStep<J>(abcd, e, m), ...);
}

__attribute__((target("sha,sse4.1,ssse3"))) void shaBlocks(uint32_t* state, const unsigned char* p, size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // The instructions expect a in the highest lane, so the lanes are reversed here and back again
  // at the store.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; blocks--, p += 64) {
    const __m128i abcdSaved = abcd, eSaved = e0;
    __m128i m[4];
    for (int i = 0; i < 4; i++)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byteSwap);
    __m128i e[2] = {e0, e0};
    shaSteps(abcd, e, m, std::make_integer_sequence<int, 20>());
    // Step 19 left in e[0] the abcd from before the last four rounds; its a, rotated, is the final
    // e, and eSaved is added to it.
    e0 = _mm_sha1nexte_epu32(e[0], eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool shaInstructionsOn = haveShaInstructions();
#endif

}  // namespace

void Sha1::useInstructions(bool on) {
#if VELOMAR_SHA_INSTRUCTIONS
  shaInstructionsOn = on && haveShaInstructions();
#else
  (void)on;
#endif
}

Sha1::Sha1() : state{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::blocks(const unsigned char* p, size_t count) {
#if VELOMAR_SHA_INSTRUCTIONS
  if (shaInstructionsOn) return shaBlocks(state, p, count);
#endif
  for (; count > 0; count--, p += 64) block(p);
}

void Sha1::block(const unsigned char* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++)
    w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | static_cast<uint32_t>(p[4 * i + 1]) << 16 |
           static_cast<uint32_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void Sha1::update(const void* bytes, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  total += length;
  if (pendingLength > 0) {
    // With 50 bytes pending and 100 given, 14 complete the block, 64 are hashed straight from the
    // caller's memory and 22 become pending.
    const size_t take = std::min(length, 64 - pendingLength);
    std::memcpy(pending + pendingLength, p, take);
    pendingLength += take;
    p += take;
    length -= take;
    if (pendingLength < 64) return;
    blocks(pending, 1);
    pendingLength = 0;
  }
  blocks(p, length / 64);
  p += length / 64 * 64;
  length %= 64;
  std::memcpy(pending, p, length);
  pendingLength = length;
}

std::string Sha1::hexDigest() {
  // Taken before the padding, since update counts those bytes in total too.
  const uint64_t bits = total * 8;
  const unsigned char one = 0x80;
  update(&one, 1);
  // Zeros run up to byte 56 so that the 8 length bytes end the block. With 60 bytes pending, the
  // padding spills into a second block.
  const unsigned char zero = 0;
  while (pendingLength != 56) update(&zero, 1);
  unsigned char length[8];
  for (int i = 0; i < 8; i++) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  update(length, 8);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint32_t s : state)
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(s >> shift) & 15]);
  return out;
}
