#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "MSObject.h"

TEST(MSObject, NewCollectionIsEmpty) {
  MSObject o;
  EXPECT_EQ(o.size(), 0);
  for (const auto& line : o.getHeader().lines) EXPECT_EQ(line[0], '\0');
  EXPECT_THROW(o.at(0u), std::out_of_range);
}

TEST(MSObject, AddToHeaderLimits) {
  MSObject o;
  std::string fits(127, 'a');
  std::string tooLong(128, 'b');
  EXPECT_TRUE(o.addToHeader(fits));
  EXPECT_FALSE(o.addToHeader(tooLong));
  EXPECT_FALSE(o.addToHeader(&tooLong[0]));
  EXPECT_EQ(std::string(o.getHeader().lines[0]), fits);
  EXPECT_EQ(o.getHeader().lines[1][0], '\0');
  for (int i = 1; i < 16; i++) EXPECT_TRUE(o.addToHeader("line " + std::to_string(i)));
  EXPECT_STREQ(o.getHeader().lines[15], "line 15");
  EXPECT_FALSE(o.addToHeader(std::string("seventeenth")));
  // Measured by the string's length, copied up to its first zero.
  MSObject z;
  EXPECT_TRUE(z.addToHeader(std::string("ab\0cd", 5)));
  EXPECT_STREQ(z.getHeader().lines[0], "ab");
}

TEST(MSObject, SetHeaderThenAddFillsTheGap) {
  MSHeader h;
  clearHeaderLines(h);
  std::snprintf(h.lines[0], 128, "zero\n");
  std::snprintf(h.lines[2], 128, "two\n");
  MSObject o;
  o.setHeader(h);
  char text[] = "one\n";
  EXPECT_TRUE(o.addToHeader(text));
  EXPECT_STREQ(o.getHeader().lines[1], "one\n");
  EXPECT_STREQ(o.getHeader().lines[2], "two\n");
}

TEST(MSObject, CopiesAndClearAreIndependent) {
  Spectrum s;
  s.setScanNumber(1, false);
  s.add(100, 1);
  MSObject o;
  o.addToHeader(std::string("h\n"));
  o.add(s);
  s.add(200, 2);  // the stored copy stays as it was
  EXPECT_EQ(o.at(0u).size(), 1);
  EXPECT_EQ(o.at(0u, 0u).mz, 100);

  MSObject copy(o);
  copy.clear();
  EXPECT_EQ(copy.size(), 0);
  EXPECT_EQ(copy.getHeader().lines[0][0], '\0');
  EXPECT_EQ(o.size(), 1);
  EXPECT_STREQ(o.getHeader().lines[0], "h\n");

  MSObject assigned;
  assigned = o;
  auto& alias = assigned;
  assigned = alias;  // self-assignment changes nothing
  EXPECT_EQ(assigned.size(), 1);
  EXPECT_STREQ(assigned.getHeader().lines[0], "h\n");
  EXPECT_THROW(assigned.at(1u), std::out_of_range);
  EXPECT_THROW(assigned.at(1u, 0u), std::out_of_range);
}

// The batch gets every field of the spectrum; the spectrum is left as clear()
// leaves it, so a failed read after the move cannot hand the same scan again.
TEST(MSObject, AddByMoveTakesTheScanAndLeavesItCleared) {
  Spectrum s;
  s.setScanNumber(7, false);
  s.setMZ(500.25);
  s.setRTime(12.5f);
  s.add(100, 1);
  s.add(200, 2);
  s.addZState(2, 999.5);
  const double expectedMZ = s.getMZ();
  MSObject o;
  o.add(std::move(s));
  ASSERT_EQ(o.size(), 1);
  Spectrum& stored = o.at(0u);
  EXPECT_EQ(stored.getScanNumber(false), 7);
  EXPECT_EQ(stored.getMZ(), expectedMZ);
  EXPECT_EQ(stored.getRTime(), 12.5f);
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(stored.at(1).mz, 200);
  ASSERT_EQ(stored.sizeZ(), 1);
  EXPECT_EQ(stored.atZ(0).mPlusH, 999.5);
  EXPECT_EQ(s.getScanNumber(false), 0);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.sizeZ(), 0);
}

// A batch emptied with clearKeepingRoom hands the room of its old peak lists to
// the spectra moved in next: they come back empty, with no peak of the old scans,
// and the batch holds only the new scan.
TEST(MSObject, ClearKeepingRoomEmptiesAndLendsEmptyPeakListsWithRoom) {
  MSObject o;
  o.addToHeader(std::string("h\n"));
  for (int scan = 1; scan <= 2; scan++) {
    Spectrum s;
    s.setScanNumber(scan, false);
    for (int i = 0; i < 300; i++) s.add(100 + i, 1);
    o.add(std::move(s));
  }
  o.clearKeepingRoom();
  EXPECT_EQ(o.size(), 0);
  EXPECT_EQ(o.getHeader().lines[0][0], '\0');
  Spectrum next;
  next.setScanNumber(3, false);
  next.add(42, 4);
  o.add(std::move(next));
  ASSERT_EQ(o.size(), 1);
  ASSERT_EQ(o.at(0u).size(), 1);
  EXPECT_EQ(o.at(0u).at(0).mz, 42);
  EXPECT_EQ(next.size(), 0);
  EXPECT_GE(next.getPeaks()->capacity(), 300u);
}

// The spectra kept by clearKeepingRoom lend their state lists too: a spectrum
// refilled after add(std::move) holds nothing of the kept scans' states, and
// keeps its own scan ID and filter, as it does when nothing is kept.
TEST(MSObject, KeptSpectraLendTheirStatesEmpty) {
  MSObject o;
  for (int scan = 1; scan <= 2; scan++) {
    Spectrum s;
    s.setScanNumber(scan, false);
    for (int z = 1; z <= 40; z++) s.addZState(z, 1000.0 + z);
    s.addEZState(2, 1001.0, 5.0f, 1e4f);
    o.add(std::move(s));
  }
  o.clearKeepingRoom();
  for (int round = 1; round <= 3; round++) {  // two kept spectra, then none
    SCOPED_TRACE(round);
    Spectrum next;
    char filter[] = "FTMS + p";
    next.setRawFilter(filter);
    next.setScanID(77);
    next.addZState(3, 1500.0);
    o.add(std::move(next));
    EXPECT_EQ(o.at(static_cast<unsigned int>(o.size() - 1)).sizeZ(), 1);
    EXPECT_EQ(next.sizeZ(), 0);
    EXPECT_EQ(next.sizeEZ(), 0);
    EXPECT_EQ(next.getScanID(), 77);
    char got[257];
    ASSERT_TRUE(next.getRawFilter(got, 257));
    EXPECT_STREQ(got, "FTMS + p");
    next.addZState(4, 2000.0);  // the lent list takes states as a new one does
    ASSERT_EQ(next.sizeZ(), 1);
    EXPECT_EQ(next.atZ(0).charge, 4);
  }
}

// An unusually large peak list is not kept: the spectrum lent after it has no
// room for that many peaks, so a batch does not hold on to one scan's size.
TEST(MSObject, ClearKeepingRoomGivesBackLargePeakLists) {
  MSObject o;
  Spectrum large;
  for (int i = 0; i < 100000; i++) large.add(100 + i * 0.001, 1);
  o.add(std::move(large));
  o.clearKeepingRoom();
  Spectrum next;
  next.add(42, 4);
  o.add(std::move(next));
  EXPECT_LT(next.getPeaks()->capacity(), 100000u);
  EXPECT_EQ(next.size(), 0);
}
