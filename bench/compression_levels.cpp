// compression_levels FILE...: the peak arrays of every scan, laid out as cms2
// holds them, deflated by zlib's compress at its default level and by libdeflate
// at each level. Prints, per file and in all, each level's size against zlib's and
// its speed, and the fastest level within 1% of zlib's size on every file: the
// choice behind kFastDeflateLevel.
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "MSReader.h"
#include "io/Deflate.h"

namespace {

constexpr int kLevels = 12;

struct Arrays {
  std::vector<std::vector<unsigned char>> arrays;
  size_t bytes = 0;
};

Arrays arraysOf(const char* fileName) {
  Arrays a;
  MSReader reader;
  std::vector<MSSpectrumType> levels{MS1, MS2, MS3};
  reader.setFilter(levels);
  Spectrum spec;
  const MSFileFormat format = reader.checkFileFormat(fileName);
  for (reader.readFile(fileName, format, spec); spec.getScanNumber() > 0; reader.readFile(nullptr, format, spec)) {
    const std::vector<Peak_T>& peaks = *spec.getPeaks();
    std::vector<unsigned char> mz(peaks.size() * 8), intensity(peaks.size() * 4);
    for (size_t i = 0; i < peaks.size(); i++) {
      byteorder::putFloat64(mz.data() + i * 8, peaks[i].mz);
      byteorder::putFloat32(intensity.data() + i * 4, peaks[i].intensity);
    }
    a.bytes += mz.size() + intensity.size();
    a.arrays.push_back(std::move(mz));
    a.arrays.push_back(std::move(intensity));
  }
  return a;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Result {
  double bytes = 0;
  double seconds = 0;
};

Result withZlib(const Arrays& a) {
  Result r;
  std::vector<unsigned char> out;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& array : a.arrays) {
    uLongf length = compressBound(static_cast<uLong>(array.size()));
    out.resize(length + 1);
    compress(out.data(), &length, array.data() + 0, static_cast<uLong>(array.size()));
    r.bytes += static_cast<double>(length);
  }
  r.seconds = secondsSince(start);
  return r;
}

size_t smallest = kFastDeflateSmallest;

// As the fast deflater: arrays below `smallest` bytes go to zlib.
Result withLibdeflate(const Arrays& a, int level) {
  Result r;
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<unsigned char> out;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& array : a.arrays) {
    if (array.size() < smallest) {
      uLongf length = compressBound(static_cast<uLong>(array.size()));
      out.resize(length + 1);
      compress(out.data(), &length, array.data(), static_cast<uLong>(array.size()));
      r.bytes += static_cast<double>(length);
      continue;
    }
    out.resize(libdeflate_zlib_compress_bound(c, array.size()));
    r.bytes += static_cast<double>(libdeflate_zlib_compress(c, array.data(), array.size(), out.data(), out.size()));
  }
  r.seconds = secondsSince(start);
  libdeflate_free_compressor(c);
  return r;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const char* given = std::getenv("SMALLEST")) smallest = std::strtoul(given, nullptr, 10);
  if (argc < 2) {
    std::fprintf(stderr, "usage: compression_levels FILE...\n");
    return 2;
  }
  std::vector<bool> withinEverywhere(kLevels + 1, true);
  Result zlibAll;
  std::vector<Result> levelAll(kLevels + 1);
  double inputAll = 0;
  std::printf("%-36s %9s %7s", "file (size of zlib / input, MB/s)", "input_MB", "zlib");
  for (int level = 1; level <= kLevels; level++) std::printf("  L%-2d size  MB/s", level);
  std::printf("\n");
  auto row = [&](const std::string& name, double input, const Result& z, const std::vector<Result>& levels) {
    std::printf("%-36s %9.2f %.3f/%-4.0f", name.c_str(), input / 1e6, z.bytes / input, input / 1e6 / z.seconds);
    for (int level = 1; level <= kLevels; level++)
      std::printf("  %8.4f %5.0f", levels[level].bytes / z.bytes, input / 1e6 / levels[level].seconds);
    std::printf("\n");
  };
  for (int i = 1; i < argc; i++) {
    const Arrays a = arraysOf(argv[i]);
    if (a.bytes == 0) continue;
    const Result z = withZlib(a);
    std::vector<Result> levels(kLevels + 1);
    for (int level = 1; level <= kLevels; level++) {
      levels[level] = withLibdeflate(a, level);
      if (levels[level].bytes > z.bytes * 1.01) withinEverywhere[level] = false;
      levelAll[level].bytes += levels[level].bytes;
      levelAll[level].seconds += levels[level].seconds;
    }
    zlibAll.bytes += z.bytes;
    zlibAll.seconds += z.seconds;
    inputAll += static_cast<double>(a.bytes);
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    row(name, static_cast<double>(a.bytes), z, levels);
  }
  if (inputAll == 0) return 1;
  row("all", inputAll, zlibAll, levelAll);
  for (int level = 1; level <= kLevels; level++) {
    if (withinEverywhere[level]) {
      std::printf("fastest level within 1%% of zlib's size on every file: %d\n", level);
      return 0;
    }
  }
  std::printf("no level within 1%% of zlib's size on every file\n");
  return 0;
}
