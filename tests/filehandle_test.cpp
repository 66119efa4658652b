#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "MSReader.h"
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

// A data file whose head decided its format is read through the same open
// file: it is opened once, so even a file moved away in between reads on.
TEST(FileHandle, DataFileOpenedOnceFromFormatCheckToRead) {
  const std::string examples = std::string(PELORIN_TEST_DATA) + "/../../examples/";
  const std::string binary = readText(examples + "example.cms2");
  ASSERT_FALSE(binary.empty());
  for (const std::string& content : {binary, gzipText(binary)}) {
    const std::string path = writeTemp("once.cms2", content);
    const std::string moved = tempPath("moved.cms2");
    MSReader reader;
    const MSFileFormat format = reader.checkFileFormat(path.c_str());
    EXPECT_EQ(format, cms2);
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    Spectrum spec;
    ASSERT_TRUE(reader.readFile(path.c_str(), format, spec, 0));
    MSReader fresh;
    Spectrum expected;
    ASSERT_TRUE(fresh.readFile(moved.c_str(), format, expected, 0));
    EXPECT_EQ(spec.getScanNumber(), expected.getScanNumber());
    EXPECT_EQ(spec.size(), expected.size());
    // Once read, the kept file is gone: a second read of the name opens it anew.
    MSReader again;
    EXPECT_FALSE(again.readFile(path.c_str(), format, spec, 0));
    std::remove(moved.c_str());
  }
}
