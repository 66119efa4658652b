/*
 * Checks that the span of retention times binaryFileTimeSpan finds in a binary scan file is the
 * one met by reading its scans through MSReader. Both answers are put in a Span and compared
 * exactly. One test does this on sample files; the other writes three scans, damages the bytes in
 * one way at a time, and accepts either the same span or no answer from the walk. The damage
 * offsets rest on the records threeScans writes, with one charge state and no EZ states each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "input/BinaryInput.h"
#include "MSObject.h"
#include "MSReader.h"
#include "TestFiles.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kSource = std::string(PELORIN_TEST_DATA) + "/../../";

// Stream buffer iterators take the bytes raw, white space included. A file that cannot be opened
// gives an empty array.
Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation matters when a shortened file replaces a longer one, or the old tail would remain.
// The stream closes on return, so a read that follows sees all the bytes.
void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Equality is exact because both ways should hand back the same stored floats. Unknown spans keep
// 0 for both ends, so two of them compare equal.
struct Span {
  bool known = false;
  float least = 0, most = 0;
  bool operator==(const Span& o) const { return known == o.known && least == o.least && most == o.most; }
};

// What reading every scan gives, quietly, as the unit check reads the file.
Span fullReadSpan(const std::string& path) {
  Span span;
  MSReader reader;
  reader.holdMessages(true);
  Spectrum spec;
  // Stops at the first failed read or scan number that is not above 0; the scans met before it
  // still count.
  for (bool ok = reader.readFile(path.c_str(), spec); ok && spec.getScanNumber() > 0;
       ok = reader.readFile(nullptr, spec)) {
    const float t = spec.getRTime();
    // The first scan sets both ends, so no starting value can leak into the span: times 5, 1, 9
    // give 5 to 5, then 1 to 5, then 1 to 9.
    span.least = span.known ? std::min(span.least, t) : t;
    span.most = span.known ? std::max(span.most, t) : t;
    span.known = true;
  }
  return span;
}

Span walkSpan(const std::string& path, bool compressed) {
  Span span;
  span.known = binaryFileTimeSpan(path.c_str(), compressed, span.least, span.most);
  // Clears whatever the call may have put there, so that an unknown span equals any other unknown
  // one.
  if (!span.known) span.least = span.most = 0;
  return span;
}

// Looks for the text anywhere in the path, so a name ending in .cms2.gz counts as compressed too.
bool isCompressedName(const std::string& path) {
  return path.find(".cms") != std::string::npos;
}

TEST(BinaryTimeSpan, WalkGivesTheSpanOfReadingEveryScan) {
  const std::string gz = tempPath("example.cms2.gz");
  writeText(gz, gzipText(readText(kSource + "examples/example.cms2")));
  const std::string files[] = {kSource + "examples/example.cms2", gz,
                               kSource + "tests/cli/binary_outputs/expected/pos.cms2",
                               kSource + "tests/cli/binary_outputs/expected/neg.bms2",
                               kSource + "fuzz/corpus/binary/two.bms1", kSource + "fuzz/corpus/binary/two.bms2",
                               kSource + "fuzz/corpus/binary/two.cms2"};
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const Span full = fullReadSpan(path);
    // Without this, two unknown spans would compare equal and the check below would pass on a file
    // nobody could read.
    ASSERT_TRUE(full.known);
    EXPECT_TRUE(walkSpan(path, isCompressedName(path)) == full);
  }
}

// Three scans whose times are not in order, so that any scan read past a
// damage, or left out, moves the span.
Bytes threeScans(MSFileFormat format, const std::string& path) {
  MSObject run;
  // Each way of going wrong has its own span: all three give 1 to 9, the first alone 5 to 5, the
  // first two 1 to 5, and leaving out the second 5 to 9.
  const float times[] = {5, 1, 9};
  for (int i = 0; i < 3; i++) {
    Spectrum spec;
    spec.setFileType(MS2);
    spec.setScanNumber(i + 1);
    spec.setScanNumber(i + 1, true);
    spec.setRTime(times[i]);
    spec.setMZ(500 + i);
    spec.addZState(2, 999.0 + i);
    for (int p = 0; p < 30; p++) spec.add(100.0 + p * 7.5, 10.0f + p);
    run.add(spec);
  }
  MSReader writer;
  writer.writeFile(path.c_str(), format, run);
  return readBytes(path);
}

// With 30 plain peaks a record takes 72 + 12 + 360 = 444 bytes, so in a bms2 file from threeScans
// the records start at 2056, 2500 and 2944.
constexpr size_t kFirstRecord = 2056;
constexpr size_t kRecord = 72;

// Where the record after the one at `at` starts (one charge state, no EZ states).
size_t nextRecordAt(const Bytes& b, size_t at, bool compressed) {
  const size_t peaks = at + kRecord + 12;
  if (!compressed) return peaks + static_cast<size_t>(byteorder::getInt32(b.data() + at + 68)) * 12;
  return peaks + 8 + static_cast<size_t>(byteorder::getInt32(b.data() + peaks) +
                                         byteorder::getInt32(b.data() + peaks + 4));
}

// The offsets of the second and third records are found before apply runs, since the damage may
// spoil the counts they are worked out from.
struct Damage {
  const char* name;
  MSFileFormat format;
  void (*apply)(Bytes& b, size_t second, size_t third);
};

void setInt(Bytes& b, size_t at, int32_t v) { byteorder::putInt32(b.data() + at, v); }

// Each damage is made to the second scan, or where the second ends; the walk
// must give the full read's span, or leave the file to that read.
const Damage kDamages[] = {
    {"cut where the third record begins", cms2, [](Bytes& b, size_t, size_t t) { b.resize(t); }},
    {"cut inside the third record", cms2, [](Bytes& b, size_t, size_t t) { b.resize(t + 30); }},
    {"cut inside the peak streams", cms2, [](Bytes& b, size_t s, size_t) { b.resize(s + kRecord + 12 + 8 + 5); }},
    {"cut inside the plain peaks", bms2, [](Bytes& b, size_t s, size_t) { b.resize(s + kRecord + 12 + 50); }},
    {"scan number 0", cms2, [](Bytes& b, size_t s, size_t) { setInt(b, s, 0); }},
    {"NaN retention time", cms2, [](Bytes& b, size_t s, size_t) { byteorder::putFloat32(b.data() + s + 16, std::nanf("")); }},
    {"charge 512", cms2, [](Bytes& b, size_t s, size_t) { setInt(b, s + kRecord, 512); }},
    {"huge peak count, compressed", cms2, [](Bytes& b, size_t s, size_t) { setInt(b, s + 68, 0x7fffffff); }},
    {"negative stream length", cms2, [](Bytes& b, size_t s, size_t) { setInt(b, s + kRecord + 12 + 4, -8); }},
    {"stream length past the end", cms2, [](Bytes& b, size_t s, size_t) { setInt(b, s + kRecord + 12, 0x7ffffff0); }},
    {"peak m/z 1.1e226", bms2,
     [](Bytes& b, size_t s, size_t) { byteorder::putFloat64(b.data() + s + kRecord + 12 + 120, 1.1e226); }},
    {"NaN intensity", bms2,
     [](Bytes& b, size_t s, size_t) { byteorder::putFloat32(b.data() + s + kRecord + 12 + 8, std::nanf("")); }},
};

TEST(BinaryTimeSpan, DamagedFilesGiveTheFullReadsSpanOrAreLeftToIt) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    const bool compressed = d.format == cms2;
    const std::string path = tempPath(compressed ? "damaged.cms2" : "damaged.bms2");
    Bytes b = threeScans(d.format, path);
    const size_t second = nextRecordAt(b, kFirstRecord, compressed);
    const size_t third = nextRecordAt(b, second, compressed);
    // Finding scan number 3 here proves both computed offsets before any damage relies on them.
    ASSERT_EQ(byteorder::getInt32(b.data() + third), 3);
    d.apply(b, second, third);
    writeBytes(path, b);
    const Span full = fullReadSpan(path);
    const Span walked = walkSpan(path, compressed);
    // A walk that gives no answer is accepted; one that answers must be right.
    if (walked.known) {
      EXPECT_TRUE(walked == full) << walked.least << " to " << walked.most;
    }
    // The first scan is left whole in each case, so the full read has at least its time.
    EXPECT_TRUE(full.known);
  }
  // The clean file and one cut at a record's end are walked to the end.
  const std::string path = tempPath("clean.cms2");
  Bytes b = threeScans(cms2, path);
  EXPECT_TRUE(walkSpan(path, true) == (Span{true, 1, 9}));
  // Only the scan with time 5 is left, so both ends of the span become 5.
  b.resize(nextRecordAt(b, kFirstRecord, true));
  writeBytes(path, b);
  EXPECT_TRUE(walkSpan(path, true) == (Span{true, 5, 5}));
}

}  // namespace
