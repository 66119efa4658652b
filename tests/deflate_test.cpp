// Deflating and inflating peak arrays: the standard bytes are zlib compress()'s,
// the fast ones are zlib streams of the same values, and the whole-array inflate
// takes and refuses what zlib's own inflate does.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/Deflate.h"
#include "io/Inflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Arrays of the shapes a run meets: empty, a few bytes, peak-like, long runs.
std::vector<Bytes> sampleArrays() {
  std::mt19937 random(7);
  std::vector<Bytes> arrays{Bytes{}, Bytes{1}, Bytes(100, 0), Bytes(kFastDeflateSmallest, 9)};
  for (size_t n : {12u, 500u, 4000u, 60000u}) {
    Bytes b(n * 8);
    for (size_t i = 0; i < n; i++) {
      const double mz = 100.0 + static_cast<double>(i) * 0.37 + std::uniform_real_distribution<double>(0, 0.1)(random);
      std::memcpy(b.data() + i * 8, &mz, 8);
    }
    arrays.push_back(std::move(b));
  }
  return arrays;
}

Bytes deflated(const Bytes& in, bool fast) {
  Bytes out(deflateBound(in.size(), fast));
  size_t written = 0;
  EXPECT_TRUE(deflateArray(in.data(), in.size(), out.data(), out.size(), written, fast));
  out.resize(written);
  return out;
}

Bytes zlibCompress(const Bytes& in) {
  uLongf length = compressBound(static_cast<uLong>(in.size()));
  Bytes out(length);
  const unsigned char none = 0;
  EXPECT_EQ(compress(out.data(), &length, in.empty() ? &none : in.data(), static_cast<uLong>(in.size())), Z_OK);
  out.resize(length);
  return out;
}

TEST(Deflate, StandardIsCompressByteForByteAcrossReusesAndThreads) {
  const std::vector<Bytes> arrays = sampleArrays();
  // Twice over on this thread, so that each array meets a state reset from another.
  for (int round = 0; round < 2; round++)
    for (const Bytes& a : arrays) EXPECT_EQ(deflated(a, false), zlibCompress(a)) << a.size() << " bytes";
  bool allSame = true;
  std::thread other([&] {
    for (auto it = arrays.rbegin(); it != arrays.rend(); ++it) allSame = allSame && deflated(*it, false) == zlibCompress(*it);
  });
  other.join();
  EXPECT_TRUE(allSame);
}

TEST(Deflate, FastGivesZlibStreamsOfTheSameValues) {
  for (const Bytes& a : sampleArrays()) {
    const Bytes packed = deflated(a, true);
    Bytes back(a.size() + 1);
    uLongf length = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &length, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    back.resize(length);
    EXPECT_EQ(back, a) << a.size() << " bytes";
    // Arrays too short for libdeflate to do well get zlib's own stream.
    if (a.size() < kFastDeflateSmallest) {
      EXPECT_EQ(packed, zlibCompress(a));
    }
  }
}

// Very regular peaks, in groups of four with one intensity in five, as some
// instruments' files hold them: level 3 shrinks them below an eighth, and level
// 6 does better still on the intensities.
std::vector<Bytes> denseArrays() {
  std::vector<Bytes> arrays;
  for (size_t n : {40u, 245u, 5000u}) {
    Bytes mz(n * 8), intensity(n * 4);
    for (size_t i = 0; i < n; i++) {
      const double m = 400.0 + static_cast<double>(i / 4) * 0.5 + static_cast<double>(i % 4) * 0.001;
      const float v = i % 5 == 0 ? 100.0f : 0.0f;
      std::memcpy(mz.data() + i * 8, &m, 8);
      std::memcpy(intensity.data() + i * 4, &v, 4);
    }
    arrays.push_back(std::move(mz));
    arrays.push_back(std::move(intensity));
  }
  return arrays;
}

Bytes libdeflateStream(const Bytes& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_zlib_compress_bound(c, in.size()));
  out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// The fast stream of an array is level 3's, or level 6's where level 3 left it
// below an eighth and level 6 is smaller still; it reads back to the array.
TEST(Deflate, FastKeepsTheSmallerStreamOfDenseArrays) {
  std::vector<Bytes> arrays = sampleArrays();
  for (Bytes& a : denseArrays()) arrays.push_back(std::move(a));
  int dense = 0;
  for (const Bytes& a : arrays) {
    if (a.size() < kFastDeflateSmallest) continue;
    SCOPED_TRACE(std::to_string(a.size()) + " bytes");
    const Bytes fast = deflated(a, true);
    const Bytes first = libdeflateStream(a, kFastDeflateLevel);
    const Bytes again = libdeflateStream(a, kDenseDeflateLevel);
    const bool isDense = first.size() < a.size() / kDenseShareDivisor;
    dense += isDense && again.size() < first.size();
    EXPECT_EQ(fast.size(), isDense ? std::min(first.size(), again.size()) : first.size());
    Bytes back(a.size());
    uLongf length = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &length, fast.data(), static_cast<uLong>(fast.size())), Z_OK);
    EXPECT_EQ(back, a);
  }
  EXPECT_GE(dense, 1);  // an array met the case the second level is for
}

TEST(Deflate, RefusesTooLittleRoom) {
  const Bytes a(5000, 3);
  for (bool fast : {false, true}) {
    Bytes out(4);
    size_t written = 0;
    EXPECT_FALSE(deflateArray(a.data(), a.size(), out.data(), out.size(), written, fast));
  }
}

// A stream with a far back-reference whose header claims a 512-byte window.
Bytes smallWindowStream() {
  Bytes data(4000);
  std::mt19937 random(3);
  for (size_t i = 0; i < 2000; i++) data[i] = static_cast<unsigned char>(random());
  std::memcpy(data.data() + 2000, data.data(), 2000);  // a repeat 2000 bytes back
  Bytes s = zlibCompress(data);
  s[0] = 0x18;  // CINFO 1: a 512-byte window
  s[1] = static_cast<unsigned char>(s[1] & 0xe0);
  s[1] = static_cast<unsigned char>(s[1] + (31 - ((s[0] * 256 + s[1]) % 31)) % 31);
  return s;
}

TEST(Inflate, WholeArrayJudgesAsZlibInflateDoes) {
  const Bytes values = sampleArrays()[6];  // 4000 peaks
  const Bytes good = zlibCompress(values);
  Bytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes badChecksum = good;
  badChecksum.back() ^= 1;
  const Bytes cut(good.begin(), good.end() - 5);
  const Bytes empty = zlibCompress(Bytes{});
  struct Case {
    const char* what;
    Bytes stream;
    size_t expected;
    bool taken;
  };
  const Case cases[] = {
      {"whole", good, values.size(), true},
      {"bytes after the stream", trailing, values.size(), true},
      {"fewer bytes than the record says", good, values.size() + 8, false},
      {"more bytes than the record says", good, values.size() - 8, false},
      {"checksum wrong", badChecksum, values.size(), false},
      {"cut off", cut, values.size(), false},
      {"no stream", Bytes{}, 0, false},
      {"empty array", empty, 0, true},
      {"not zlib", Bytes(50, 0xff), values.size(), false},
      // Both take what history holds, whatever window the header names.
      {"a reference past the window the header names", smallWindowStream(), 4000, true},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(inflateExactly(c.stream.data(), c.stream.size(), c.expected, out), c.taken) << c.what;
    if (c.taken) {
      EXPECT_EQ(out.size(), c.expected) << c.what;
    }
    if (c.taken && c.expected == values.size()) {
      EXPECT_EQ(out, values) << c.what;
    }
    // zlib's own bounded inflate, which arrays too large to inflate whole go to.
    Bytes viaZlib;
    const bool zlibTakes = inflateBounded(c.stream.data(), c.stream.size(), c.expected + 1, viaZlib) ==
                               InflateEnd::complete &&
                           viaZlib.size() == c.expected;
    EXPECT_EQ(zlibTakes, c.taken) << c.what;
  }
}

}  // namespace
