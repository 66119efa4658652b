#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MSReader.h"
#include "MzmlFixture.h"
#include "TestFiles.h"
#include "io/ByteSource.h"
#include "io/GzipSource.h"
#include "velomar/ReaderMessages.h"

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
  // Past the end while resumed far before it: the size stays, the end reads on.
  EXPECT_EQ(readAt(*source, 5 << 20, 10), text.substr(5 << 20, 10));
  EXPECT_EQ(readAt(*source, n + 5, 10), "");
  EXPECT_EQ(source->size(), n);
  EXPECT_EQ(readAt(*source, n - 100, 200), text.substr(static_cast<size_t>(n - 100)));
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
      ReaderMessages messages;
      std::unique_ptr<ByteSource> source = openByteSource(path.c_str(), nullptr, &messages);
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

// Data that inflate far beyond their size keep few access points, and small
// ones: memory follows the file's size, not the inflated size.
TEST(GzipSource, AccessPointsFollowTheFileSize) {
  const std::string zeros(48 << 20, '\0');
  const std::string gz = gzipText(zeros, 9);
  std::unique_ptr<ByteSource> source = openByteSource(writeTemp("zeros.gz", gz).c_str());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(sizeOfSource(*source), static_cast<int64_t>(zeros.size()));
  auto& gzip = static_cast<GzipSource&>(*source);
  EXPECT_LE(gzip.accessPoints(), 1 + gz.size() / (64 << 10));
  EXPECT_LT(gzip.accessPointBytes(), size_t{8} << 10);
  EXPECT_EQ(readAt(*source, 30 << 20, 5), std::string(5, '\0'));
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
  bool aheadServed = false;
  for (int64_t at = 0, k = 0;; k++) {
    std::string piece = readAt(*source, at, steps[k % 6]);
    if (piece.empty()) break;
    out += piece;
    at += static_cast<int64_t>(piece.size());
    // Reads that run over the end of what is inflated, as a parser's do, hand over to the thread.
    aheadServed = aheadServed || static_cast<GzipSource&>(*source).inflatingAhead();
    if (k == 40) {  // a jump back in the middle, then on in order again
      EXPECT_EQ(readAt(*source, 10, 100), whole.substr(10, 100));
      EXPECT_EQ(readAt(*source, at, 1), whole.substr(static_cast<size_t>(at), 1));
      out += whole.substr(static_cast<size_t>(at), 1);
      at++;
    }
  }
  EXPECT_TRUE(out == whole);
  EXPECT_TRUE(aheadServed);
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
  // One byte is only half of the two-byte gzip signature 1f 8b.
  EXPECT_FALSE(hasGzipMagic(writeTemp("n", "\x1f").c_str()));
  EXPECT_FALSE(hasGzipMagic(tempPath("none").c_str()));
}

namespace {

// Every scan a reader delivers, in full, and what it printed on standard output.
struct Reading {
  std::vector<std::string> scans;
  std::string said;
};

Reading readScans(const std::string& path, int threads) {
  MSReader r;
  r.setThreads(threads);
  std::vector<MSSpectrumType> levels{MS1, MS2, MS3};
  r.setFilter(levels);
  Spectrum s;
  Reading reading;
  testing::internal::CaptureStdout();
  for (bool more = r.readFile(path.c_str(), s); more && s.getScanNumber() > 0; more = r.readFile(nullptr, s)) {
    char head[128];
    std::snprintf(head, sizeof head, "%d %.6f %d %.4f:", s.getScanNumber(), s.getMZ(), s.sizeZ(),
                  static_cast<double>(s.getRTime()));
    std::string scan = head;
    for (int i = 0; i < s.size(); i++) scan += " " + std::to_string(s[i].mz) + "/" + std::to_string(s[i].intensity);
    reading.scans.push_back(scan);
  }
  reading.said = testing::internal::GetCapturedStdout();
  return reading;
}

// The inflated bytes that a damaged gzip file gives before its damage.
std::string inflatedPart(const std::string& path) {
  std::unique_ptr<ByteSource> source = openByteSource(path.c_str());
  testing::internal::CaptureStdout();
  std::string out;
  std::vector<char> chunk(1 << 16);
  for (int64_t got = 0; (got = source->read(static_cast<int64_t>(out.size()), chunk.data(), chunk.size())) > 0;)
    out.append(chunk.data(), static_cast<size_t>(got));
  testing::internal::GetCapturedStdout();
  return out;
}

std::string manyScans() {
  std::string text = "H\tCreationDate\ttoday\n";
  for (int n = 1; n <= 60; n++) {
    text += "S\t" + std::to_string(n) + "\t" + std::to_string(n) + "\t" + std::to_string(400 + n) + ".2500\n";
    text += "I\tRTime\t" + std::to_string(n) + ".5\nZ\t2\t" + std::to_string(800 + 2 * n) + ".5\n";
    for (int k = 0; k < 40; k++) text += std::to_string(100 + n * 7 + k) + "." + std::to_string(k) + " " + std::to_string(k * 13 + n) + "\n";
  }
  return text;
}

std::string manySpectra() {
  std::vector<FixtureSpectrum> spectra(40);
  for (size_t i = 0; i < spectra.size(); i++) {
    FixtureSpectrum& s = spectra[i];
    s.id = "scan=" + std::to_string(i + 1);
    s.level = 2;
    s.rt = 10.0 + static_cast<double>(i);
    for (int k = 0; k < 30; k++) {
      s.mz.push_back(100.0 + static_cast<double>(i * 3 + static_cast<size_t>(k)) * 1.25);
      s.intensity.push_back(static_cast<double>(k * 11 + 1));
    }
    s.selectedIon = "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"" +
                    std::to_string(500 + i) + ".5\"/>";
  }
  return makeMzml(spectra);
}

}  // namespace

// A gzip data file whose compressed data are cut off or fail their check reads
// as the plain file cut where the damage is met: the same scans, on one thread
// and on four, and one message about the compressed data.
TEST(GzipSource, DamagedDataFilesReadAsThePlainFileCutThere) {
  const std::string examples = std::string(PELORIN_TEST_DATA) + "/../../examples/";
  const std::string xml = std::string(PELORIN_TEST_DATA) + "/xml/";
  const std::pair<std::string, std::string> files[] = {
      {".ms2", manyScans()},
      {".cms2", readText(examples + "example.cms2")},
      {".mzXML", readText(xml + "six.mzXML")},
      {".mzXML", readText(xml + "six-noindex.mzXML")},
      {".mzData", readText(xml + "six.mzData")},
      {".mzML", manySpectra()},
  };
  for (const auto& file : files) {
    const std::string& plain = file.second;
    ASSERT_FALSE(plain.empty());
    const std::string gz = gzipText(plain);
    const size_t n = gz.size();
    auto flipped = [&gz](size_t at, int bits) {
      std::string d = gz;
      d[at] = static_cast<char>(d[at] ^ bits);
      return d;
    };
    const std::vector<std::pair<std::string, std::string>> damages = {
        {"cut at 3/5", gz.substr(0, n * 3 / 5)},  {"cut at 1/3", gz.substr(0, n / 3)},
        {"cut in the trailer", gz.substr(0, n - 2)}, {"CRC-32 wrong", flipped(n - 6, 4)},
        {"a bit flipped at 1/2", flipped(n / 2, 0x08)}, {"a bit flipped at 4/5", flipped(n * 4 / 5, 0x40)},
    };
    const Reading whole = readScans(writeTemp("whole" + file.first, plain), 1);
    ASSERT_FALSE(whole.scans.empty()) << file.first;
    for (const auto& damage : damages) {
      SCOPED_TRACE(file.first + ", " + damage.first);
      const std::string path = writeTemp("run" + file.first + ".gz", damage.second);
      const std::string part = inflatedPart(path);
      const Reading cut = readScans(writeTemp("cut" + file.first, part), 1);
      for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const Reading got = readScans(path, threads);
        EXPECT_EQ(got.scans, cut.scans);
        const std::string gzipSays = "Error! The compressed data of " + path;
        const size_t at = got.said.find(gzipSays);
        EXPECT_NE(at, std::string::npos) << got.said;
        EXPECT_EQ(got.said.find(gzipSays, at + 1), std::string::npos) << got.said;
      }
      if (damage.first == "cut at 3/5") {
        EXPECT_FALSE(cut.scans.empty());  // the scans before the cut are there to keep
      }
    }
  }
}

namespace {

// All that a source gives of a file, read as the readers do: with the size
// learnt first (text, binary, mzXML) or straight on in order (mzML), and then
// again by a second source on the same file, which may take what the first
// learnt.
struct SourceReading {
  std::string bytes;
  int64_t size = 0;
  int64_t damage = 0;
  std::string error;
  std::string said;
  std::string again;
  int64_t againSize = 0;
  bool fastGaveMore = false;
};

void readOn(ByteSource& source, std::string& out) {
  std::vector<char> chunk(40000);
  for (int64_t at = static_cast<int64_t>(out.size()), got; (got = source.read(at, chunk.data(), chunk.size())) > 0;
       at += got) {
    out.append(chunk.data(), static_cast<size_t>(got));
  }
}

SourceReading readingOf(const std::string& path, bool fast, bool sizeFirst) {
  GzipSource::fastInflate(fast);
  GzipSource::forgetLearnt();
  SourceReading r;
  ReaderMessages messages;
  messages.hold(true);
  {
    std::unique_ptr<ByteSource> source = openByteSource(path.c_str(), nullptr, &messages);
    if (source == nullptr) return r;
    if (sizeFirst) r.size = sizeOfSource(*source);
    readOn(*source, r.bytes);
    r.size = source->size();
    if (source->compressed()) {
      r.damage = static_cast<GzipSource&>(*source).damageAt();
      r.fastGaveMore = static_cast<GzipSource&>(*source).fastGaveMore();
    }
    r.error = source->error();
  }
  std::unique_ptr<ByteSource> second = openByteSource(path.c_str(), nullptr, &messages);
  r.againSize = sizeOfSource(*second);
  readOn(*second, r.again);
  if (second->compressed()) r.fastGaveMore = r.fastGaveMore || static_cast<GzipSource&>(*second).fastGaveMore();
  for (const auto& m : messages.keptMessages()) r.said += m.second;
  GzipSource::fastInflate(true);
  return r;
}

std::string fromHex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return out;
}

}  // namespace

// The fast inflater never changes what is given: damaged files read as zlib
// reads them (the same bytes before the damage, the same message, the same
// size), clean ones as they are.
TEST(GzipSource, FastInflaterGivesWhatZlibGives) {
  const std::string text = sampleText(300000);
  const std::string full = gzipText(text);
  const size_t n = full.size();
  auto changed = [](std::string s, size_t at, int bits) {
    s[at] = static_cast<char>(s[at] ^ bits);
    return s;
  };
  // A block zlib refuses and ISA-L reads on (its literal/length code is
  // incomplete), after a block both read: zlib ends the data between them.
  std::string incomplete = gzipText("").substr(0, 10);
  {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string first = "a first block that both inflaters read";
    std::vector<unsigned char> out(1024);
    z.next_in = reinterpret_cast<Bytef*>(&first[0]);
    z.avail_in = static_cast<uInt>(first.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    incomplete.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    deflateEnd(&z);
    incomplete += fromHex(
        "05e0010800000082200000000000000000000000000000000060000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000ac0c");
    incomplete += std::string("\x12\x34\x56\x78\x29\0\0\0", 8);  // not the CRC of what ISA-L gives
  }
  struct Case {
    std::string what;
    std::string content;
  };
  std::vector<Case> cases = {
      {"clean", full},
      {"two members", full + gzipText(text.substr(0, 5000), 1)},
      {"second member damaged", full + changed(gzipText(text.substr(0, 70000), 9), 400, 4)},
      {"trailing garbage", full + "garbage"},
      {"trailing magic then garbage", full + "\x1f\x8bgarbage"},
      {"cut in the header", full.substr(0, 6)},
      {"cut early", full.substr(0, 40)},
      {"cut at a third", full.substr(0, n / 3)},
      {"cut just before the trailer", full.substr(0, n - 8)},
      {"cut in the trailer", full.substr(0, n - 3)},
      {"reserved flag", changed(full, 3, 0x80)},
      {"CRC-32 wrong", changed(full, n - 6, 1)},
      {"length wrong", changed(full, n - 2, 1)},
      {"incomplete code", incomplete},
  };
  // Flipped bits over the whole body, the block headers among them.
  for (size_t at = 10; at < n - 8; at += n / 23) cases.push_back({"bit flipped at " + std::to_string(at), changed(full, at, 1 << (at % 8))});
  for (size_t at = 10; at < 200; at += 7) cases.push_back({"header bits flipped at " + std::to_string(at), changed(full, at, 0x11)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeTemp("fast.gz", c.content);
    for (bool sizeFirst : {true, false}) {
      SCOPED_TRACE(sizeFirst ? "size first" : "in order");
      const SourceReading zlib = readingOf(path, false, sizeFirst);
      const SourceReading fast = readingOf(path, true, sizeFirst);
      EXPECT_TRUE(fast.bytes == zlib.bytes) << fast.bytes.size() << " against " << zlib.bytes.size();
      EXPECT_EQ(fast.size, zlib.size);
      EXPECT_EQ(fast.damage, zlib.damage);
      EXPECT_EQ(fast.error, zlib.error);
      EXPECT_EQ(fast.said, zlib.said);
      EXPECT_TRUE(fast.again == zlib.again);
      EXPECT_EQ(fast.againSize, zlib.againSize);
      EXPECT_TRUE(zlib.again == zlib.bytes);
      EXPECT_FALSE(fast.fastGaveMore);
    }
  }
}

// A run opens its data file several times: what a clean read to the end
// learnt serves the later sources, but only on the very same bytes.
TEST(GzipSource, LaterSourcesTakeWhatACleanReadLearnt) {
  GzipSource::forgetLearnt();
  const std::string text = sampleText(9 << 20);
  std::string full = gzipText(text);
  const std::string path = writeTemp("learnt.gz", full);
  std::string first;
  {
    std::unique_ptr<ByteSource> source = openByteSource(path.c_str());
    readOn(*source, first);
  }
  ASSERT_TRUE(first == text);
  std::unique_ptr<ByteSource> second = openByteSource(path.c_str());
  EXPECT_EQ(second->size(), -1);  // only a reader that asks for it learns it
  EXPECT_EQ(readAt(*second, 5 << 20, 300000), text.substr(5 << 20, 300000));  // takes the points
  EXPECT_GE(static_cast<GzipSource&>(*second).accessPoints(), 2u);
  EXPECT_EQ(sizeOfSource(*second), static_cast<int64_t>(text.size()));
  EXPECT_EQ(readAt(*second, 100, 1000), text.substr(100, 1000));
  // The same file changed in place, its size and (within a clock tick) its times kept.
  {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(full.size() / 2), SEEK_SET);
    std::fputc(full[full.size() / 2] ^ 0x20, f);
    std::fclose(f);
  }
  std::unique_ptr<ByteSource> third = openByteSource(path.c_str());
  const int64_t thirdSize = sizeOfSource(*third);
  const int64_t thirdDamage = static_cast<GzipSource&>(*third).damageAt();
  third.reset();
  second.reset();
  const SourceReading zlib = readingOf(path, false, true);
  EXPECT_EQ(thirdSize, zlib.size);
  EXPECT_EQ(thirdDamage, zlib.damage);
  EXPECT_NE(thirdDamage, -1);
}

// The fast inflater's access points (its whole state, anywhere in a block)
// resume it where zlib could not: every position reads as the plain file.
TEST(GzipSource, FastAccessPointsResumeAnywhere) {
  GzipSource::forgetLearnt();
  const std::string text = sampleText(40 << 20);
  const std::string path = writeTemp("fastpoints.gz", gzipText(text, 1));
  std::unique_ptr<ByteSource> source = openByteSource(path.c_str());
  EXPECT_EQ(sizeOfSource(*source), static_cast<int64_t>(text.size()));  // the look ahead takes the points
  auto& gzip = static_cast<GzipSource&>(*source);
  EXPECT_GE(gzip.accessPoints(), 3u);
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t positions[] = {n - 10, (16 << 20) + 1, (33 << 20) + 12345, 7, (32 << 20) - 3, n / 2, (16 << 20) - 1};
  for (int64_t at : positions) {
    SCOPED_TRACE(at);
    EXPECT_EQ(readAt(*source, at, 100000), text.substr(static_cast<size_t>(at), 100000));
  }
  // Just past a point: read from far behind, so that the read resumes there.
  for (int64_t at = 16 << 20; at < (17 << 20) + (1 << 19); at += 64 << 10) {
    SCOPED_TRACE(at);
    readAt(*source, n - 10, 10);
    ASSERT_EQ(readAt(*source, at, 4096), text.substr(static_cast<size_t>(at), 4096));
  }
  // A second source takes the points and reads on from one of them to the end.
  std::unique_ptr<ByteSource> second = openByteSource(path.c_str());
  std::string tail;
  for (int64_t at = (20 << 20) + 5;;) {
    std::string piece = readAt(*second, at, 1 << 20);
    if (piece.empty()) break;
    tail += piece;
    at += static_cast<int64_t>(piece.size());
  }
  EXPECT_TRUE(tail == text.substr((20 << 20) + 5));
  EXPECT_FALSE(static_cast<GzipSource&>(*second).fastGaveMore());
}
