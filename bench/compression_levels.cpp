// compression_levels FILE...: the peak arrays of every scan, laid out as cms2
// holds them, deflated by zlib's compress at its default level, by libdeflate at
// each level and by the fast deflater as built (deflateArray's rule). Prints, per
// file and in all, each one's size against zlib's and its speed, the fastest level
// within 1% of zlib's size on every file, and whether the fast rule is: the
// choice behind kFastDeflateLevel. LEVELS="1 3 6" limits the levels measured.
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

// libdeflate's highest level. Vectors indexed by level are sized kLevels + 1, so level 1 sits at
// index 1 and slot 0 goes unused.
constexpr int kLevels = 12;

// bytes is the summed length of the arrays before compression, the input size behind the ratios
// and the MB/s.
struct Arrays {
  std::vector<std::vector<unsigned char>> arrays;
  size_t bytes = 0;
};

// The first readFile names the file and the later ones pass nullptr to go on in it; a scan number
// of 0 ends the loop. A scan becomes two arrays, m/z and then intensity, so they are deflated
// apart.
Arrays arraysOf(const char* fileName) {
  Arrays a;
  MSReader reader;
  std::vector<MSSpectrumType> levels{MS1, MS2, MS3};
  reader.setFilter(levels);
  Spectrum spec;
  const MSFileFormat format = reader.checkFileFormat(fileName);
  for (reader.readFile(fileName, format, spec); spec.getScanNumber() > 0; reader.readFile(nullptr, format, spec)) {
    const std::vector<Peak_T>& peaks = *spec.getPeaks();
    // 12 bytes a peak: 1000 peaks make an m/z array of 8000 bytes and an intensity array of 4000.
    std::vector<unsigned char> mz(peaks.size() * 8), intensity(peaks.size() * 4);
    for (size_t i = 0; i < peaks.size(); i++) {
      byteorder::putFloat64(mz.data() + i * 8, peaks[i].mz);
      byteorder::putFloat32(intensity.data() + i * 4, peaks[i].intensity);
    }
    // Counted before the moves below, which leave mz and intensity with no size to rely on.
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
    // compress takes the room in length and leaves the compressed size there, so it has to be set
    // anew for each array.
    uLongf length = compressBound(static_cast<uLong>(array.size()));
    out.resize(length + 1);
    compress(out.data(), &length, array.data() + 0, static_cast<uLong>(array.size()));
    r.bytes += static_cast<double>(length);
  }
  r.seconds = secondsSince(start);
  return r;
}

// Starts at the built-in threshold; main replaces it when SMALLEST is set. It steers the level
// columns alone, as withFastRule does not read it.
size_t smallest = kFastDeflateSmallest;

// As the fast deflater: arrays below `smallest` bytes go to zlib.
Result withLibdeflate(const Arrays& a, int level) {
  Result r;
  // Allocated before the clock starts and shared by all arrays, so the time is that of
  // compressing, not of setting up.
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

// As pelorin --compression fast writes them.
Result withFastRule(const Arrays& a) {
  Result r;
  std::vector<unsigned char> out;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& array : a.arrays) {
    // The same flag goes to deflateBound and deflateArray, so the room is worked out for the rule
    // that fills it.
    out.resize(deflateBound(array.size(), true));
    size_t written = 0;
    deflateArray(array.data(), array.size(), out.data(), out.size(), written, true);
    r.bytes += static_cast<double>(written);
  }
  r.seconds = secondsSince(start);
  return r;
}

}  // namespace

int main(int argc, char* argv[]) {
  // SMALLEST=0 sends every array to libdeflate, since no size is below 0.
  if (const char* given = std::getenv("SMALLEST")) smallest = std::strtoul(given, nullptr, 10);
  if (argc < 2) {
    std::fprintf(stderr, "usage: compression_levels FILE...\n");
    return 2;
  }
  std::vector<bool> measured(kLevels + 1, true);
  if (const char* given = std::getenv("LEVELS")) {
    // Once LEVELS is set, just the levels it names are measured; an empty value leaves none.
    measured.assign(kLevels + 1, false);
    for (char* p = const_cast<char*>(given); *p != '\0';) {
      char* end = nullptr;
      const long level = std::strtol(p, &end, 10);
      // strtol leaves end at p when it finds no number, and without this break the loop would not
      // end. "1 3 6" gives three levels, while "1,3" stops at the comma and gives level 1.
      if (end == p) break;
      if (level >= 1 && level <= kLevels) measured[static_cast<size_t>(level)] = true;
      p = end;
    }
  }
  // Starts true and is cleared by a file that fails, so a level that was not measured stays true;
  // the search at the end therefore tests measured too.
  std::vector<bool> withinEverywhere(kLevels + 1, true);
  bool fastWithin = true;
  Result fastAll;
  Result zlibAll;
  std::vector<Result> levelAll(kLevels + 1);
  double inputAll = 0;
  std::printf("%-36s %9s %7s", "file (size of zlib / input, MB/s)", "input_MB", "zlib");
  for (int level = 1; level <= kLevels; level++)
    if (measured[level]) std::printf("  L%-2d size  MB/s", level);
  std::printf("  fast size  MB/s\n");
  // zlib's size is given against the input, the others' against zlib's. With 12 MB of input, 6 MB
  // from zlib and 6.06 MB from a level, the row shows 0.500 and 1.0100.
  auto row = [&](const std::string& name, double input, const Result& z, const std::vector<Result>& levels,
                 const Result& fast) {
    std::printf("%-36s %9.2f %.3f/%-4.0f", name.c_str(), input / 1e6, z.bytes / input, input / 1e6 / z.seconds);
    for (int level = 1; level <= kLevels; level++)
      if (measured[level])
        std::printf("  %8.4f %5.0f", levels[level].bytes / z.bytes, input / 1e6 / levels[level].seconds);
    std::printf("  %9.4f %5.0f\n", fast.bytes / z.bytes, input / 1e6 / fast.seconds);
  };
  for (int i = 1; i < argc; i++) {
    const Arrays a = arraysOf(argv[i]);
    // A file without peaks would divide by zero in row, and it has no say in the 1% test.
    if (a.bytes == 0) continue;
    const Result z = withZlib(a);
    std::vector<Result> levels(kLevels + 1);
    for (int level = 1; level <= kLevels; level++) {
      if (!measured[level]) continue;
      levels[level] = withLibdeflate(a, level);
      // Judged file by file, not on the totals: with 1,000,000 bytes from zlib a level may use
      // 1,010,000, and one file above that rules it out.
      if (levels[level].bytes > z.bytes * 1.01) withinEverywhere[level] = false;
      levelAll[level].bytes += levels[level].bytes;
      levelAll[level].seconds += levels[level].seconds;
    }
    const Result fast = withFastRule(a);
    if (fast.bytes > z.bytes * 1.01) fastWithin = false;
    fastAll.bytes += fast.bytes;
    fastAll.seconds += fast.seconds;
    zlibAll.bytes += z.bytes;
    zlibAll.seconds += z.seconds;
    inputAll += static_cast<double>(a.bytes);
    std::string name = argv[i];
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    name = name.substr(name.find_last_of('/') + 1);
    row(name, static_cast<double>(a.bytes), z, levels, fast);
  }
  if (inputAll == 0) return 1;
  row("all", inputAll, zlibAll, levelAll, fastAll);
  std::printf("the fast rule is %s 1%% of zlib's size on every file\n", fastWithin ? "within" : "NOT within");
  // Goes up from level 1 and takes the first that passes: a lower level counts as faster, and the
  // measured seconds are not consulted.
  for (int level = 1; level <= kLevels; level++) {
    if (measured[level] && withinEverywhere[level]) {
      std::printf("fastest level within 1%% of zlib's size on every file: %d\n", level);
      return 0;
    }
  }
  std::printf("no level within 1%% of zlib's size on every file\n");
  return 0;
}
