// Temporary files for the tests. Names carry the process id and the running
// test's name, so test processes run side by side never meet, and every file
// named here is removed when the process ends.
#ifndef PELORIN_TESTS_TESTFILES_H
#define PELORIN_TESTS_TESTFILES_H

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string tempPath(const std::string& name) {
  struct Registry {
    std::vector<std::string> paths;
    ~Registry() {
      for (const std::string& p : paths) std::remove(p.c_str());
    }
  };
  static Registry registry;
  std::string test = "none";
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
    test = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : test)
    if (c == '/') c = '_';
  std::string path = ::testing::TempDir() + "pelorin_" + std::to_string(getpid()) + "_" + test + "_" + name;
  registry.paths.push_back(path);
  return path;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A reader's messages against what a case expects: `expected` holds "%s" where
// the file's name stands; an empty one means no message at all.
inline void expectMessage(const std::string& messages, const char* expected, const std::string& path) {
  char message[1024];
  std::snprintf(message, sizeof message, expected, path.c_str());
  if (message[0] == '\0') {
    EXPECT_EQ(messages, "");
  } else {
    EXPECT_NE(messages.find(message), std::string::npos) << messages;
  }
}

// Writes content to a fresh temporary file and returns its path.
inline std::string writeTemp(const std::string& name, const std::string& content) {
  std::string path = tempPath(name);
  writeText(path, content);
  return path;
}

// text as one gzip member, as gzip writes it.
inline std::string gzipText(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
  std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

#endif
