// The random-access mzXML/mzData layer on its own: durations, base64, which
// index it trusts, the header values and peaks of each fixture, and positions
// that hold no scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "io/Base64Encode.h"
#include "ramp/Ramp.h"
#include "ramp/RampFile.h"
#include "TestFiles.h"

namespace {

// Every fixture path is built by appending a file name to this string, so it has to end in a
// slash. On its own it names a directory, which RampOpen uses as a path that must not open.
const std::string kXmlData = std::string(PELORIN_TEST_DATA) + "/xml/";

// Lets RampPtr close the file on every way out of a test, including the early return of a failed
// ASSERT. unique_ptr skips the deleter when it holds null, so a refused open is never passed to
// rampCloseFile.
struct Closer {
  void operator()(RAMPFILE* f) const { rampCloseFile(f); }
};
using RampPtr = std::unique_ptr<RAMPFILE, Closer>;

// Owns the array that readIndex returns, which is released with free, not delete. A copy would
// free the same array twice, and storing a second result in one Index would leak the first. The
// field last is filled by readIndex and is the highest valid subscript, so the array has last + 1
// entries.
struct Index {
  ramp_fileoffset_t* offsets = nullptr;
  int last = 0;
  ~Index() { std::free(offsets); }
};

// The units add up: PT1H2M3S is 3600 + 120 + 3 = 3723, and P1DT1S is 86400 + 1. A bare number
// counts as seconds, but a minus sign is taken only before the P form. A number without its unit,
// a unit without its number, or a day after the T makes the whole text fail.
TEST(RampDuration, ReadsDurationsInSeconds) {
  const struct {
    const char* text;
    bool ok;
    double seconds;
  } cases[] = {
      {"PT120.5S", true, 120.5}, {"PT2M0.5S", true, 120.5}, {"PT1H2M3S", true, 3723},
      {"PT1H", true, 3600},      {"P1DT1S", true, 86401},   {"-PT5S", true, -5},
      {" PT1M ", true, 60},      {"120.5", true, 120.5},    {"PT0S", true, 0},
      {"", false, 0},            {"P", false, 0},           {"PT", false, 0},
      {"PTS", false, 0},         {"PT5", false, 0},         {"PT5X", false, 0},
      {"PT1S2", false, 0},       {"T5S", false, 0},         {"PT5H3D", false, 0},
      {"-120", false, 0},        {"PTnanS", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -99, so a parser that returns true without storing a result fails the
    // comparison. What it leaves here after returning false is not checked.
    double seconds = -99;
    EXPECT_EQ(parseDuration(c.text, &seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
}

// Padding may be missing, and blanks may stand anywhere between symbols. A single left-over symbol
// is refused because its 6 bits cannot fill a byte; a symbol after padding and a third padding
// sign are refused too.
TEST(Base64Decoder, DecodesPaddedUnpaddedAndWrappedText) {
  const struct {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},          {"QQ==", true, "A"},     {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},   {"QUI", true, "AB"},     {"QU\r\n JD\t", true, "ABC"},
      {"QUJDRA==", true, "ABCD"}, {"Q", false, ""},     {"QQ=A", false, ""},
      {"QQ===", false, ""},    {"Q!==", false, ""},     {"QUJD-A==", false, ""},
  };
  for (const auto& c : cases) {
    // The vector starts with three bytes so that a decoder that appends instead of replacing is
    // caught, above all by the empty text, which must leave it empty.
    std::vector<unsigned char> out{1, 2, 3};
    EXPECT_EQ(decodeBase64(c.text, &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
  }
}

// The writers' encoder and the readers' decoder agree, whatever the tail.
TEST(Base64Decoder, DecodesWhatTheEncoderWrites) {
  std::vector<unsigned char> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(255 - i);
  // Lengths 0, 3 and 255 divide by three and need no padding; 1, 4 and 256 leave one byte over,
  // and 2 leaves two. The text is new in each round because appendBase64 adds to what is there.
  for (size_t length : {0, 1, 2, 3, 4, 255, 256}) {
    std::string text;
    appendBase64(text, all.data(), length);
    std::vector<unsigned char> back;
    ASSERT_TRUE(decodeBase64(text, &back)) << length;
    EXPECT_EQ(back, std::vector<unsigned char>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length)));
  }
}

// Long texts go through the wide steps of the decoder: one character of any
// kind at any place of them gives what a plain symbol-by-symbol decode gives.
TEST(Base64Decoder, WideStepsAgreeWithOneSymbolAtATime) {
  // The reference decoder: each symbol adds 6 bits to group, and four of them give 24 bits,
  // written out as three bytes. On a refusal it may leave some bytes in out, so the caller
  // compares bytes only after both decoders accept.
  auto plainDecode = [](const std::string& text, std::vector<unsigned char>* out) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out->clear();
    unsigned group = 0;
    int filled = 0;
    int padding = 0;
    for (char c : text) {
      // Blanks are skipped before the padding test, so they are also allowed between and after
      // padding signs.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (c == '=') {
        ++padding;
        continue;
      }
      // The search covers the 64 symbols only, not the string's terminator, so a zero byte in the
      // text is refused like any other foreign character.
      const size_t v = alphabet.find(c);
      if (v == std::string::npos || padding > 0) return false;
      group = group << 6 | static_cast<unsigned>(v);
      if (++filled == 4) {
        for (int shift : {16, 8, 0}) out->push_back(static_cast<unsigned char>(group >> shift));
        group = 0;
        filled = 0;
      }
    }
    // One symbol left over is too little for a byte, and padding needs an unfinished group to
    // belong to. The number of signs is not matched to the group: two symbols with one sign pass.
    if (filled == 1 || padding > 2 || (padding > 0 && filled == 0)) return false;
    // Two symbols hold 12 bits, of which the upper 8 are the byte. For QQ the group is 16 * 64 +
    // 16 = 1040, and 1040 >> 4 is 65, the letter A.
    if (filled == 2) out->push_back(static_cast<unsigned char>(group >> 4));
    if (filled == 3) {
      // Three symbols hold 18 bits: two bytes and 2 spare bits at the bottom. The cast keeps the
      // low 8 bits of each shifted value.
      out->push_back(static_cast<unsigned char>(group >> 10));
      out->push_back(static_cast<unsigned char>(group >> 2));
    }
    return true;
  };
  // 300 bytes encode to exactly 400 symbols without padding, so the unchanged text ends on a full
  // group. The factor 37 is odd, so the first 256 bytes take each byte value once.
  std::vector<unsigned char> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  std::string good;
  appendBase64(good, bytes.data(), bytes.size());
  // Holds the characters just outside the alphabet's ranges, such as the colon after 9 and the at
  // sign before A, and two bytes with the high bit set. The loop below adds all 128 ASCII
  // characters, so valid symbols and the zero byte are tried as well.
  std::string others = " \n=!-.:@[`{\x7f\x80\xff";
  for (int c = 0; c < 128; c += 1) others += static_cast<char>(c);
  // A blank put in place of a symbol leaves 399 symbols, which still decode, to 299 bytes, with
  // each later group shifted by one symbol. A padding sign here has symbols after it, so it must
  // be refused.
  for (size_t at = 0; at < 160; ++at) {
    for (char c : others) {
      std::string text = good;
      text[at] = c;
      std::vector<unsigned char> expected;
      std::vector<unsigned char> out;
      const bool ok = plainDecode(text, &expected);
      ASSERT_EQ(decodeBase64(text, &out), ok) << at << " " << static_cast<int>(c);
      if (ok) {
        ASSERT_EQ(out, expected) << at << " " << static_cast<int>(c);
      }
    }
  }
}

TEST(RampOpen, RefusesWhatIsNotAnMzXMLOrMzDataDocument) {
  EXPECT_EQ(rampOpenFile(nullptr), nullptr);
  EXPECT_EQ(rampOpenFile((kXmlData + "no-such-file.mzXML").c_str()), nullptr);
  EXPECT_EQ(rampOpenFile(kXmlData.c_str()), nullptr);  // a directory
  // The last two rows are well-formed XML with the wrong root element. In the final one the name
  // mzXML occurs only inside a comment, so finding that text in the file must not be enough to
  // accept it.
  const char* refused[] = {
      "",
      "S\t1\t1\t500.0\n1.0 2.0\n",
      "\x01\x00\x00\x00garbage",
      "<?xml version=\"1.0\"?>\n<indexedmzML><mzML/></indexedmzML>\n",
      "<?xml version=\"1.0\"?>\n<!-- <mzXML> --><other/>\n",
  };
  for (const char* text : refused) {
    std::string path = writeTemp("refused.xml", text);
    EXPECT_EQ(rampOpenFile(path.c_str()), nullptr) << text;
  }
  // A byte-order mark and a bare msRun are accepted.
  std::string path = writeTemp("bom.mzXML", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<msRun/>\n");
  // A document without scans is still a valid file: getIndexOffset answers -1, and readIndex given
  // that -1 returns an array with last at 0. A null array therefore means failure, not an empty
  // run.
  RampPtr file(rampOpenFile(path.c_str()));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(getIndexOffset(file.get()), -1);
  Index index;
  index.offsets = readIndex(file.get(), -1, &index.last);
  ASSERT_NE(index.offsets, nullptr);
  EXPECT_EQ(index.last, 0);
}

// Every fixture holds the same six scans, whatever its form.
class RampFixture : public testing::TestWithParam<const char*> {};

// Scan n holds n peaks, so the peak count also shows which scan was reached. Slot 0 of the index
// belongs to no scan and holds -1.
TEST_P(RampFixture, IndexHeadersAndPeaksOfSixScans) {
  std::string name = GetParam();
  bool mzData = name.find(".mzData") != std::string::npos;
  RampPtr file(rampOpenFile((kXmlData + name).c_str()));
  ASSERT_NE(file, nullptr);
  Index index;
  index.offsets = readIndex(file.get(), getIndexOffset(file.get()), &index.last);
  ASSERT_NE(index.offsets, nullptr);
  ASSERT_EQ(index.last, 6);
  EXPECT_EQ(index.offsets[0], -1);

  // Subscripted by scan number, so row 0 is a filler that is never read. Times are in seconds. The
  // mzData fixture differs in two ways: scan 3 gives no precursor, and no scan gives an activation
  // method.
  const struct {
    int level;
    double rt;
    double mz;
    int charge;
    const char* method;
  } expected[7] = {{},
                   {1, 60, 0, 0, ""},
                   {2, 120.5, 500.0, 2, "HCD"},
                   {1, 120.25, mzData ? 0 : 600.0, 0, ""},
                   {2, 120.5, 450.25, 0, "hcd"},
                   {1, 3723, 0, 0, ""},
                   {2, 3723.5, 700.5, 3, "H"}};
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    ScanHeaderStruct h;
    readHeader(file.get(), index.offsets[n], &h);
    EXPECT_EQ(h.scanNumber, n);
    EXPECT_EQ(h.msLevel, expected[n].level);
    EXPECT_EQ(h.peakCount, n);
    EXPECT_NEAR(h.retentionTime, expected[n].rt, 1e-9);
    EXPECT_DOUBLE_EQ(h.precursorMz, expected[n].mz);
    EXPECT_EQ(h.precursorCharge, expected[n].charge);
    EXPECT_STREQ(h.activationMethod, mzData ? "" : expected[n].method);

    int pairs = -1;
    // The array belongs to the caller and is released with free. It holds m/z and intensity in
    // turn, with -1 after the last pair, at 2 * n.
    double* peaks = readPeaks(file.get(), index.offsets[n], &pairs);
    ASSERT_NE(peaks, nullptr) << rampLastError(file.get());
    ASSERT_EQ(pairs, n);
    for (int i = 0; i < n; ++i) {
      // In scan 3 the last pair is 102.5 and 302. These values are exact in 32-bit floats as well
      // as in doubles, so plain equality holds for either precision.
      EXPECT_EQ(peaks[2 * i], 100.5 + i);
      EXPECT_EQ(peaks[2 * i + 1], 100.0 * n + i);
    }
    EXPECT_EQ(peaks[2 * n], -1);
    std::free(peaks);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RampFixture,
                         testing::Values("six.mzXML", "six-noindex.mzXML", "six-zlib64.mzXML",
                                         "six.mzData"));

TEST(RampIndex, TrustsAnIndexFoundWhereItClaimsAndScansOtherwise) {
  std::string good = readText(kXmlData + "six.mzXML");
  std::string swapped = readText(kXmlData + "badindex.mzXML");
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(swapped.empty());
  // Returns the number of the scan found at index entry n. The negative results -100 and -200
  // cannot be mistaken for a scan number and tell a refused file from an index that is missing or
  // too short.
  auto scanAtIndexEntry = [](const std::string& path, int n) {
    RampPtr file(rampOpenFile(path.c_str()));
    if (!file) return -100;
    Index index;
    index.offsets = readIndex(file.get(), getIndexOffset(file.get()), &index.last);
    if (index.offsets == nullptr || n > index.last) return -200;
    ScanHeaderStruct h;
    readHeader(file.get(), index.offsets[n], &h);
    return h.scanNumber;
  };
  // Where indexOffset names the index and its first and last entries hold, the
  // index is used as it is, swapped entries included.
  EXPECT_EQ(scanAtIndexEntry(kXmlData + "badindex.mzXML", 4), 5);
  EXPECT_EQ(scanAtIndexEntry(kXmlData + "badindex.mzXML", 6), 6);

  // An indexOffset one byte off, or a wrong first entry: the file is scanned instead.
  std::string shifted = good;
  // 13 is the length of the tag, so at points to the first digit. The edit expects a position of
  // four digits.
  size_t at = shifted.find("<indexOffset>") + 13;
  shifted.replace(at, 4, std::to_string(std::stol(shifted.substr(at, 4)) + 1));
  EXPECT_EQ(scanAtIndexEntry(writeTemp("shifted.mzXML", shifted), 4), 4);
  // Built from the file with swapped entries on purpose: entry 4 there leads to scan 5, so getting
  // scan 4 proves that the file was scanned and its index ignored.
  std::string firstWrong = swapped;
  size_t first = firstWrong.find("<offset id=\"1\">") + 15;
  firstWrong.replace(first, 3, "297");
  EXPECT_EQ(scanAtIndexEntry(writeTemp("firstwrong.mzXML", firstWrong), 4), 4);
  // Line ends changed after writing: every position moves.
  std::string crlf;
  // Each scan moves by the number of line ends before it, and so does the index itself, so neither
  // the offset nor the entries hold any longer.
  for (char c : good) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(scanAtIndexEntry(writeTemp("crlf.mzXML", crlf), 4), 4);
  EXPECT_EQ(scanAtIndexEntry(writeTemp("crlf.mzXML", crlf), 6), 6);
}

// An array sized by the highest number would need two billion entries for this small file. The
// scan is dropped instead: its number gets no slot, slot 5 stays at -1, last stays at 6, and the
// message reports the loss.
TEST(RampIndex, LeavesOutScanNumbersFarAboveWhatTheFileHolds) {
  std::string text = readText(kXmlData + "six-noindex.mzXML");
  size_t at = text.find("num=\"5\"");
  text.replace(at, 7, "num=\"2000000000\"");
  RampPtr file(rampOpenFile(writeTemp("hugenum.mzXML", text).c_str()));
  ASSERT_NE(file, nullptr);
  Index index;
  index.offsets = readIndex(file.get(), getIndexOffset(file.get()), &index.last);
  ASSERT_NE(index.offsets, nullptr);
  EXPECT_EQ(index.last, 6);
  EXPECT_EQ(index.offsets[5], -1);
  EXPECT_NE(std::string(rampLastError(file.get())).find("left out"), std::string::npos);
}

// The file's own index as writers lay it out is read without expat; any other
// spelling goes to expat. Either way an index that expat reads as the same
// entries is taken with them, and one it refuses is not taken.
TEST(RampIndex, IndexSpellingsAreTakenAsExpatReadsThem) {
  // Only bytes from the start of the index onward are replaced, so the scans and the index start
  // keep their positions in all rows. This also holds for the CR LF row, which changes line ends
  // in the index alone.
  const std::string good = readText(kXmlData + "six.mzXML");
  const size_t indexAt = good.find("<index");
  auto withIndex = [&](const std::string& index) { return good.substr(0, indexAt) + index; };
  std::string index = good.substr(indexAt);
  // Edits the first match in a copy of the index. A text that is not found fails the test, as the
  // row would otherwise silently test the unedited index. EXPECT is used because ASSERT cannot
  // return from a function that gives back a string.
  auto edited = [&index](const std::string& find, const std::string& replace) {
    std::string text = index;
    const size_t at = text.find(find);
    EXPECT_NE(at, std::string::npos) << find;
    if (at != std::string::npos) text.replace(at, find.size(), replace);
    return text;
  };
  std::string crlf;
  for (char c : index) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The reference row spells the digit 2 as character 50, so its entry still reads 297. The
  // 19-digit number fits a signed 64-bit integer and the 25-digit one does not, yet neither can be
  // a position in this file.
  const struct {
    const char* what;
    std::string index;
    bool taken;
  } cases[] = {
      {"as written", index, true},
      {"CR LF", crlf, true},
      {"single quotes", edited("name=\"scan\"", "name='scan'"), true},
      {"a comment", edited("  <offset id=\"3\">", "<!-- x -->  <offset id=\"3\">"), true},
      {"a reference", edited(">297<", ">&#50;97<"), true},
      {"another attribute", edited("<offset id=\"3\">", "<offset id=\"3\" x=\"1\">"), true},
      {"blanks in tags", edited("<offset id=\"4\">839</offset>", "<offset  id = \"4\" >839</offset >"), true},
      {"leading zeros", edited(">1140<", ">0001140<"), true},
      {"text between entries", edited("  <offset id=\"5\">", "x<offset id=\"5\">"), true},
      {"no attribute", edited("<index name=\"scan\">", "<index>"), true},
      {"a mismatched end tag", edited("839</offset>", "839</offsett>"), false},
      {"a number of 19 digits", edited(">1140<", ">1234567890123456789<"), false},
      {"a number of 25 digits", edited(">1140<", ">1234567890123456789012345<"), false},
      {"an empty number", edited(">1140<", "><"), false},
      {"no end", index.substr(0, index.find(" </index>")), false},
      {"an empty index", "<index name=\"scan\">\n </index>\n", false},
  };
  // Byte positions of the scans in six.mzXML. The edits above search for some of the same numbers,
  // so a changed fixture needs both updated.
  ramp_fileoffset_t expected[7] = {-1, 142, 297, 597, 839, 1140, 1342};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RampPtr file(rampOpenFile(writeTemp("index.mzXML", withIndex(c.index)).c_str()));
    ASSERT_NE(file, nullptr);
    Index read;
    read.offsets = readIndex(file.get(), static_cast<ramp_fileoffset_t>(indexAt), &read.last);
    ASSERT_NE(read.offsets, nullptr);
    // This is the check that tells the two ways apart, since reading the index and scanning the
    // file lead to the same positions.
    EXPECT_EQ(rampIndexWasScanned(file.get()), !c.taken);
    // A scanned index finds the same scans in this file.
    ASSERT_EQ(read.last, 6);
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(read.offsets[n], expected[n]) << n;
  }
}

TEST(RampHeader, PositionsThatHoldNoScan) {
  RampPtr file(rampOpenFile((kXmlData + "six.mzXML").c_str()));
  ASSERT_NE(file, nullptr);
  ScanHeaderStruct h;
  // Both positions mean that there is no scan to read, and the header gets number -1. Positions
  // that could have held a scan but do not give 0 further down.
  for (ramp_fileoffset_t offset : {-1, 0}) {
    readHeader(file.get(), offset, &h);
    EXPECT_EQ(h.scanNumber, -1);
    EXPECT_EQ(h.msLevel, 0);
    EXPECT_EQ(h.peakCount, 0);
    EXPECT_EQ(readPeaks(file.get(), offset), nullptr);
  }
  // Inside a scan's text, at another element, past the end: no scan starts there.
  std::string text = readText(kXmlData + "six.mzXML");
  // The three positions are inside the scan tag, at a different element, and ten bytes past the
  // end. The same header is reused throughout, so each call has to overwrite what the one before
  // left.
  for (ramp_fileoffset_t offset :
       {static_cast<ramp_fileoffset_t>(text.find("<scan num=\"1\"") + 3),
        static_cast<ramp_fileoffset_t>(text.find("<peaks")),
        static_cast<ramp_fileoffset_t>(text.size() + 10)}) {
    readHeader(file.get(), offset, &h);
    EXPECT_EQ(h.scanNumber, 0) << offset;
    EXPECT_EQ(h.msLevel, 0);
    EXPECT_NE(std::string(rampLastError(file.get())).find("no scan starts"), std::string::npos);
  }
}

TEST(RampPeaks, ZlibOutputStopsAtThePeakCount) {
  // Scan 6 inflates to 6 pairs; inflating stops just past what a count of 2
  // takes, and an array holding more than the count is refused.
  std::string text = readText(kXmlData + "six-zlib64.mzXML");
  // The new attribute is as long as the old one, 14 characters, so no position moves and the index
  // still leads to scan 6.
  size_t at = text.find("peaksCount=\"6\"");
  text.replace(at, 14, "peaksCount=\"2\"");
  std::string path = writeTemp("fewer.mzXML", text);
  RampPtr file(rampOpenFile(path.c_str()));
  ASSERT_NE(file, nullptr);
  Index index;
  index.offsets = readIndex(file.get(), getIndexOffset(file.get()), &index.last);
  ASSERT_EQ(index.last, 6);
  int pairs = 0;
  double* peaks = readPeaks(file.get(), index.offsets[6], &pairs);
  EXPECT_EQ(peaks, nullptr);
  EXPECT_EQ(pairs, 0);
  // Two peaks take 2 * 2 * 8 = 32 bytes as 64-bit values, while the six stored pairs take 96.
  EXPECT_STREQ(rampLastError(file.get()), "a peak array holds more than the 32 bytes that the scan's 2 peaks take");
  std::free(peaks);
}

// One scan written in the plain markup that headers are read from directly and
// in the forms that are left to expat: the same header and peak either way, and
// markup that is not well-formed refused as expat refuses it.
TEST(RampHeader, PlainAndUnusualMarkupGiveTheSameHeader) {
  // Carries the single pair, 184 and 600, that readPeaks must return for every form below.
  const std::string peaks =
      "<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">QzgAAEQWAAA=</peaks>";
  const std::string start = "<scan num=\"7\" msLevel=\"2\" peaksCount=\"1\" retentionTime=\"PT60S\">";
  const std::string precursor =
      "<precursorMz precursorCharge=\"2\" windowWideness=\"1.5\" activationMethod=\"ETD\">500.25</precursorMz>";
  // The forms vary quotes and blanks, a character reference for the T of ETD, line ends around the
  // number, a comment, a CDATA section and foreign elements. The last adds a second precursorMz
  // with charge 3 and 600; the first one must win.
  const std::string wellFormed[] = {
      start + "\n  " + precursor + "\n  " + peaks + "\n</scan>",
      "<scan\r\n num = '7'\tmsLevel=\"2\"  peaksCount='1' retentionTime=\"PT60S\" >" + precursor + peaks + "</scan>",
      start + "<precursorMz precursorCharge=\"2\" windowWideness=\"1.5\" activationMethod=\"E&#84;D\">500.25"
              "</precursorMz>" + peaks + "</scan>",
      start + "<precursorMz precursorCharge=\"2\" windowWideness=\"1.5\" activationMethod=\"ETD\">\r\n500.25\r\n"
              "</precursorMz>" + peaks + "</scan>",
      start + "<!-- a note -->" + precursor + peaks + "</scan>",
      start + "<precursorMz precursorCharge=\"2\" windowWideness=\"1.5\" activationMethod=\"ETD\">"
              "<![CDATA[500.25]]></precursorMz>" + peaks + "</scan>",
      start + "<other a=\"1\"><deeper/></other><x:y>text &amp; more</x:y>" + precursor + peaks + "</scan>",
      start + precursor + "<precursorMz precursorCharge=\"3\">600</precursorMz>" + peaks + "</scan>",
  };
  for (const std::string& scan : wellFormed) {
    const std::string path = writeTemp("markup.mzXML", "<mzXML><msRun>" + scan + "</msRun></mzXML>");
    RampPtr file(rampOpenFile(path.c_str()));
    ASSERT_NE(file, nullptr) << scan;
    const ramp_fileoffset_t offset = static_cast<ramp_fileoffset_t>(std::string("<mzXML><msRun>").size());
    ScanHeaderStruct h;
    readHeader(file.get(), offset, &h);
    // An empty message shows that handing the markup to expat is not itself reported as an error.
    EXPECT_STREQ(rampLastError(file.get()), "") << scan;
    EXPECT_EQ(h.scanNumber, 7) << scan;
    EXPECT_EQ(h.msLevel, 2) << scan;
    EXPECT_EQ(h.peakCount, 1) << scan;
    EXPECT_EQ(h.retentionTime, 60) << scan;
    EXPECT_EQ(h.precursorMz, 500.25) << scan;
    EXPECT_EQ(h.precursorCharge, 2) << scan;
    EXPECT_EQ(h.isolationWidth, 1.5) << scan;
    EXPECT_STREQ(h.activationMethod, "ETD") << scan;
    int pairs = 0;
    double* values = readPeaks(file.get(), offset, &pairs);
    ASSERT_NE(values, nullptr) << scan;
    EXPECT_EQ(pairs, 1);
    EXPECT_EQ(values[0], 184.0);
    EXPECT_EQ(values[1], 600.0);
    std::free(values);
  }
  // The scan starts at byte 14 and its start tag is 63 bytes long, so the content begins at byte
  // 77. In the second row the wrong end tag opens at 80 and its name stands at 82, the byte
  // reported. Number 0 means that the start tag failed, -1 that something after it did.
  const struct {
    std::string scan;
    int number;  // 0: expat refuses the start tag, so no scan starts there
    const char* error;
  } broken[] = {
      {"<scan num=\"7\" num=\"8\">" + peaks + "</scan>", 0, "no scan starts at byte 14"},
      {start + "<a></b>" + peaks + "</scan>", -1, "mismatched tag at byte 82"},
      {start + "<a b=\"1\"c=\"2\"/>" + peaks + "</scan>", -1, "not well-formed (invalid token) at byte 85"},
      {start + "<a b=\"x<y\"/>" + peaks + "</scan>", -1, "not well-formed (invalid token) at byte 84"},
      {start + "]]>" + peaks + "</scan>", -1, "not well-formed (invalid token) at byte 79"},
  };
  for (const auto& c : broken) {
    const std::string path = writeTemp("markup.mzXML", "<mzXML><msRun>" + c.scan + "</msRun></mzXML>");
    RampPtr file(rampOpenFile(path.c_str()));
    ASSERT_NE(file, nullptr) << c.scan;
    ScanHeaderStruct h;
    // 14 is the length of the two opening tags, 7 bytes each, the same value the loop above
    // computes.
    readHeader(file.get(), 14, &h);
    EXPECT_EQ(h.scanNumber, c.number) << c.scan;
    EXPECT_STREQ(rampLastError(file.get()), c.error) << c.scan;
  }
}
}  // namespace
