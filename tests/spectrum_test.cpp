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
