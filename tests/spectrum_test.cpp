/*
 * Checks Spectrum as a container of peaks, charge states and scan values: its initial state, what
 * clear resets, deep copies, erasing and sorting. The last two tests compare printed messages, so
 * they capture standard output around the call. Each test builds its own Spectrum, but the stream
 * format of std::cout is shared by the whole program.
 */
#include <gtest/gtest.h>

#include "Spectrum.h"

TEST(Spectrum, NewSpectrumHasInitialValues) {
  Spectrum s;
  EXPECT_EQ(s.getMsLevel(), 2);
  EXPECT_EQ(s.getFileType(), Unspecified);
  EXPECT_EQ(s.getActivationMethod(), UnknownActivation);
  EXPECT_EQ(s.getScanNumber(false), 0);
  EXPECT_EQ(s.getScanNumber(true), 0);
  EXPECT_EQ(s.getScanID(), 0);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.sizeZ(), 0);
  EXPECT_EQ(s.sizeEZ(), 0);
}

#include <iostream>
#include <sstream>
#include <string>

TEST(Spectrum, ClearKeepsScanIdAndRawFilterOnly) {
  Spectrum s;
  char filter[] = "FTMS + p NSI Full ms2";
  s.setRawFilter(filter);
  s.setScanID(7);
  s.setCharge(3);
  s.setRTime(1.5f);
  // The flag selects one of two separate scan numbers; they get different values here, and clear
  // has to reset both.
  s.setScanNumber(4, false);
  s.setScanNumber(5, true);
  s.setMsLevel(3);
  s.setMZ(500);
  s.setFileType(MS2);
  s.setActivationMethod(HCD);
  s.setIonInjectionTime(1);
  s.setBPI(2);
  s.setConversionA(3);
  s.setConversionB(4);
  s.setTIC(5);
  s.setBPM(6);
  s.add(1, 2);
  s.addZState(2, 3);
  s.addEZState(2, 3, 4, 5);
  s.clear();
  // Room for the 256 characters a filter may have and the terminating NUL.
  char buf[257];
  ASSERT_TRUE(s.getRawFilter(buf, 256));
  EXPECT_STREQ(buf, filter);
  EXPECT_EQ(s.getScanID(), 7);
  EXPECT_EQ(s.getCharge(), 0);
  EXPECT_EQ(s.getRTime(), 0);
  EXPECT_EQ(s.getScanNumber(false), 0);
  EXPECT_EQ(s.getScanNumber(true), 0);
  EXPECT_EQ(s.getMsLevel(), 2);
  EXPECT_EQ(s.getMZ(), 0);
  EXPECT_EQ(s.getFileType(), Unspecified);
  EXPECT_EQ(s.getActivationMethod(), UnknownActivation);
  // All values set above are positive, so a sum of zero means that none of them was kept.
  EXPECT_EQ(s.getIonInjectionTime() + s.getBPI(), 0);
  EXPECT_EQ(s.getConversionA() + s.getConversionB() + s.getTIC() + s.getBPM(), 0);
  EXPECT_EQ(s.size() + s.sizeZ() + s.sizeEZ(), 0);
}

TEST(Spectrum, CopiesAreDeep) {
  Spectrum s;
  s.setActivationMethod(HCD);
  s.setScanID(7);
  s.add(100, 1);
  s.addZState(2, 3);
  Spectrum copy(s);
  copy.add(200, 2);
  // atZ returns a reference, so this writes into the copy's own charge state; the original must
  // still show 2.
  copy.atZ(0).charge = 5;
  EXPECT_EQ(copy.getActivationMethod(), HCD);
  EXPECT_EQ(copy.getScanID(), 7);
  EXPECT_EQ(s.size(), 1);
  EXPECT_EQ(s.atZ(0).charge, 2);
  Spectrum assigned;
  assigned = s;
  auto& alias = assigned;
  assigned = alias;  // self-assignment changes nothing
  EXPECT_EQ(assigned.size(), 1);
  EXPECT_EQ(assigned.getScanID(), 7);
}

TEST(Spectrum, EraseRangesAndSorts) {
  Spectrum s;
  for (int i = 0; i < 5; i++) s.add(100.0 * i, static_cast<float>(i));
  // Both ends are included: of the m/z values 0, 100, 200, 300 and 400, indexes 1 to 3 go, leaving
  // 0 and 400.
  s.erase(1u, 3u);
  ASSERT_EQ(s.size(), 2);
  EXPECT_EQ(s.at(0).mz, 0);
  EXPECT_EQ(s.at(1).mz, 400);
  s.add(200, 9);
  s.erase(1u, 1u);
  EXPECT_EQ(s.size(), 2);
  EXPECT_EQ(s.at(1).mz, 200);

  Spectrum t;
  t.sortMZRev();  // empty: nothing happens
  EXPECT_EQ(t.getTotalIntensity(), 0);
  // Intensity falls as m/z rises, so a sort by the wrong one of the two gives the reverse order
  // and shows.
  t.add(300, 1);
  t.add(100, 3);
  t.add(200, 2);
  t.sortMZRev();
  EXPECT_EQ(t.at(0).mz, 300);
  EXPECT_EQ(t.at(1).mz, 200);
  EXPECT_EQ(t.at(2).mz, 100);
  t.sortIntensityRev();
  EXPECT_EQ(t.at(0).intensity, 3);
  t.sortMZ();
  EXPECT_EQ(t.at(0).mz, 100);
  EXPECT_EQ(t.getTotalIntensity(), 6);
}

TEST(Spectrum, RawFilterLimits) {
  Spectrum s;
  std::string ok(256, 'f');
  std::string tooLong(257, 'g');
  s.setRawFilter(&ok[0]);
  testing::internal::CaptureStdout();
  // One character over the limit: the call only prints the error, and the filter set before stays,
  // as the read below shows.
  s.setRawFilter(&tooLong[0]);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error - RAW filter larger than 256 characters.\n");
  char buf[257];
  ASSERT_TRUE(s.getRawFilter(buf, 256));
  EXPECT_EQ(std::string(buf), ok);
  // A marker: the refused call must leave the caller's buffer untouched.
  buf[0] = 'x';
  testing::internal::CaptureStdout();
  EXPECT_FALSE(s.getRawFilter(buf, 255));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Buffer too small to retrieve RAW filter. 255 256\n");
  EXPECT_EQ(buf[0], 'x');
}

TEST(Spectrum, PrintMeLeavesFixedNotation) {
  Spectrum s;
  s.setScanNumber(3, false);
  s.setMZ(500.5);
  s.setRTime(1.25f);
  testing::internal::CaptureStdout();
  s.printMe();
  std::string first = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, "Scan Number: 3\nMass to charge: 500.5\nS Charge: 0\nRT: 1.25\n");
  s.add(100.5, 2.5f);
  testing::internal::CaptureStdout();
  s.printMe();
  std::string second = testing::internal::GetCapturedStdout();
  // The same m/z that the first call printed as 500.5 is now expected with six decimals, and the
  // peak with ten.
  EXPECT_EQ(second,
            "Scan Number: 3\nMass to charge: 500.500000\nS Charge: 0\nRT: 1.250000\n"
            "100.5000000000  2.5000000000\n");
  // Puts std::cout back to its default notation and precision, so that later output in the same
  // process is not changed by this test.
  std::cout.unsetf(std::ios::floatfield);
  std::cout.precision(6);
}
