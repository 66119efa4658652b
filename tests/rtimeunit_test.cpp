// The writers' retention-time unit: ms2, bms2 and cms2 files carry minutes, MGF's
// RTINSECONDS seconds; setRTimeInSeconds says which unit the spectra carry.
#include <gtest/gtest.h>

#include <string>

#include "MSObject.h"
#include "MSReader.h"
#include "TestFiles.h"

namespace {

// A scan at rTime with one charge state and one EZ state at ezTime.
MSObject oneScan(float rTime, float ezTime) {
  // The 7s, the charge 2 and the mass 999.4927 reappear in the lines that the tests below search
  // for, so they have to change together. The EZ state has a time of its own, which lets a test
  // see whether both times are converted.
  Spectrum s;
  s.setScanNumber(7);
  s.setScanNumber(7, true);
  s.setFileType(MS2);
  s.setMZ(500.25);
  s.setRTime(rTime);
  s.addZState(2, 999.4927);
  s.addEZState(2, 999.4927, ezTime, 1234.5f);
  s.add(150.5, 10.0f);
  MSObject obj;
  obj.add(s);
  return obj;
}

std::string written(MSFileFormat format, bool seconds, bool highRes, MSObject obj) {
  const std::string path = tempPath(std::string("out.") + (format == mgf ? "mgf" : "ms2"));
  MSReader writer;
  // The unit and the MGF form are set before writeFile, which applies them while writing.
  writer.setRTimeInSeconds(seconds);
  writer.setHighResMGF(highRes);
  writer.writeFile(path.c_str(), format, obj);
  EXPECT_TRUE(writer.lastWriteOK());
  return readText(path);
}

TEST(RetentionTimeUnit, TextAndMgfLines) {
  // Wanted lines are matched as one run of text, so their order and their being adjacent are
  // tested too. From seconds, ms2 divides by 60: 90 becomes 1.5 and the EZ time 120 becomes 2. MGF
  // from minutes multiplies: 1.5 becomes 90. A time of 0 counts as absent and gives no RTINSECONDS
  // line.
  struct Case {
    const char* name;
    MSFileFormat format;
    bool seconds, highRes;
    float rTime, ezTime;
    const char* wanted;  // lines the output must hold
    const char* unwanted;
  } cases[] = {
      {"ms2 from minutes: unchanged", ms2, false, false, 90.0f, 120.0f,
       "I\tRTime\t90.0000\nI\tEZ\t2\t999.4927\t120.0000\t1234.5\n", "RTINSECONDS"},
      {"ms2 from seconds: minutes", ms2, true, false, 90.0f, 120.0f,
       "I\tRTime\t1.5000\nI\tEZ\t2\t999.4927\t2.0000\t1234.5\n", "RTINSECONDS"},
      {"mgf from seconds", mgf, true, false, 90.0f, 120.0f, "TITLE=test.7.7.2 0 90.0000\nRTINSECONDS=90.0000\n", ""},
      {"mgf from minutes, times 60", mgf, false, false, 1.5f, 120.0f, "TITLE=test.7.7.2 0 1.5000\nRTINSECONDS=90.0000\n",
       ""},
      // 60.63 as a float is 60.630001068...: x 60 in double gives 3637.8001, in float 3637.8000.
      {"x 60 in double precision", mgf, false, false, 60.63f, 0, "\nRTINSECONDS=3637.8001\n", ""},
      {"multiple-charge form, right after TITLE", mgf, true, true, 90.0f, 0,
       "PEPMASS=999.492700\nCHARGE=2+\nTITLE=test.7.7.2 0 90.0000\nRTINSECONDS=90.0000\n", ""},
      {"no retention time, no line", mgf, false, true, 0.0f, 0, "PEPMASS=999.492700\nCHARGE=2+\n", "RTINSECONDS"},
      {"the title keeps the value as given", mgf, true, false, 90.0f, 0, "TITLE=test.7.7.2 0 90.0000\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = written(c.format, c.seconds, c.highRes, oneScan(c.rTime, c.ezTime));
    EXPECT_NE(text.find(c.wanted), std::string::npos) << text;
    // An empty string is found in every text, so rows without an unwanted part have to skip this
    // check.
    if (*c.unwanted) {
      EXPECT_EQ(text.find(c.unwanted), std::string::npos) << text;
    }
  }
}

TEST(RetentionTimeUnit, BinaryRecordsCarryMinutes) {
  for (MSFileFormat format : {bms2, cms2}) {
    for (bool seconds : {false, true}) {
      SCOPED_TRACE(std::to_string(format) + (seconds ? " seconds" : " minutes"));
      // All four rounds write to this path, so writeFile has to replace the old file; otherwise
      // the first spectrum read would be that of an earlier round.
      const std::string path = tempPath("out.bin");
      MSReader writer;
      writer.setRTimeInSeconds(seconds);
      MSObject obj = oneScan(90.0f, 120.0f);
      writer.writeFile(path.c_str(), format, obj);
      // Appending takes the setting too.
      MSObject more = oneScan(150.0f, 180.0f);
      // The second scan is 150 seconds or 2.5 minutes, unlike the first, so the reader shows which
      // one it returns and that the appended one was converted.
      writer.appendFile(path.c_str(), format, more);
      MSReader reader;
      Spectrum s;
      ASSERT_TRUE(reader.readFile(path.c_str(), s));
      EXPECT_FLOAT_EQ(s.getRTime(), seconds ? 1.5f : 90.0f);
      ASSERT_EQ(s.sizeEZ(), 1);
      EXPECT_FLOAT_EQ(s.atEZ(0).precursorRTime, seconds ? 2.0f : 120.0f);
      // A null path goes on to the next spectrum of the file already open, here the appended one.
      ASSERT_TRUE(reader.readFile(nullptr, s));
      EXPECT_FLOAT_EQ(s.getRTime(), seconds ? 2.5f : 150.0f);
    }
  }
}

TEST(RetentionTimeUnit, SecondsFormats) {
  // Here a format is either in the list that gives seconds or in the one below that does not. The
  // unknown format belongs to the second.
  for (MSFileFormat f : {mzXML, mzData, mzML}) EXPECT_TRUE(givesSeconds(f)) << f;
  for (MSFileFormat f : {ms1, ms2, bms1, bms2, cms1, cms2, mgf, unknownFormat}) EXPECT_FALSE(givesSeconds(f)) << f;
}

}  // namespace
