// mzXML and mzData read on several threads (scans decoded ahead) give what one
// thread gives: every field of every scan, every message in its place, the
// progress and the state after every read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MSReader.h"
#include "ReadTranscript.h"
#include "TestFiles.h"

namespace {

// The tests build or pick an mzXML or mzData file, read it once on one thread to get a reference
// text, then read it again on more threads and require equal text. manyScans writes a synthetic
// indexed mzXML through appendValue and base64, and the tests use it whole, damaged, with large
// scans or gzipped. transcript turns one reading into a string, and expectSameOnThreads compares
// those strings. No expected values are stored, so a mistake that shows equally on one thread and
// on several passes here.
const std::string kXmlData = std::string(PELORIN_TEST_DATA) + "/xml/";
const std::string kRealData = std::string(PELORIN_REAL_DATA) + "/";

// Three bytes become four characters. Bytes missing from the last group count as zero and their
// characters become '=', so the single byte 0x4D gives "TQ==". The casts to unsigned char keep a
// byte of 0x80 or more from spreading its sign over the group.
std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return out;
}

template <typename T>
void appendValue(std::string& bytes, T value, bool bigEndian) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) bytes += static_cast<char>(raw[bigEndian ? sizeof(T) - 1 - i : i]);
}

// An indexed mzXML of `count` scans: every fourth an MS1 scan holding the MS/MS
// scans after it, up to mostPeaks peaks of 32 or 64 bits in either byte order,
// some zlib.
std::string manyScans(int count, unsigned seed, unsigned mostPeaks = 40) {
  // A fixed seed, with plain remainders instead of the library's distributions, gives the same
  // file on every run, so the reads compared are of the same text.
  std::mt19937 rng(seed);
  std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<mzXML>\n <msRun scanCount=\"" +
                     std::to_string(count) + "\">\n";
  // Indexed by scan number from 1, so entry 0 stays unused.
  std::vector<size_t> offsets(static_cast<size_t>(count) + 1, 0);
  bool open = false;
  for (int n = 1; n <= count; ++n) {
    const bool ms1 = n % 4 == 1;
    // An MS1 scan stays open to hold the MS/MS scans after it, so it is closed only when the next
    // MS1 scan starts, or after the loop for the last one.
    if (ms1 && open) text += "  </scan>\n";
    // The count runs from 0 to mostPeaks - 1, so some scans may have an empty peak text; mostPeaks
    // must not be 0.
    const int peaks = static_cast<int>(rng() % mostPeaks);
    // The periods 7, 3 and 11 share no factor, so the encodings mix: scan 77 is 64-bit, big-endian
    // and zlib, while scan 150 is 32-bit, little-endian and not compressed.
    const bool wide = n % 7 == 0;
    const bool big = n % 3 != 0;
    const bool zlib = n % 11 == 0;
    std::string bytes;
    for (int i = 0; i < peaks; ++i) {
      const double mz = 100 + (rng() % 1000000) / 1000.0;
      const double intensity = (rng() % 100000) / 10.0;
      if (wide) {
        appendValue(bytes, mz, big);
        appendValue(bytes, intensity, big);
      } else {
        appendValue(bytes, static_cast<float>(mz), big);
        appendValue(bytes, static_cast<float>(intensity), big);
      }
    }
    if (zlib) {
      std::string packed(compressBound(static_cast<uLong>(bytes.size())), '\0');
      // compress reads size as the room in the buffer and sets it to the length written, which the
      // resize below then cuts the buffer to.
      uLongf size = static_cast<uLongf>(packed.size());
      compress(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
               static_cast<uLong>(bytes.size()));
      packed.resize(size);
      bytes = packed;
    }
    // Taken before the scan is appended and moved past its indentation of 2 or 4 blanks, so the
    // index points at the '<' of the scan tag.
    offsets[static_cast<size_t>(n)] = text.size() + (ms1 ? 2 : 4);
    text += std::string(ms1 ? 2 : 4, ' ') + "<scan num=\"" + std::to_string(n) + "\" msLevel=\"" + (ms1 ? "1" : "2") +
            "\" peaksCount=\"" + std::to_string(peaks) + "\" retentionTime=\"PT" + std::to_string(n * 1.5) + "S\">\n";
    if (!ms1) {
      text += "      <precursorMz precursorIntensity=\"1000\" precursorCharge=\"" + std::to_string(n % 5) +
              "\" windowWideness=\"" + std::to_string(1 + n % 3) + "\" activationMethod=\"" + (n % 2 ? "CID" : "HCD") +
              "\">" + std::to_string(400 + n * 0.25) + "</precursorMz>\n";
    }
    // compressedLen counts the zlib bytes before base64, not the characters written.
    text += "      <peaks precision=\"" + std::string(wide ? "64" : "32") + "\" byteOrder=\"" +
            (big ? "network" : "little") + "\" pairOrder=\"m/z-int\"" +
            (zlib ? " compressionType=\"zlib\" compressedLen=\"" + std::to_string(bytes.size()) + "\"" : "") + ">" +
            base64(bytes) + "</peaks>\n";
    if (!ms1) text += "    </scan>\n";
    open = true;
  }
  if (open) text += "  </scan>\n";
  text += " </msRun>\n";
  const size_t indexAt = text.size() + 1;  // past the blank
  text += " <index name=\"scan\">\n";
  for (int n = 1; n <= count; ++n)
    text +=
        "  <offset id=\"" + std::to_string(n) + "\">" + std::to_string(offsets[static_cast<size_t>(n)]) + "</offset>\n";
  text += " </index>\n <indexOffset>" + std::to_string(indexAt) + "</indexOffset>\n</mzXML>\n";
  return text;
}



// Everything the reads of a file gave, messages (standard error) in place
// between them.
std::string transcript(const std::string& path, int threads, bool ms2Only, const std::vector<Jump>& jumps = {}) {
  testing::internal::CaptureStderr();
  // The capture must start before the read and is ended by fetching its text, which is joined
  // after the returned transcript. A difference in either one therefore fails the comparison.
  const std::string out = readTranscript(path, threads, ms2Only, jumps, false);
  return out + testing::internal::GetCapturedStderr();
}

void expectSameOnThreads(const std::string& path, bool ms2Only, const std::vector<Jump>& jumps = {}) {
  const std::string one = transcript(path, 1, ms2Only, jumps);
  // A mismatch does not stop the loop, so one run shows which thread counts differ.
  for (int threads : {2, 3, 8}) {
    EXPECT_EQ(transcript(path, threads, ms2Only, jumps), one) << path << " on " << threads << " threads";
  }
}


const std::vector<Jump> kJumps = {{3, 40}, {9, 10}, {12, 0}, {20, 150}, {25, 2}, {40, -1}};

}  // namespace

TEST(XmlReadAhead, FixturesGiveTheSameReadsOnEveryThreadCount) {
  for (const char* name : {"six.mzXML", "six-noindex.mzXML", "six-zlib64.mzXML", "six.mzData", "badindex.mzXML"}) {
    for (bool ms2Only : {false, true}) {
      // The failure message of the comparison names the path and thread count but not the MS2
      // setting, so the trace adds it.
      SCOPED_TRACE(std::string(name) + (ms2Only ? " MS2" : " all"));
      expectSameOnThreads(kXmlData + name, ms2Only);
      expectSameOnThreads(kXmlData + name, ms2Only, {{1, 4}, {2, 1}, {4, -1}});
    }
  }
}

// Damage in the middle of a long file: the scans around it come from the
// threads, the damaged one from the sequential read, its message in its place.
TEST(XmlReadAhead, DamagedScansAndIndexEntriesGiveTheSameReads) {
  const std::string good = manyScans(300, 17);
  // Runs from the scan's opening tag up to, but without, its closing peaks tag. The quote after
  // the number keeps scan 20 from matching scan 200.
  auto scanText = [&good](int n) {
    const size_t at = good.find("<scan num=\"" + std::to_string(n) + "\"");
    return good.substr(at, good.find("</peaks>", at) - at);
  };
  auto offsetEntry = [](int n) { return "<offset id=\"" + std::to_string(n) + "\">"; };
  const std::string scan150 = scanText(150);
  // The scan's text with `what` put at the start of its peak text.
  auto intoPeaks = [](const std::string& scan, const std::string& what) {
    // The last '>' ends the opening peaks tag, since base64 holds no such character.
    return scan.substr(0, scan.rfind('>') + 1) + what + scan.substr(scan.rfind('>') + 1);
  };
  // Stops before the closing offset tag, so a case can swap the number alone; the missing-entry
  // case adds that tag to remove the whole entry.
  const std::string entry100 = good.substr(
      good.find(offsetEntry(100)), good.find("</offset>", good.find(offsetEntry(100))) - good.find(offsetEntry(100)));
  const std::string scan101At = std::to_string(good.find("<scan num=\"101\""));
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"none", good},
      {"broken base64", edited(good, scan150, intoPeaks(scan150, "!"))},
      {"a peak count the array does not hold",
       edited(good, scanText(77), edited(scanText(77), "peaksCount=\"", "peaksCount=\"9"))},
      {"an unreadable scan number", edited(good, "<scan num=\"200\"", "<scan num=\"2x0\"")},
      {"a precursor m/z that is no number", edited(good, scanText(202), edited(scanText(202), "\">4", "\">x"))},
      {"a precursor m/z of 300 characters",
       edited(good, scanText(206), edited(scanText(206), "\">4", "\">4" + std::string(299, '0')))},
      {"a precursor charge above 100",
       edited(good, scanText(203), edited(scanText(203), "precursorCharge=\"", "precursorCharge=\"70"))},
      {"an index entry on the next scan", edited(good, entry100, offsetEntry(100) + scan101At)},
      {"an index entry on no scan", edited(good, entry100, offsetEntry(100) + "7")},
      {"an index entry missing", edited(good, entry100 + "</offset>", "")},
      {"a cut file", good.substr(0, good.find("<scan num=\"250\"") + 40)},
      {"markup in the peaks", edited(good, scan150, intoPeaks(scan150, "<!-- -->"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeTemp("many.mzXML", c.text);
    for (bool ms2Only : {false, true}) {
      expectSameOnThreads(path, ms2Only);
      expectSameOnThreads(path, ms2Only, kJumps);
    }
  }
}

// Scans of about 40 KB: a block ends at its share of the file before its count.
TEST(XmlReadAhead, LargeScansGiveTheSameReads) {
  const std::string text = manyScans(150, 9, 6000);
  // Stops the test if the generated file is too small to exercise large scans, instead of letting
  // it pass on small ones.
  ASSERT_GT(text.size(), size_t{4} << 20);
  expectSameOnThreads(writeTemp("large.mzXML", text), true);
}

TEST(XmlReadAhead, GzipFilesAreReadAtEachCall) {
  // Ten of the 120 scans hold zlib peaks as well, so their data is packed twice.
  const std::string path = writeTemp("many.mzXML.gz", gzipText(manyScans(120, 5)));
  expectSameOnThreads(path, true, kJumps);
}

TEST(XmlReadAhead, RealFilesGiveTheSameReads) {
  struct stat info;
  // Without the folder the whole test is reported as skipped.
  if (stat(kRealData.c_str(), &info) != 0) GTEST_SKIP() << "no real data";
  for (const char* name : {"lcMsMs.mzXML", "BSA1.msconvert.idx32.mzXML", "BSA1.msconvert.idx64.zlib.mzXML",
                           "BSA1.msconvert.noindex32.zlib.mzXML", "A1-0_A1.mzXML", "dummyiTRAQ.mzXML", "test2.mzXML",
                           "Inspect.mzXML", "FileConverter_8_output.mzData", "Inspect.mzData", "MzDataFile_1.mzData"}) {
    SCOPED_TRACE(name);
    const std::string path = kRealData + name;
    // A folder holding only some of the files is accepted: an absent file is passed over without a
    // message.
    if (stat(path.c_str(), &info) != 0) continue;
    expectSameOnThreads(path, true);
    expectSameOnThreads(path, false, kJumps);
  }
}
