#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "TestFiles.h"
#include "io/FileHandle.h"

// close() is where a lost write shows: a full device takes the bytes into the
// buffer and refuses them on the flush.
TEST(FileHandle, CloseReportsWhatTheStreamLost) {
  FileHandle full("/dev/full", "w");
  if (!full.isOpen()) GTEST_SKIP() << "no /dev/full here";
  std::fputs("lost", full.get());
  EXPECT_FALSE(full.close());
  EXPECT_FALSE(full.isOpen());
  EXPECT_FALSE(full.close());  // nothing open any more

  std::string path = tempPath("kept.txt");
  FileHandle kept(path.c_str(), "w");
  ASSERT_TRUE(kept.isOpen());
  std::fputs("kept", kept.get());
  FileHandle moved(std::move(kept));
  EXPECT_FALSE(kept.isOpen());
  EXPECT_TRUE(moved.close());
  EXPECT_EQ(readText(path), "kept");

  EXPECT_FALSE(FileHandle(tempPath("absent/x").c_str(), "r").isOpen());
}
