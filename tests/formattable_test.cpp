// The format table: what it answers for every format, and recognition by content
// that reads a file's head once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "FormatTable.h"
#include "MSReader.h"
#include "TestFiles.h"

TEST(FormatTable, AnswersForEveryFormat) {
  const struct {
    MSFileFormat format;
    bool read, write, seconds, msmsOutput;
  } cases[] = {
      {bms1, true, true, false, false},     {bms2, true, true, false, true},    {cms1, true, true, false, false},
      {cms2, true, true, false, true},      {mgf, false, true, false, true},    {ms1, true, true, false, false},
      {ms2, true, true, false, true},       {msmat, false, false, false, false}, {mzXML, true, false, true, false},
      {mzData, true, false, true, false},   {raw, false, false, false, false},  {sqlite3, false, false, false, false},
      {psm, false, false, false, false},    {uzs, true, true, false, false},    {zs, true, true, false, false},
      {unknownFormat, false, false, false, false}, {mzML, true, true, true, true},
  };
  size_t count = 0;
  const FormatRow* rows = formatRows(&count);
  // The count ties the two lists together: a format added to the table needs its case here.
  ASSERT_EQ(count, sizeof cases / sizeof cases[0]);
  for (const auto& c : cases) {
    SCOPED_TRACE(formatRow(c.format).name);
    // Rows are found by the enum's value, so they have to stand in its order; a row out of place
    // would answer for another format.
    EXPECT_EQ(rows[c.format].format, c.format);
    EXPECT_EQ(canRead(c.format), c.read);
    EXPECT_EQ(canWrite(c.format), c.write);
    EXPECT_EQ(givesSeconds(c.format), c.seconds);
    EXPECT_EQ(isMsMsOutputFormat(c.format), c.msmsOutput);
  }
  // 20 lies beyond the 17 rows. Such a value gets the row of unknownFormat instead of a read past
  // the table's end.
  EXPECT_EQ(formatRow(static_cast<MSFileFormat>(20)).format, unknownFormat);
  // Every type word and root names one format only.
  for (int word : {1, 2, 3, 4}) EXPECT_EQ(formatRow(formatOfTypeWord(word)).typeWord, word);
  EXPECT_EQ(formatOfTypeWord(0), unknownFormat);
  EXPECT_EQ(formatOfRoot("indexedmzML"), mzML);
  EXPECT_EQ(formatOfRoot("mzXML"), unknownFormat);  // known by its name only
}

// Letter case matters for some endings only: a.MZml is taken, a.Ms2 is not. The dot belongs to the
// ending, so "zs" alone is no format while ".zs" is. A raw file gives unknownFormat too, but with
// a message.
TEST(FormatTable, EndingsOfInputNames) {
  const struct {
    const char* name;
    MSFileFormat format;
    bool message;
  } cases[] = {
      {"a.ms2", ms2, false},   {"a.Ms2", unknownFormat, false}, {"a.MZml", mzML, false},
      {"a.mzML", mzML, false}, {"a.raw", unknownFormat, true},  {"a.bms2", unknownFormat, false},
      {"zs", unknownFormat, false}, {".zs", zs, false},
  };
  for (const auto& c : cases) {
    // Set to null in each round, so a message can only come from this call.
    const char* message = nullptr;
    EXPECT_EQ(formatOfEnding(c.name, std::strlen(c.name), &message), c.format) << c.name;
    EXPECT_EQ(message != nullptr, c.message) << c.name;
  }
}

TEST(FormatTable, ContentDecidesWhatTheNameDoesNot) {
  const std::string mzml = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made here -->\n<mzML version=\"1.1.0\"/>\n";
  // The binary content is built with its length of 8, because a string made from the literal alone
  // would end at the first zero byte, after one character. Its first word, 3 with the low byte
  // first, is what identifies bms2.
  const struct {
    std::string name;
    std::string content;
    MSFileFormat format;
  } cases[] = {
      {"run.dat", mzml, mzML},
      {"run.gz", gzipText(mzml), mzML},
      {"run.xml", "<?xml version=\"1.0\"?>\n<mzXML/>\n", unknownFormat},
      {"run.bin", gzipText(std::string("\3\0\0\0\5\0\0\0", 8)), bms2},
  };
  for (const auto& c : cases) {
    MSReader r;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.checkFileFormat(writeTemp(c.name, c.content).c_str()), c.format) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // A folder holds no format, and that is not an error worth a message.
  const std::string folder = tempPath("folder.d");
  // mkdir fails on a folder that exists, so the test removes it at the end to let the next run
  // start.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  MSReader r;
  testing::internal::CaptureStdout();
  EXPECT_EQ(r.checkFileFormat(folder.c_str()), unknownFormat);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  rmdir(folder.c_str());
}
