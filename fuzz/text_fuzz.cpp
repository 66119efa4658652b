// Feeds arbitrary bytes to the text reader as an ms2 file: every scan read in
// order, then a few searches by scan number, and the scans written back. The
// reading is done again on three threads, which read scans ahead, and must give
// the same scans, progress and searches.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzOracle.h"
#include "MSReader.h"

namespace {

// Plain arrays: they outlive the exit handler that removes the files.
char inputName[64];
char outputName[64];

void removeFiles() {
  std::remove(inputName);
  std::remove(outputName);
}

// Every field of a scan and the progress after its read, for comparing readings.
void describe(std::string& out, Spectrum& s, bool found, int percent) {
  char text[256];
  std::snprintf(text, sizeof text, "%d %d %d %d %a %a %d %a %a %a %a %d %d\n", found, percent, s.getScanNumber(false),
                s.getScanNumber(true), s.getMZ(), s.getRTime(), static_cast<int>(s.getFileType()), s.getBPI(),
                s.getTIC(), s.getConversionA(), s.getIonInjectionTime(), s.sizeZ(), s.sizeEZ());
  out += text;
  for (int i = 0; i < s.sizeZ(); ++i) {
    std::snprintf(text, sizeof text, "%d %a\n", s.atZ(i).charge, s.atZ(i).mPlusH);
    out += text;
  }
  for (int i = 0; i < s.size(); ++i) {
    std::snprintf(text, sizeof text, "%a %a\n", s.at(i).mz, s.at(i).intensity);
    out += text;
  }
}

// The scans in order, then searches on the open file each followed by a read.
std::string reading(const std::string& path, int threads, const std::vector<int>& wanted) {
  MSReader r;
  r.setThreads(threads);
  Spectrum s;
  std::string out;
  bool found = r.readFile(path.c_str(), s);
  describe(out, s, found, r.getPercent());
  for (int calls = 0; s.getScanNumber(false) > 0 && calls < 100000; calls++) {
    found = r.readFile(nullptr, s);
    describe(out, s, found, r.getPercent());
  }
  const MSHeader& header = *r.getHeader();
  for (const auto& line : header.lines) out += line;
  for (int w : wanted) {
    found = r.readFile(nullptr, ms2, s, w);
    describe(out, s, found, r.getPercent());
    found = r.readFile(nullptr, s);
    describe(out, s, found, r.getPercent());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(inputName, sizeof(inputName), "/tmp/velomar_text_fuzz_%d.ms2", getpid());
  std::snprintf(outputName, sizeof(outputName), "/tmp/velomar_text_fuzz_%d_out.ms2", getpid());
  std::atexit(removeFiles);
  // The reader reports every damaged line on standard output.
  (void)!std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = inputName;
  const std::string out = outputName;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  MSReader r;
  Spectrum s;
  std::vector<int> numbers;
  MSObject written;
  // Each scan begins at an S (a line's, or a piece's of an overlong line): more
  // scans than S characters is a scan delivered twice, or one made up.
  size_t scanLines = 0;
  for (size_t i = 0; i < size; ++i) scanLines += data[i] == 'S';
  r.readFile(path.c_str(), s);
  while (s.getScanNumber(false) > 0) {
    checkScan(s, 0);
    numbers.push_back(s.getScanNumber(false));
    if (numbers.size() > scanLines) __builtin_trap();
    if (written.size() < 20) written.add(s);
    if (r.getPercent() < 0 || r.getPercent() > 100) __builtin_trap();
    r.readFile(nullptr, s);
  }

  std::vector<int> wanted = {1, 7, -1, 2147483647};
  if (!numbers.empty()) {
    wanted.push_back(numbers.front());
    wanted.push_back(numbers[numbers.size() / 2]);
    wanted.push_back(numbers.back());
  }
  for (int w : wanted) {
    if (r.readFile(path.c_str(), s, w) && w != 0 && s.getScanNumber(false) != w) __builtin_trap();
    if (s.getScanNumber(false) > 0) checkScan(s, 0);
    r.readFile(nullptr, s);  // a sequential read after a search
  }

  if (reading(path, 3, wanted) != reading(path, 1, wanted)) __builtin_trap();

  MSReader w;
  w.writeFile(out.c_str(), ms2, written);
  return 0;
}
