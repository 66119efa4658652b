// Fuzzes mzML reading: the input becomes a file, read through MSReader in file
// order to its end, then a few scans by number, and once more as a gzip file
// when it is small. Every scan delivered must pass the oracle of FuzzOracle.h,
// and reading in file order delivers no scan number twice. Read through the
// mzML input itself, every scan delivered holds exactly the peaks its spectrum
// announces, and memory stays in proportion to the input. Read on three
// threads, every scan and message is what one thread gives.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "FuzzOracle.h"
#include "input/MzmlInput.h"
#include "MSReader.h"
#include "ReaderMessages.h"

namespace {

std::string pathFor(const char* ending) {
  return "/tmp/pelorin_mzml_fuzz_" + std::to_string(getpid()) + ending;
}

void readAll(const std::string& path) {
  MSReader reader;
  std::vector<MSSpectrumType> types{MS1, MS2, MS3};
  reader.setFilter(types);
  Spectrum spec;
  std::unordered_set<int> seen;
  std::vector<int> numbers;
  int reads = 0;
  for (bool more = reader.readFile(path.c_str(), mzML, spec); more && reads < 100000;
       more = reader.readFile(nullptr, spec)) {
    ++reads;
    int percent = reader.getPercent();
    if (percent < 0 || percent > 100) __builtin_trap();
    checkScan(spec, 1);
    if (!seen.insert(spec.getScanNumber()).second) __builtin_trap();
    if (numbers.size() < 8) numbers.push_back(spec.getScanNumber());
  }
  if (spec.getScanNumber() != 0) __builtin_trap();
  for (auto n = numbers.rbegin(); n != numbers.rend(); ++n) {
    if (reader.readFile(nullptr, mzML, spec, *n)) {
      checkScan(spec, 1);
      if (spec.getScanNumber() != *n) __builtin_trap();
    }
  }
}

// Everything reading in file order gives, messages in place, on `threads`.
std::string transcript(const std::string& path, int threads) {
  MSReader reader;
  reader.holdMessages(true);
  std::vector<MSSpectrumType> types{MS1, MS2, MS3};
  reader.setFilter(types);
  reader.setThreads(threads);
  Spectrum spec;
  std::string out;
  char line[160];
  int reads = 0;
  for (bool more = reader.readFile(path.c_str(), mzML, spec);; more = reader.readFile(nullptr, spec)) {
    std::snprintf(line, sizeof line, "%d %d %d %a %a %d %d %d\n", more ? 1 : 0, spec.getScanNumber(),
                  spec.getMsLevel(), static_cast<double>(spec.getRTime()), spec.getMZ(), spec.sizeZ(), spec.size(),
                  reader.getPercent());
    out += line;
    for (int i = 0; i < spec.sizeZ(); ++i) {
      std::snprintf(line, sizeof line, "Z %d %a\n", spec.atZ(i).charge, spec.atZ(i).mPlusH);
      out += line;
    }
    for (int i = 0; i < spec.size(); ++i) {
      std::snprintf(line, sizeof line, "%a %a\n", spec[i].mz, static_cast<double>(spec[i].intensity));
      out += line;
    }
    ReaderMessages said = reader.takeMessages();
    for (const auto& m : said.keptMessages()) out += m.second;
    if (!more || ++reads >= 100000) break;
  }
  return out;
}

// Decoding ahead on threads gives what one thread gives.
void sameOnThreads(const std::string& path) {
  if (transcript(path, 1) != transcript(path, 3)) __builtin_trap();
}

// Peaks against the announced count: an array that decodes to more or fewer
// values is damage, never a scan with made-up or missing peaks.
void readAnnounced(const std::string& path, size_t inputBytes, size_t atStart) {
  static const std::vector<MSSpectrumType> types{MS1, MS2, MS3};
  ReaderMessages messages;
  MzmlInput input(types, messages);
  if (!input.openFile(path.c_str())) return;
  Spectrum spec;
  for (int reads = 0; reads < 100000 && input.readScan(spec, 0); ++reads) {
    const MzmlSpectrum& s = input.lastSpectrum();
    const int64_t announced = s.mzArray.length >= 0 ? s.mzArray.length : s.defaultArrayLength;
    if (static_cast<int64_t>(spec.size()) != std::max<int64_t>(announced, 0)) __builtin_trap();
    checkMemory(atStart, inputBytes);
  }
  checkMemory(atStart, inputBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int devNull = open("/dev/null", O_WRONLY);
  std::fflush(stderr);
  int savedStderr = dup(2);
  dup2(devNull, 2);

  const std::string plain = pathFor(".mzML");
  FILE* f = std::fopen(plain.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const size_t atStart = allocatedBytes();
    readAll(plain);
    readAnnounced(plain, size, atStart);
    sameOnThreads(plain);
    std::remove(plain.c_str());
  }
  if (size < 4096) {
    const std::string gz = pathFor(".mzML.gz");
    gzFile out = gzopen(gz.c_str(), "wb1");
    if (out != nullptr) {
      gzwrite(out, data, static_cast<unsigned>(size));
      gzclose(out);
      const size_t atStart = allocatedBytes();
      readAll(gz);
      readAnnounced(gz, size, atStart);
      sameOnThreads(gz);
      std::remove(gz.c_str());
    }
  }
  std::fflush(stderr);
  dup2(savedStderr, 2);
  close(savedStderr);
  return 0;
}
