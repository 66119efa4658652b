/*
 * Checks the binary scan formats bms1, cms1, bms2 and cms2 from two sides: the exact bytes in a
 * file, and what MSReader gives back from them. Scans are built from their number, packed with two
 * header lines and written to a temporary file, whose bytes are then looked up at fixed offsets,
 * damaged in place, or read back and compared. A reader keeps its position between calls, so a
 * path opens a file and a null name continues in it. Reports of damage go to standard output,
 * which is why reads are wrapped in a capture. The last test runs the matching on text and binary
 * copies of the same scans and expects equal results.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "match/Matcher.h"
#include "MSReader.h"
#include "run/MatchRun.h"
#include "TestFeatures.h"
#include "TestFiles.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads the whole file without any text conversion. A file that can't be opened gives an empty
// vector, so callers check the size before they look at offsets.
Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's old content. The stream closes when the function returns, so a reader may
// open the path right afterwards.
void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// These three look up one field at a byte offset. There is no bounds check: the offset plus 4 or 8
// bytes must lie inside the vector.
int32_t int32At(const Bytes& b, size_t at) { return byteorder::getInt32(b.data() + at); }
float float32At(const Bytes& b, size_t at) { return byteorder::getFloat32(b.data() + at); }
double float64At(const Bytes& b, size_t at) { return byteorder::getFloat64(b.data() + at); }

// Little-endian fields for hand-built files.
void putInt(Bytes& b, int32_t v) {
  unsigned char f[4];
  byteorder::putInt32(f, v);
  b.insert(b.end(), f, f + 4);
}
void putFloat(Bytes& b, float v) {
  unsigned char f[4];
  byteorder::putFloat32(f, v);
  b.insert(b.end(), f, f + 4);
}
void putDouble(Bytes& b, double v) {
  unsigned char f[8];
  byteorder::putFloat64(f, v);
  b.insert(b.end(), f, f + 8);
}

// Builds the 2056 bytes in front of the first record: two 4-byte words and 16 header lines of 128
// bytes, 8 + 16 * 128 = 2056. Resizing fills the lines with zeros, so the first line ends in a
// zero as long as it is shorter than 128 characters. The put functions append, so the next field
// lands at byte 2056, where the first record starts.
Bytes fileHeader(int32_t typeWord, int32_t version, const char* firstLine) {
  Bytes b;
  putInt(b, typeWord);
  putInt(b, version);
  b.resize(2056, 0);
  std::memcpy(b.data() + 8, firstLine, std::strlen(firstLine));
  return b;
}

// Derives the values from the scan number, so two scans never look alike and a mix-up shows. The
// second scan number is one higher than the first, which tells the two fields apart. Scan 3 gets
// the numbers 3 and 4, m/z 403.25 and time 13.5.
Spectrum scanWith(int number, int zCount, int ezCount, int peakCount) {
  Spectrum s;
  s.setScanNumber(number, false);
  s.setScanNumber(number + 1, true);
  s.setMZ(400.25 + number);
  s.setRTime(10.5f + static_cast<float>(number));
  s.setBPI(1234.5f);
  s.setBPM(512.125);
  s.setConversionA(1.5e-3);
  s.setConversionB(-2.25);
  s.setTIC(98765.5);
  s.setIonInjectionTime(12.75f);
  // Charges count up from 2: with two states they are 2 at 801.5 and 3 at 802.5. The EZ states
  // below use the same pairs and add a time and an area.
  for (int i = 0; i < zCount; i++) s.addZState(2 + i, 801.5 + i);
  for (int i = 0; i < ezCount; i++) s.addEZState(2 + i, 801.5 + i, 33.25f, 4.5e6f);
  for (int i = 0; i < peakCount; i++) s.add(100.0 + 1.0625 * i, 10.0f * static_cast<float>(i + 1));
  return s;
}

// Adds two header lines, so tests can tell that the header goes through the file with the scans.
// Each scan is added from a copy, which leaves the caller's list as the reference to compare with.
MSObject collectionOf(const std::vector<Spectrum>& scans) {
  MSObject obj;
  obj.addToHeader(std::string("CreationDate\tMonday\n"));
  obj.addToHeader(std::string("Extractor\tHand\n"));
  for (Spectrum s : scans) obj.add(s);
  return obj;
}

// Compares with exact equality, floating-point values included: the binary formats store the full
// value, so no rounding is tolerated. The size checks are fatal because the loops behind them
// index both scans. A fatal failure leaves this helper only; the calling test goes on.
void expectSameScan(Spectrum& got, Spectrum& want) {
  EXPECT_EQ(got.getScanNumber(false), want.getScanNumber(false));
  EXPECT_EQ(got.getScanNumber(true), want.getScanNumber(true));
  EXPECT_EQ(got.getMZ(), want.getMZ());
  EXPECT_EQ(got.getRTime(), want.getRTime());
  EXPECT_EQ(got.getBPI(), want.getBPI());
  EXPECT_EQ(got.getBPM(), want.getBPM());
  EXPECT_EQ(got.getConversionA(), want.getConversionA());
  EXPECT_EQ(got.getConversionB(), want.getConversionB());
  EXPECT_EQ(got.getTIC(), want.getTIC());
  EXPECT_EQ(got.getIonInjectionTime(), want.getIonInjectionTime());
  ASSERT_EQ(got.sizeZ(), want.sizeZ());
  for (int i = 0; i < got.sizeZ(); i++) {
    EXPECT_EQ(got.atZ(i).charge, want.atZ(i).charge);
    EXPECT_EQ(got.atZ(i).mPlusH, want.atZ(i).mPlusH);
  }
  ASSERT_EQ(got.sizeEZ(), want.sizeEZ());
  for (int i = 0; i < got.sizeEZ(); i++) {
    EXPECT_EQ(got.atEZ(i).charge, want.atEZ(i).charge);
    EXPECT_EQ(got.atEZ(i).mPlusH, want.atEZ(i).mPlusH);
    EXPECT_EQ(got.atEZ(i).precursorRTime, want.atEZ(i).precursorRTime);
    EXPECT_EQ(got.atEZ(i).precursorArea, want.atEZ(i).precursorArea);
  }
  ASSERT_EQ(got.size(), want.size());
  for (int i = 0; i < got.size(); i++) {
    EXPECT_EQ(got.at(i).mz, want.at(i).mz);
    EXPECT_EQ(got.at(i).intensity, want.at(i).intensity);
  }
}

TEST(BinaryFormat, Bms2FileHasTheFixedLayout) {
  std::string path = tempPath("layout.bms2");
  MSObject obj = collectionOf({scanWith(1500, 2, 1, 3)});
  // Garbage behind a terminator must not reach the file.
  std::strcpy(obj.getHeader().lines[2], "ab");
  obj.getHeader().lines[2][5] = 'x';
  MSReader writer;
  writer.writeFile(path.c_str(), bms2, obj);

  Bytes b = readBytes(path);
  // The sum of all parts: 2056 for the header, 72 for the record, 2 * 12 for the Z states, 20 for
  // the EZ state and 3 * 12 for the peaks. It is fatal because the offsets below rely on it.
  ASSERT_EQ(b.size(), 2208u);
  // Type word 3 stands for bms2, and the word behind it is the format version, also 3.
  EXPECT_EQ(int32At(b, 0), 3);
  EXPECT_EQ(int32At(b, 4), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[8])), "CreationDate\tMonday\n");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[8 + 128])), "Extractor\tHand\n");
  for (size_t i = 8 + 2 * 128 + 2; i < 2056; i++) ASSERT_EQ(b[i], 0) << "header byte " << i;

  // The fixed part of a version-3 record takes 72 bytes and ends with the Z, EZ and peak counts at
  // 60, 64 and 68. Scan 1500 has m/z 400.25 + 1500 = 1900.25 and time 10.5 + 1500 = 1510.5.
  const size_t r = 2056;
  EXPECT_EQ(int32At(b, r + 0), 1500);
  EXPECT_EQ(int32At(b, r + 4), 1501);
  EXPECT_EQ(float64At(b, r + 8), 1900.25);
  EXPECT_EQ(float32At(b, r + 16), 1510.5f);
  EXPECT_EQ(float32At(b, r + 20), 1234.5f);
  EXPECT_EQ(float64At(b, r + 24), 512.125);
  EXPECT_EQ(float64At(b, r + 32), 1.5e-3);
  EXPECT_EQ(float64At(b, r + 40), -2.25);
  EXPECT_EQ(float64At(b, r + 48), 98765.5);
  EXPECT_EQ(float32At(b, r + 56), 12.75f);
  EXPECT_EQ(int32At(b, r + 60), 2);
  EXPECT_EQ(int32At(b, r + 64), 1);
  EXPECT_EQ(int32At(b, r + 68), 3);
  // A Z state is packed into 12 bytes, a 4-byte charge and an 8-byte M+H with no padding between
  // them, so the second one starts at z + 12.
  const size_t z = r + 72;
  EXPECT_EQ(int32At(b, z), 2);
  EXPECT_EQ(float64At(b, z + 4), 801.5);
  EXPECT_EQ(int32At(b, z + 12), 3);
  EXPECT_EQ(float64At(b, z + 16), 802.5);
  // An EZ state takes 20 bytes: charge and M+H as in a Z state, then two 4-byte floats for the
  // precursor's time and area.
  const size_t ez = z + 24;
  EXPECT_EQ(int32At(b, ez), 2);
  EXPECT_EQ(float64At(b, ez + 4), 801.5);
  EXPECT_EQ(float32At(b, ez + 12), 33.25f);
  EXPECT_EQ(float32At(b, ez + 16), 4.5e6f);
  // A plain peak takes 12 bytes, an 8-byte m/z and a 4-byte intensity. The third one is at p + 24,
  // with m/z 100 + 2 * 1.0625 = 102.125 and intensity 10 * 3 = 30.
  const size_t p = ez + 20;
  EXPECT_EQ(float64At(b, p), 100.0);
  EXPECT_EQ(float32At(b, p + 8), 10.0f);
  EXPECT_EQ(float64At(b, p + 24), 102.125);
  EXPECT_EQ(float32At(b, p + 32), 30.0f);
  std::remove(path.c_str());
}

struct FormatCase {
  MSFileFormat format;
  int typeWord;
  MSSpectrumType scanType;
};

// GoogleTest finds this by argument type and uses it to print a parameter. Without it, the message
// would show the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << "format " << c.format; }

class BinaryRoundTrip : public testing::TestWithParam<FormatCase> {};

TEST_P(BinaryRoundTrip, ScansReadBackAsWrittenWhateverTheName) {
  const FormatCase c = GetParam();
  // The name's ending says nothing: the type word decides.
  std::string path = tempPath("roundtrip_" + std::to_string(c.format) + ".dat");
  // The scan in the middle has no states and no peaks. The third scan comes out right only if the
  // reader moves on by exactly the bytes the empty one takes, and leaves nothing of the earlier
  // scans in the reused object.
  std::vector<Spectrum> scans = {scanWith(3, 1, 0, 5), scanWith(4, 0, 0, 0),
                                 scanWith(5, 3, 2, 200)};
  MSObject obj = collectionOf(scans);
  MSReader writer;
  writer.writeFile(path.c_str(), c.format, obj);
  // Checked on the raw bytes as well, so a writer and a reader that agree on a wrong type word
  // don't pass.
  EXPECT_EQ(int32At(readBytes(path), 0), c.typeWord);

  MSReader reader;
  EXPECT_EQ(reader.checkFileFormat(path.c_str()), c.format);
  Spectrum got;
  for (size_t i = 0; i < scans.size(); i++) {
    // The path opens the file for the first scan; the null name then reads on from where the last
    // call stopped.
    ASSERT_TRUE(reader.readFile(i == 0 ? path.c_str() : nullptr, got)) << "scan " << i;
    EXPECT_EQ(got.getFileType(), c.scanType);
    expectSameScan(got, scans[i]);
  }
  EXPECT_STREQ(reader.getHeader()->lines[1], "Extractor\tHand\n");
  // The end of the file gives false and empties the scan, so its number 0 marks the end too.
  EXPECT_FALSE(reader.readFile(nullptr, got));
  EXPECT_EQ(got.getScanNumber(), 0);
  EXPECT_EQ(reader.getPercent(), 100);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(AllFormats, BinaryRoundTrip,
                         testing::Values(FormatCase{bms1, 1, MS1}, FormatCase{cms1, 2, MS1},
                                         FormatCase{bms2, 3, MS2}, FormatCase{cms2, 4, MS2}));

TEST(BinaryFormat, ScanWithoutPeaksTakesNoPeakBytesPlainAndTwoShortStreamsCompressed) {
  std::string plain = tempPath("nopeaks.bms2");
  std::string packed = tempPath("nopeaks.cms2");
  MSObject obj = collectionOf({scanWith(9, 0, 0, 0)});
  MSReader writer;
  writer.writeFile(plain.c_str(), bms2, obj);
  writer.writeFile(packed.c_str(), cms2, obj);
  EXPECT_EQ(readBytes(plain).size(), 2056u + 72u);

  Bytes b = readBytes(packed);
  ASSERT_GE(b.size(), 2056u + 72u + 8u);
  // The compressed form puts two 4-byte lengths behind the 72-byte record, at 2056 + 72 = 2128 and
  // at 2132, and then the m/z and intensity streams. Even a zlib stream of no values has a few
  // bytes, so neither length is 0.
  int32_t mzLength = int32At(b, 2128);
  int32_t intensityLength = int32At(b, 2132);
  EXPECT_GT(mzLength, 0);
  EXPECT_GT(intensityLength, 0);
  EXPECT_EQ(b.size(), 2056u + 72u + 8u + static_cast<size_t>(mzLength + intensityLength));

  for (const std::string& path : {plain, packed}) {
    MSReader reader;
    Spectrum got;
    ASSERT_TRUE(reader.readFile(path.c_str(), got)) << path;
    EXPECT_EQ(got.getScanNumber(), 9);
    EXPECT_EQ(got.size(), 0);
    std::remove(path.c_str());
  }
}

// Calls the block functions directly on an open file, without a header or a record around the
// block.
TEST(BinaryFormat, CompressedPeakBlockIsAddedBehindThePeaksAlreadyThere) {
  Spectrum source = scanWith(1, 0, 0, 3);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  MSReader io;
  ASSERT_TRUE(io.writeCompressSpec(f, source));
  std::rewind(f);
  MSScanInfo info{};
  // The number of peaks comes from the scan record, not from the block, so it has to be filled in
  // by hand here.
  info.peakCount = 3;
  Spectrum got;
  // A peak that is there beforehand must stay first, with the three from the block behind it.
  got.add(50.5, 5.0f);
  EXPECT_TRUE(io.readCompressSpec(f, info, got));
  std::fclose(f);
  ASSERT_EQ(got.size(), 4);
  EXPECT_EQ(got.at(0).mz, 50.5);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(got.at(i + 1).mz, source.at(i).mz);
    EXPECT_EQ(got.at(i + 1).intensity, source.at(i).intensity);
  }
}

TEST(BinaryFormat, OlderVersionsReadWithTheFieldsTheyLackAtZero) {
  // Version 1: scan numbers, m/z, retention time, Z count, peak count (28 bytes).
  Bytes v1 = fileHeader(3, 1, "Old\n");
  // The fields follow in the file's order, since each put appends: 4 + 4 + 8 + 4 + 4 + 4 = 28
  // bytes up to the peak count.
  putInt(v1, 21);
  putInt(v1, 22);
  putDouble(v1, 512.75);
  putFloat(v1, 7.5f);
  putInt(v1, 1);
  putInt(v1, 2);
  // Behind the record come its one Z state, charge 2 with M+H 1024.5, and then its two peaks.
  putInt(v1, 2);
  putDouble(v1, 1024.5);
  putDouble(v1, 150.5);
  putFloat(v1, 11.0f);
  putDouble(v1, 151.5);
  putFloat(v1, 12.0f);
  // Version 2: the version-3 record without the EZ count (68 bytes).
  Bytes v2 = fileHeader(3, 2, "Old\n");
  putInt(v2, 31);
  putInt(v2, 31);
  putDouble(v2, 612.75);
  putFloat(v2, 8.5f);
  putFloat(v2, 99.5f);   // bpi
  putDouble(v2, 613.5);  // bpm
  putDouble(v2, 0.25);   // conversion A
  putDouble(v2, 0.5);    // conversion B
  putDouble(v2, 5000.5); // tic
  putFloat(v2, 3.25f);   // ion injection time
  // The Z count is followed at once by the peak count. A reader that expected an EZ count between
  // them would take the peak count for it and the charge 3 for the number of peaks.
  putInt(v2, 1);
  putInt(v2, 1);
  putInt(v2, 3);
  putDouble(v2, 1223.5);
  putDouble(v2, 250.5);
  putFloat(v2, 21.0f);

  std::string p1 = tempPath("v1.bin");
  std::string p2 = tempPath("v2.bin");
  writeBytes(p1, v1);
  writeBytes(p2, v2);
  MSReader reader;
  Spectrum s;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(reader.readFile(p1.c_str(), s));
  EXPECT_EQ(s.getScanNumber(false), 21);
  EXPECT_EQ(s.getScanNumber(true), 22);
  EXPECT_EQ(s.getMZ(), 512.75);
  EXPECT_EQ(s.getRTime(), 7.5f);
  // What version 1 doesn't store reads as zero, not as leftover memory.
  EXPECT_EQ(s.getBPI(), 0.0f);
  EXPECT_EQ(s.getBPM(), 0.0);
  EXPECT_EQ(s.getConversionA(), 0.0);
  EXPECT_EQ(s.getConversionB(), 0.0);
  EXPECT_EQ(s.getTIC(), 0.0);
  EXPECT_EQ(s.getIonInjectionTime(), 0.0f);
  ASSERT_EQ(s.sizeZ(), 1);
  EXPECT_EQ(s.atZ(0).charge, 2);
  EXPECT_EQ(s.atZ(0).mPlusH, 1024.5);
  EXPECT_EQ(s.sizeEZ(), 0);
  ASSERT_EQ(s.size(), 2);
  EXPECT_EQ(s.at(1).mz, 151.5);
  EXPECT_EQ(s.at(1).intensity, 12.0f);
  EXPECT_FALSE(reader.readFile(nullptr, s));

  // The same reader moves to another file of another version, so neither the version nor the
  // position of the first file may carry over.
  ASSERT_TRUE(reader.readFile(p2.c_str(), s));
  EXPECT_EQ(s.getScanNumber(), 31);
  EXPECT_EQ(s.getBPI(), 99.5f);
  EXPECT_EQ(s.getBPM(), 613.5);
  EXPECT_EQ(s.getConversionA(), 0.25);
  EXPECT_EQ(s.getConversionB(), 0.5);
  EXPECT_EQ(s.getTIC(), 5000.5);
  EXPECT_EQ(s.getIonInjectionTime(), 3.25f);
  ASSERT_EQ(s.sizeZ(), 1);
  EXPECT_EQ(s.atZ(0).mPlusH, 1223.5);
  EXPECT_EQ(s.sizeEZ(), 0);
  ASSERT_EQ(s.size(), 1);
  EXPECT_EQ(s.at(0).intensity, 21.0f);
  EXPECT_FALSE(reader.readFile(nullptr, s));
  // Old versions and a regular end of file are no damage, so nothing is printed for them.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::remove(p1.c_str());
  std::remove(p2.c_str());
}

TEST(BinaryFormat, SearchByScanNumberThenContinueWithTheNextScan) {
  for (MSFileFormat format : {bms2, cms2}) {
    std::string path = tempPath("search" + std::to_string(format));
    std::vector<Spectrum> scans;
    // Scans 5 to 9 get 2, 0, 1, 2 and 0 Z states and 20 to 36 peaks. Their records differ in
    // length, so a search that steps over a scan by a wrong size misses the next one.
    for (int n = 5; n <= 9; n++) scans.push_back(scanWith(n, n % 3, 1, 4 * n));
    MSObject obj = collectionOf(scans);
    MSReader writer;
    writer.writeFile(path.c_str(), format, obj);

    MSReader reader;
    Spectrum s;
    ASSERT_TRUE(reader.readFile(path.c_str(), s, 7));
    // Number 7 is the third scan, index 2; reading on without a number gives scan 8.
    expectSameScan(s, scans[2]);
    ASSERT_TRUE(reader.readFile(nullptr, s));
    expectSameScan(s, scans[3]);
    // A search starts again from the first scan, even behind the position.
    ASSERT_TRUE(reader.readFile(nullptr, s, 5));
    EXPECT_EQ(s.getScanNumber(), 5);
    // A number that isn't in the file ends the search at the end of the file with an empty scan.
    EXPECT_FALSE(reader.readFile(nullptr, s, 42));
    EXPECT_EQ(s.getScanNumber(), 0);
    std::remove(path.c_str());
  }
}

TEST(BinaryFormat, WriteThenAppendGivesTheBytesOfOneWrite) {
  std::string split = tempPath("split.cms2");
  std::string whole = tempPath("whole.cms2");
  MSObject first = collectionOf({scanWith(1, 1, 1, 30), scanWith(2, 0, 0, 0)});
  // This collection has no header lines. The file written in one go has those of the first, so the
  // bytes agree only if appending adds scans and leaves the header in the file alone.
  MSObject second;
  Spectrum s3 = scanWith(3, 2, 0, 17);
  second.add(s3);
  MSObject both = first;
  both.add(s3);

  MSReader writer;
  writer.writeFile(split.c_str(), cms2, first);
  // A modifiable copy of the name; the terminator must be added because the string's range doesn't
  // include it.
  std::vector<char> name(split.begin(), split.end());
  name.push_back('\0');
  writer.appendFile(name.data(), second);
  writer.writeFile(whole.c_str(), cms2, both);
  Bytes a = readBytes(split);
  // Two unreadable files would both give empty vectors and compare equal, so the size is checked
  // first.
  EXPECT_GT(a.size(), 2056u);
  EXPECT_EQ(a, readBytes(whole));
  std::remove(split.c_str());
  std::remove(whole.c_str());
}

// A valid file of three scans; each damage is made to the second scan's record.
struct Damage {
  const char* name;
  // Fixes the layout that the change below may assume: plain peaks, or two lengths and two
  // streams.
  MSFileFormat format;
  // Changes the file; `second` is the offset of the second scan's record.
  void (*apply)(Bytes& b, size_t second);
};

// Overwrites four bytes in place, unlike putInt, which appends. The field must already exist.
void setInt(Bytes& b, size_t at, int32_t v) { byteorder::putInt32(b.data() + at, v); }

// The offsets count from the second record, which has two Z states and one EZ state: states start
// at 72, the EZ state at 72 + 24, and the peaks at 72 + 24 + 20 = 116. In a cms2 file the two
// stream lengths are at 116 and 120, and the m/z stream starts at 124. Changing the state counts
// of that scan in the test shifts all of these.
const Damage kDamages[] = {
    {"record cut off", bms2, [](Bytes& b, size_t s) { b.resize(s + 40); }},
    {"peaks cut off", bms2, [](Bytes& b, size_t s) { b.resize(s + 72 + 24 + 20 + 6); }},
    {"negative peak count", bms2, [](Bytes& b, size_t s) { setInt(b, s + 68, -1); }},
    {"huge peak count", bms2, [](Bytes& b, size_t s) { setInt(b, s + 68, 0x7fffffff); }},
    {"huge Z count", bms2, [](Bytes& b, size_t s) { setInt(b, s + 60, 0x7fffffff); }},
    {"negative EZ count", cms2, [](Bytes& b, size_t s) { setInt(b, s + 64, -5); }},
    {"huge peak count, compressed", cms2,
     [](Bytes& b, size_t s) { setInt(b, s + 68, 0x7fffffff); }},
    {"one peak more than the streams hold", cms2,
     [](Bytes& b, size_t s) { setInt(b, s + 68, int32At(b, s + 68) + 1); }},
    {"one peak fewer than the streams hold", cms2,
     [](Bytes& b, size_t s) { setInt(b, s + 68, int32At(b, s + 68) - 1); }},
    {"stream length past the end", cms2,
     [](Bytes& b, size_t s) { setInt(b, s + 72 + 24 + 20, 0x7ffffff0); }},
    {"negative stream length", cms2,
     [](Bytes& b, size_t s) { setInt(b, s + 72 + 24 + 20 + 4, -8); }},
    {"corrupted m/z stream", cms2,
     [](Bytes& b, size_t s) {
       // Leaves the first two bytes, the zlib header, as they are and flips bits in the six behind
       // them, so the compressed data itself is broken.
       for (size_t i = 0; i < 6; i++) b[s + 72 + 24 + 20 + 8 + 2 + i] ^= 0x5a;
     }},
    {"streams cut off", cms2, [](Bytes& b, size_t s) { b.resize(s + 72 + 24 + 20 + 8 + 5); }},
    // Values no scan has: what a shifted or garbled field gives.
    {"one byte inserted after the record", bms2, [](Bytes& b, size_t s) { b.insert(b.begin() + s + 72, 0x55); }},
    {"charge 512", bms2, [](Bytes& b, size_t s) { setInt(b, s + 72, 512); }},
    {"charge -1", cms2, [](Bytes& b, size_t s) { setInt(b, s + 72 + 12, -1); }},
    {"EZ charge 1000", cms2, [](Bytes& b, size_t s) { setInt(b, s + 72 + 24, 1000); }},
    {"NaN M+H", cms2, [](Bytes& b, size_t s) { byteorder::putFloat64(b.data() + s + 72 + 4, std::nan("")); }},
    {"infinite precursor m/z", cms2,
     [](Bytes& b, size_t s) { byteorder::putFloat64(b.data() + s + 8, std::numeric_limits<double>::infinity()); }},
    {"NaN retention time", cms2, [](Bytes& b, size_t s) { byteorder::putFloat32(b.data() + s + 16, std::nanf("")); }},
    {"peak m/z 1.1e226", bms2, [](Bytes& b, size_t s) { byteorder::putFloat64(b.data() + s + 72 + 24 + 20, 1.1e226); }},
    {"NaN intensity", bms2, [](Bytes& b, size_t s) { byteorder::putFloat32(b.data() + s + 72 + 24 + 20 + 8, std::nanf("")); }},
    // Reading ends at a scan number 0 as at the end of the file, and says so.
    {"scan number 0", bms2, [](Bytes& b, size_t s) { setInt(b, s, 0); }},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedFile : public testing::TestWithParam<Damage> {};

TEST_P(DamagedFile, ReadingStopsAtTheBadRecordWithOneLineKeepingTheScansBefore) {
  const Damage& d = GetParam();
  std::string path = tempPath("damaged");
  std::vector<Spectrum> scans = {scanWith(1, 1, 1, 40), scanWith(2, 2, 1, 50),
                                 scanWith(3, 1, 0, 60)};
  MSObject obj = collectionOf(scans);
  MSReader writer;
  writer.writeFile(path.c_str(), d.format, obj);
  Bytes b = readBytes(path);
  // The first scan has one Z and one EZ state, so its peaks start at 2056 + 72 + 12 + 20 = 2160.
  // Plain peaks add 40 * 12 = 480, which puts the second record at 2640; for cms2 the two stream
  // lengths found there give the distance.
  size_t second = 2056 + 72 + 12 + 20;
  second += d.format == cms2 ? 8 + static_cast<size_t>(int32At(b, second) + int32At(b, second + 4))
                             : 40 * 12;
  // Makes sure the offset hits the second scan's number before anything is damaged. Otherwise a
  // change in the layout would damage some other place.
  ASSERT_EQ(int32At(b, second), 2);
  d.apply(b, second);
  writeBytes(path, b);

  MSReader reader;
  Spectrum s;
  testing::internal::CaptureStdout();
  // The results are kept in variables because each read overwrites the scan, and checked after the
  // capture has ended.
  bool first = reader.readFile(path.c_str(), s);
  int firstNumber = s.getScanNumber();
  bool next = reader.readFile(nullptr, s);
  int nextNumber = s.getScanNumber();
  int nextPeaks = s.size();
  bool after = reader.readFile(nullptr, s);
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(first);
  EXPECT_EQ(firstNumber, 1);
  EXPECT_FALSE(next);
  EXPECT_EQ(nextNumber, 0);
  EXPECT_EQ(nextPeaks, 0);
  // The third scan is intact, yet the reader must not go on to it once a record is bad.
  EXPECT_FALSE(after);
  EXPECT_NE(out.find(path), std::string::npos) << out;
  // The report names the start of the bad record, not the field in it that was wrong.
  EXPECT_NE(out.find("at byte " + std::to_string(second)), std::string::npos) << out;
  // One line for all three reads: the call after the failure doesn't report again.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

  // A search walks over the same record and stops there too.
  // The walk skips peak streams without decompressing them, so it may find the
  // intact scan behind a stream that does not hold its peaks.
  testing::internal::CaptureStdout();
  bool found = reader.readFile(path.c_str(), s, 3);
  out = testing::internal::GetCapturedStdout();
  // Both outcomes pass, but not a mixture: a scan that is found is complete and nothing is
  // printed, and a search that stops gives an empty scan and one line.
  if (found) {
    expectSameScan(s, scans[2]);
    EXPECT_EQ(out, "");
  } else {
    EXPECT_EQ(s.getScanNumber(), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedFile, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) {
                           // GoogleTest allows only letters, digits and underscores here, so "NaN
                           // M+H" becomes NaN_M_H. Two names that differ just in other characters
                           // would collide.
                           std::string n;
                           for (const char* c = info.param.name; *c; c++)
                             n.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
                           return n;
                         });

// A cms2 file whose type word says bms2: its zlib blocks read as plain peaks
// give values no scan has, and the first record is reported.
TEST(BinaryFormat, CompressedFileUnderThePlainTypeWordIsReportedNotRead) {
  std::string path = tempPath("mistyped");
  MSObject obj = collectionOf({scanWith(1, 1, 1, 40), scanWith(2, 1, 0, 40)});
  MSReader writer;
  writer.writeFile(path.c_str(), cms2, obj);
  Bytes b = readBytes(path);
  // Changes the type word from 4 to 3. The 72-byte record and the states have the same layout in
  // both formats, so the trouble starts only at the peaks, while the report still gives the
  // record's start, byte 2056.
  setInt(b, 0, 3);
  writeBytes(path, b);
  MSReader reader;
  Spectrum s;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reader.readFile(path.c_str(), s));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.getScanNumber(), 0);
  EXPECT_NE(out.find("Damaged scan record in " + path + " at byte 2056"), std::string::npos) << out;
  std::remove(path.c_str());
}

TEST(BinaryFormat, FileShorterThanItsHeaderSaysSo) {
  std::string path = tempPath("short");
  Bytes b = fileHeader(4, 3, "");
  // Keeps both leading words, so the file still says it is cms2, but ends within the first header
  // line.
  b.resize(100);
  writeBytes(path, b);
  MSReader reader;
  Spectrum s;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reader.readFile(path.c_str(), s));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(path), std::string::npos) << out;
  EXPECT_EQ(s.getScanNumber(), 0);
  std::remove(path.c_str());
}

struct RealFile {
  const char* name;
  int scans;
  int zPerScan;  // -1: not checked
};

void PrintTo(const RealFile& f, std::ostream* os) { *os << f.name; }

class RealBinaryFile : public testing::TestWithParam<RealFile> {};

TEST_P(RealBinaryFile, ReadsEveryScanAndEndsExactlyAtTheEndOfTheFile) {
  const RealFile& f = GetParam();
  std::string path = std::string(PELORIN_REAL_DATA) + "/" + f.name;
  // Without the data files the test is skipped and doesn't fail.
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
  MSReader reader;
  Spectrum s;
  testing::internal::CaptureStdout();
  int count = 0;
  // Lies below any real scan number, so the first scan passes the check for strictly rising
  // numbers.
  int previous = -1;
  bool ordered = true;
  for (bool ok = reader.readFile(path.c_str(), s); ok; ok = reader.readFile(nullptr, s)) {
    count++;
    if (f.zPerScan >= 0) {
      EXPECT_EQ(s.sizeZ(), f.zPerScan) << "scan " << s.getScanNumber();
    }
    EXPECT_GT(s.size(), 0);
    if (s.getScanNumber() <= previous) ordered = false;
    previous = s.getScanNumber();
  }
  // A read that stops early at a bad record would print a line, so silence together with the scan
  // count and 100 percent shows that the end was reached.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(count, f.scans);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(reader.getPercent(), 100);
}

INSTANTIATE_TEST_SUITE_P(Real, RealBinaryFile,
                         testing::Values(RealFile{"Ecoli_MS2_small.cms2", 139, 1},
                                         RealFile{"small_raw.cms2", 34, 0},
                                         RealFile{"BSA1.cms1", 564, 0}),
                         [](const testing::TestParamInfo<RealFile>& info) {
                           std::string n;
                           for (const char* c = info.param.name; *c; c++)
                             n.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
                           return n;
                         });

// A small run: one feature (charge 2, M+H 1001.0073, base peak 501.5, eluting
// from 10 to 12) and MS/MS scans that it explains or not.
const char* const kRunMs2 =
    "H\tCreationDate\tMonday\n"
    "H\tExtractor\tHand\n"
    "S\t1\t1\t501.5000\nI\tRTime\t11.0000\nZ\t2\t1002.0000\n300.1000 12\n400.2500 7.5\n"
    "S\t2\t2\t700.0000\nI\tRTime\t11.0000\nZ\t2\t1399.0000\nZ\t3\t2098.0000\n500.0000 20\n"
    "S\t3\t3\t501.5000\nI\tRTime\t30.0000\nZ\t2\t1002.0000\n250.5000 0\n"
    "S\t4\t4\t501.5010\nI\tRTime\t10.5000\n260.0000 30\n310.0000 1.5\n"
    "S\t5\t5\t802.0000\nI\tRTime\t11.0000\n410.2000 55.3\n";

// The tolerances and the switch are globals, so they are set before each run to give all runs the
// same conditions; they keep these values afterwards. The output is captured and dropped, and only
// the status is returned.
int runMatch(const std::string& data, const std::string& pos, const std::string& neg) {
  ppmTolerance = 10.0;
  rtTolerance = 0.5;
  bMatchPrecursorOnly = false;
  cPersistPep store;
  store.add(runFeature());
  testing::internal::CaptureStdout();
  int status = matchMS2(store, data.c_str(), pos.c_str(), neg.c_str());
  testing::internal::GetCapturedStdout();
  return status;
}

// Reads every scan of a file with its header and writes them in `format`.
void convert(const std::string& from, const std::string& to, MSFileFormat format) {
  MSReader reader;
  MSObject obj;
  Spectrum s;
  // A text file ends with a true result and an empty record.
  for (reader.readFile(from.c_str(), s); s.getScanNumber() > 0; reader.readFile(nullptr, s))
    obj.add(s);
  // Adding scans doesn't bring the file's header lines along, so they are taken over from the
  // reader.
  obj.setHeader(*reader.getHeader());
  MSReader writer;
  writer.writeFile(to.c_str(), format, obj);
}

TEST(BinaryFormat, MatchRunOnBinaryFilesGivesTheScansOfTheRunOnText) {
  std::string ms2Data = tempPath("run.ms2");
  std::string cms2Data = tempPath("run.cms2");
  std::ofstream(ms2Data) << kRunMs2;
  convert(ms2Data, cms2Data, cms2);

  std::string pos = tempPath("pos.ms2"), neg = tempPath("neg.ms2");
  ASSERT_EQ(runMatch(ms2Data, pos, neg), 0);
  // Later runs write to the same two paths, so the expected text is read now. The checks below
  // make sure that scan 1 is matched and scans 2 and 5 are not, so the later comparisons are not
  // between empty results.
  std::string wantPos = readText(pos), wantNeg = readText(neg);
  EXPECT_NE(wantPos.find("S\t1\t1\t"), std::string::npos) << wantPos;
  EXPECT_NE(wantNeg.find("S\t2\t2\t"), std::string::npos) << wantNeg;
  EXPECT_NE(wantNeg.find("S\t5\t5\t"), std::string::npos) << wantNeg;

  // The cms2 data file gives the same Pos and Neg files.
  ASSERT_EQ(runMatch(cms2Data, pos, neg), 0);
  EXPECT_EQ(readText(pos), wantPos);
  EXPECT_EQ(readText(neg), wantNeg);

  // Pos as bms2 and Neg as cms2 hold the same scans, header lines included.
  std::string posBinary = tempPath("pos.bms2"), negBinary = tempPath("neg.cms2");
  // The arguments differ from the run before only in the output names, so their endings choose the
  // format written.
  ASSERT_EQ(runMatch(cms2Data, posBinary, negBinary), 0);
  MSReader check;
  EXPECT_EQ(check.checkFileFormat(posBinary.c_str()), bms2);
  EXPECT_EQ(check.checkFileFormat(negBinary.c_str()), cms2);
  // Turned back into text over the earlier files, the binary results can be compared as strings
  // with those of the text run.
  convert(posBinary, pos, ms2);
  convert(negBinary, neg, ms2);
  EXPECT_EQ(readText(pos), wantPos);
  EXPECT_EQ(readText(neg), wantNeg);
  for (const std::string& p : {ms2Data, cms2Data, pos, neg, posBinary, negBinary})
    std::remove(p.c_str());
}

}  // namespace
