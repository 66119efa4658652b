#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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
  text.reserve(size + 64);
  uint64_t state = 12345;
  while (text.size() < size) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += std::to_string(state >> 44) + "\t" + std::to_string((state >> 20) & 0xfff) + ".5\n";
  }
  text.resize(size);
  return text;
}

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
  EXPECT_TRUE(whole == text);
  EXPECT_EQ(source->size(), static_cast<int64_t>(text.size()));
  EXPECT_GE(static_cast<GzipSource&>(*source).accessPoints(), 3u);
  // Then back and forth: into the buffered tail, behind it, across access points.
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t positions[] = {n - 100, n - 40000, 10, (4 << 20) - 5, (9 << 20) + 77, 1, (12 << 20), 5 << 20, n - 1};
  for (int64_t at : positions) {
    SCOPED_TRACE(at);
    EXPECT_EQ(readAt(*source, at, 70000), text.substr(static_cast<size_t>(at), 70000));
  }
  EXPECT_EQ(readAt(*source, n, 10), "");
  EXPECT_EQ(readAt(*source, n + 5, 10), "");
  EXPECT_EQ(source->read(-1, nullptr, 1), -1);
  EXPECT_DOUBLE_EQ(source->fractionRead(n), 1.0);
}

// Damage ends the data where it is met: what came before reads as it was
// written, the end reads as the end of a file, and one message names the file,
// the byte of the file and the kind of damage.
TEST(GzipSource, MembersDamageAndPlainFiles) {
  const std::string a = sampleText(100000);
  const std::string b = sampleText(50000).substr(7);
  std::string twoMembers = gzipText(a) + gzipText(b, 1);
  std::string full = gzipText(a);
  auto changed = [](std::string text, size_t at, int bits) {
    text[at] = static_cast<char>(text[at] ^ bits);
    return text;
  };
  const size_t n = full.size();
  struct Case {
    const char* what;
    std::string content;
    std::string expected;  // all that reads out; when damaged, a prefix of it at least as long as the shortest
    size_t shortest;
    std::string message;   // empty for none
  };
  const Case cases[] = {
      {"two members", twoMembers, a + b, a.size() + b.size(), ""},
      {"trailing bytes that are not gzip", full + std::string(100, '\0'), a, a.size(), ""},
      {"cut off", full.substr(0, n / 2), a, 0, " are cut off at byte "},
      {"cut off in the trailer", full.substr(0, n - 3), a, a.size(), " are cut off at byte "},
      {"cut off in the second header", gzipText(a) + gzipText(b).substr(0, 5), a, a.size(), " are cut off"},
      {"cut off in the second member", gzipText(a) + gzipText(b).substr(0, 500), a + b, a.size(), " are cut off"},
      {"a bit flipped", changed(full, n / 2, 0x10), a, 0, " fail their check at byte "},
      {"CRC-32 wrong", changed(full, n - 8, 1), a, a.size(), " fail their check at byte " + std::to_string(n) +
                                                                  " of the file (their CRC-32 differs)"},
      {"length wrong", changed(full, n - 1, 1), a, a.size(), "(their length differs)"},
      {"first member's CRC-32 wrong", changed(twoMembers, n - 8, 1), a, a.size(), "their CRC-32 differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeTemp("x.gz", c.content);
    for (bool ahead : {false, true}) {
      std::unique_ptr<ByteSource> source = openByteSource(path.c_str());
      ASSERT_NE(source, nullptr);
      source->inflateAhead(ahead);
      testing::internal::CaptureStdout();
      std::string out;
      std::vector<char> chunk(65536);
      int64_t got = 0;
      for (int64_t at = 0; (got = source->read(at, chunk.data(), chunk.size())) > 0; at += got) {
        out.append(chunk.data(), static_cast<size_t>(got));
      }
      EXPECT_EQ(source->read(static_cast<int64_t>(out.size()), chunk.data(), 1), 0);  // said once only
      const std::string said = testing::internal::GetCapturedStdout();
      EXPECT_EQ(got, 0);
      EXPECT_EQ(source->size(), static_cast<int64_t>(out.size()));
      EXPECT_GE(out.size(), c.shortest);
      if (c.message.empty()) {
        EXPECT_TRUE(out == c.expected);
        EXPECT_EQ(said, "");
        EXPECT_EQ(static_cast<GzipSource&>(*source).damageAt(), -1);
      } else {
        // A flipped bit may give other bytes before inflate or the check notices.
        if (std::string(c.what) != "a bit flipped") {
          EXPECT_TRUE(c.expected.compare(0, out.size(), out) == 0);
        }
        EXPECT_EQ(static_cast<GzipSource&>(*source).damageAt(), static_cast<int64_t>(out.size()));
        EXPECT_EQ(said.find("Error! The compressed data of " + path), 0u) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_NE(said.find("it is read as if it ended after the first " + std::to_string(out.size()) + " bytes"),
                  std::string::npos)
            << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(source->error().empty());
      }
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

// Read ahead on a thread, reads in order and jumps give the same bytes as
// without it, and the inflated size is found as well.
TEST(GzipSource, InflatingAheadReadsTheSameBytes) {
  const std::string text = sampleText(11 << 20);
  std::string path = writeTemp("ahead.txt.gz", gzipText(text) + gzipText(text.substr(0, 3 << 20)));
  const std::string whole = text + text.substr(0, 3 << 20);
  std::unique_ptr<ByteSource> source = openByteSource(path.c_str());
  ASSERT_NE(source, nullptr);
  source->inflateAhead(true);
  std::string out;
  const size_t steps[] = {1, 4095, 65536, 300007, 1 << 20, 3 << 20};
  for (int64_t at = 0, k = 0;; k++) {
    std::string piece = readAt(*source, at, steps[k % 6]);
    if (piece.empty()) break;
    out += piece;
    at += static_cast<int64_t>(piece.size());
    if (k == 40) {  // a jump back in the middle, then on in order again
      EXPECT_EQ(readAt(*source, 10, 100), whole.substr(10, 100));
      EXPECT_EQ(readAt(*source, at, 1), whole.substr(static_cast<size_t>(at), 1));
      out += whole.substr(static_cast<size_t>(at), 1);
      at++;
    }
  }
  EXPECT_TRUE(out == whole);
  EXPECT_EQ(source->size(), static_cast<int64_t>(whole.size()));
  EXPECT_EQ(sizeOfSource(*source), static_cast<int64_t>(whole.size()));
  const int64_t positions[] = {5, (4 << 20) + 3, (12 << 20) + 9, static_cast<int64_t>(whole.size()) - 7};
  for (int64_t at : positions) EXPECT_EQ(readAt(*source, at, 50000), whole.substr(static_cast<size_t>(at), 50000));
}

TEST(GzipSource, NamesAndMagic) {
  const std::pair<const char*, bool> names[] = {{"a.gz", true},  {"a.mzML.GZ", true}, {"a.Gz", true},
                                                {".gz", true},   {"a.tgz", false},    {"a.gzip", false},
                                                {"gz", false},   {"", false}};
  for (const auto& n : names) EXPECT_EQ(hasGzipName(n.first), n.second) << n.first;
  EXPECT_TRUE(hasGzipMagic(writeTemp("m", gzipText("x")).c_str()));
  EXPECT_FALSE(hasGzipMagic(writeTemp("n", "\x1f").c_str()));
  EXPECT_FALSE(hasGzipMagic(tempPath("none").c_str()));
}
