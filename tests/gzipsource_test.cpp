/*
 * Packs generated text with gzip, reads it back through openByteSource and compares the bytes with
 * the text. The text comes from a fixed recurrence, so a failure repeats with the same bytes. The
 * first test reads forward to the end before it jumps about: the size is expected to be -1 before
 * that pass and known after it, and the access points are counted then. The second test runs
 * joined, cut and altered files through one read loop, and the last checks how gzip files are
 * recognised by name and by leading bytes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "io/ByteSource.h"
#include "io/GzipSource.h"

namespace {

// Text that compresses like a spectrum file (about 4:1) and has no repeating period.
std::string sampleText(size_t size) {
  std::string text;
  // A line has at most 7 + 1 + 4 + 3 = 15 characters, so the last one overshoots by at most 14 and
  // the text stays within the reserve.
  text.reserve(size + 64);
  uint64_t state = 12345;
  while (text.size() < size) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += std::to_string(state >> 44) + "\t" + std::to_string((state >> 20) & 0xfff) + ".5\n";
  }
  text.resize(size);
  return text;
}

// The end of the data (0) and an error (-1) both come back as an empty string, so a test that must
// tell them apart calls read() itself.
std::string readAt(ByteSource& source, int64_t position, size_t length) {
  std::string out(length, '\0');
  int64_t got = source.read(position, &out[0], length);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

}  // namespace

TEST(GzipSource, ReadsAnyPositionAsThePlainFile) {
  const std::string text = sampleText(13 << 20);  // three access points and more
  std::string path = writeTemp("big.txt.gz", gzipText(text));
  std::unique_ptr<ByteSource> source = openByteSource(path.c_str());
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(source->compressed());
  EXPECT_EQ(source->size(), -1);
  // Forward in odd steps, as a parser reads.
  std::string whole;
  for (int64_t at = 0;;) {
    std::string piece = readAt(*source, at, 300007);
    if (piece.empty()) break;
    whole += piece;
    at += static_cast<int64_t>(piece.size());
  }
  // Compared as a bool, because EXPECT_EQ would print both 13 MiB strings on a mismatch.
  EXPECT_TRUE(whole == text);
  EXPECT_EQ(source->size(), static_cast<int64_t>(text.size()));
  EXPECT_GE(static_cast<GzipSource&>(*source).accessPoints(), 3u);
  // Then back and forth: into the buffered tail, behind it, across access points.
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t positions[] = {n - 100, n - 40000, 10, (4 << 20) - 5, (9 << 20) + 77, 1, (12 << 20), 5 << 20, n - 1};
  for (int64_t at : positions) {
    SCOPED_TRACE(at);
    // substr stops at the end of the text: from n - 40000 both sides must give 40000 bytes, not
    // 70000. Elsewhere a short read fails.
    EXPECT_EQ(readAt(*source, at, 70000), text.substr(static_cast<size_t>(at), 70000));
  }
  EXPECT_EQ(readAt(*source, n, 10), "");
  EXPECT_EQ(readAt(*source, n + 5, 10), "");
  EXPECT_EQ(source->read(-1, nullptr, 1), -1);
  EXPECT_DOUBLE_EQ(source->fractionRead(n), 1.0);
}

TEST(GzipSource, MembersDamageAndPlainFiles) {
  const std::string a = sampleText(100000);
  // Shorter texts are prefixes of longer ones, so dropping 7 bytes makes b start at another point
  // of the text than a.
  const std::string b = sampleText(50000).substr(7);
  std::string twoMembers = gzipText(a) + gzipText(b, 1);
  std::string full = gzipText(a);
  std::string damaged = full;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  struct Case {
    const char* what;
    std::string content;
    std::string expected;  // what reads out before an error, if any
    bool fails;
  };
  const Case cases[] = {
      {"two members", twoMembers, a + b, false},
      {"trailing bytes that are not gzip", full + std::string(100, '\0'), a, false},
      {"cut off", full.substr(0, full.size() / 2), "", true},
      {"cut off in the trailer", full.substr(0, full.size() - 3), "", true},
      {"damaged", damaged, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ByteSource> source = openByteSource(writeTemp("x.gz", c.content).c_str());
    ASSERT_NE(source, nullptr);
    std::string out;
    std::vector<char> chunk(65536);
    int64_t got = 0;
    // got is declared outside the loop so that its last value, 0 at the end or -1 on an error, can
    // be judged below.
    for (int64_t at = 0; (got = source->read(at, chunk.data(), chunk.size())) > 0; at += got) {
      out.append(chunk.data(), static_cast<size_t>(got));
    }
    if (c.fails) {
      EXPECT_EQ(got, -1);
      EXPECT_FALSE(source->error().empty());
      EXPECT_TRUE(a.compare(0, out.size(), out) == 0);  // what came out is right as far as it goes
    } else {
      EXPECT_EQ(got, 0);
      EXPECT_TRUE(out == c.expected);
      EXPECT_EQ(source->size(), static_cast<int64_t>(c.expected.size()));
    }
  }
  // A .gz name on a file that is not gzip reads it as it is.
  std::unique_ptr<ByteSource> plain = openByteSource(writeTemp("plain.gz", "not gzip").c_str());
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->compressed());
  EXPECT_EQ(readAt(*plain, 4, 100), "gzip");
  EXPECT_EQ(openByteSource(tempPath("missing").c_str()), nullptr);
  EXPECT_EQ(openByteSource(::testing::TempDir().c_str()), nullptr);
}

TEST(GzipSource, NamesAndMagic) {
  const std::pair<const char*, bool> names[] = {{"a.gz", true},  {"a.mzML.GZ", true}, {"a.Gz", true},
                                                {".gz", true},   {"a.tgz", false},    {"a.gzip", false},
                                                {"gz", false},   {"", false}};
  for (const auto& n : names) EXPECT_EQ(hasGzipName(n.first), n.second) << n.first;
  EXPECT_TRUE(hasGzipMagic(writeTemp("m", gzipText("x")).c_str()));
  // One byte is only half of the two-byte gzip signature 1f 8b.
  EXPECT_FALSE(hasGzipMagic(writeTemp("n", "\x1f").c_str()));
  EXPECT_FALSE(hasGzipMagic(tempPath("none").c_str()));
}
