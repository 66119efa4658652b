// Sequential mzXML reading over large generated files (with and without zlib),
// building the index by scanning a file, and the real lcMsMs.mzXML.
// The inputs are written to /tmp at the first run and reused while their size
// matches; set PELORIN_BENCH_MB to change the target size (default 220 MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MSReader.h"
#include "ramp/Ramp.h"

namespace {

// Generates mzXML and mzData inputs in /tmp, then times MSReader and the ramp index scan over
// them. One generator writes flat MS1/MS2 cycles with a byte-exact scan index, packing peaks as
// big-endian floats, optionally compressed, then base64 encoded; another writes deeply nested
// scans without peaks. The flat files are made once per process through function-local statics,
// before the timed loop starts, and an empty path signals failure. The shared read loop opens a
// file by name, then passes a null name for each following scan until the reader returns false.
std::string base64(const unsigned char* data, size_t length) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  // Testing i + 2 < length rather than i < length - 2 keeps the unsigned arithmetic from wrapping
  // when length is 0 or 1.
  for (; i + 2 < length; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes are left over. One byte gives two characters and "==", two bytes give three
  // characters and "=", so the output length stays a multiple of four.
  if (i < length) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < length) v |= uint32_t(data[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < length ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Appends the most significant byte first, whatever the host's order, to match byteOrder="network"
// in the peaks element. For example 1.0f, with bits 0x3F800000, is stored as 3F 80 00 00.
void putBigEndian(float value, std::vector<unsigned char>* out) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(bits >> shift));
}

// A DDA-like run: each cycle is one MS1 scan of 2000 peaks and five MS2 scans of
// 200 peaks, not nested, with an index at the end.
std::string generate(bool zlib) {
  const char* env = std::getenv("PELORIN_BENCH_MB");
  int64_t target = (env != nullptr ? std::atoll(env) : 220) * 1000000LL;
  std::string path = std::string("/tmp/pelorin_bench_") + (zlib ? "zlib" : "plain") + "_" +
                     std::to_string(target / 1000000) + ".mzXML";
  struct stat info;
  // The loop below stops only once the target is reached, so a finished file is never smaller than
  // it; a shorter one is written again. The target in megabytes is part of the name, so different
  // sizes do not replace each other.
  if (stat(path.c_str(), &info) == 0 && info.st_size >= target) return path;

  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "";
  int64_t written = 0;
  // All output must go through put: written is then the file position of the next byte, from which
  // the index offsets are taken. Binary mode keeps the two equal.
  auto put = [&](const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    written += static_cast<int64_t>(s.size());
  };
  put("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.1\">\n"
      " <msRun>\n");
  // Scan numbers start at 1, so slot 0 is a filler that makes offsets[n] the position of scan n.
  std::vector<int64_t> offsets{0};
  uint32_t seed = 12345;
  // The seed is fixed, so each run generates the same peaks. The shift drops the low bits, which
  // repeat with short periods in a generator modulo a power of two.
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<unsigned char> raw;
  std::vector<unsigned char> packed;
  int num = 0;
  while (written < target) {
    for (int k = 0; k < 6; ++k) {
      ++num;
      int level = k == 0 ? 1 : 2;
      int peaks = level == 1 ? 2000 : 200;
      raw.clear();
      float mz = 100.0f;
      for (int i = 0; i < peaks; ++i) {
        // Each step is at least 0.01, so m/z values rise strictly through the scan. m/z and
        // intensity are stored as alternating floats, eight bytes a peak.
        mz += 0.01f + static_cast<float>(next() % 1000) / 1000.0f;
        putBigEndian(mz, &raw);
        putBigEndian(static_cast<float>(next() % 100000) + 0.5f, &raw);
      }
      std::string text;
      if (zlib) {
        // length goes in as the buffer's capacity and comes back as the compressed size, so the
        // encoding below must use length and not packed.size().
        uLongf length = compressBound(raw.size());
        packed.resize(length);
        compress(packed.data(), &length, raw.data(), raw.size());
        text = base64(packed.data(), length);
      } else {
        text = base64(raw.data(), raw.size());
      }
      // The scan element is indented by two spaces, so its "<" lies two bytes past the current
      // position. This must be taken before head is written, and changed along with the
      // indentation.
      offsets.push_back(written + 2);
      char head[512];
      std::snprintf(head, sizeof head,
                    "  <scan num=\"%d\"\n        msLevel=\"%d\"\n        peaksCount=\"%d\"\n"
                    "        retentionTime=\"PT%.3fS\">\n",
                    num, level, peaks, num * 0.25);
      put(head);
      if (level == 2) {
        std::snprintf(head, sizeof head,
                      "    <precursorMz precursorIntensity=\"1000\" precursorCharge=\"%d\" "
                      "activationMethod=\"HCD\">%.5f</precursorMz>\n",
                      2 + num % 3, 400.0 + (next() % 100000) / 100.0);
        put(head);
      }
      put(std::string("    <peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
                      "compressionType=\"") +
          (zlib ? "zlib" : "none") + "\">" + text + "</peaks>\n  </scan>\n");
    }
  }
  put(" </msRun>\n");
  // Skips the single space before "<index", as the scan offsets skip their indentation.
  int64_t indexAt = written + 1;
  put(" <index name=\"scan\">\n");
  for (size_t n = 1; n < offsets.size(); ++n) {
    put("  <offset id=\"" + std::to_string(n) + "\">" + std::to_string(offsets[n]) + "</offset>\n");
  }
  put(" </index>\n <indexOffset>" + std::to_string(indexAt) + "</indexOffset>\n</mzXML>\n");
  std::fclose(f);
  return path;
}

const std::string& plainFile() {
  static const std::string path = generate(false);
  return path;
}
const std::string& zlibFile() {
  static const std::string path = generate(true);
  return path;
}

int64_t sizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

// ru_maxrss is in kilobytes on Linux. It is the high-water mark of the whole process and never
// falls, so a benchmark also shows the peak of those run before it; run one alone to compare
// memory.
void peakMemory(benchmark::State& state) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["maxRSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// threads above 1: the scans are decoded ahead on that many threads.
void readWhole(benchmark::State& state, const std::string& path, bool ms2Only, int threads = 1) {
  if (path.empty() || sizeOf(path) == 0) {
    state.SkipWithError("no input file");
    return;
  }
  int64_t scans = 0;
  long peaks = 0;
  for (auto _ : state) {
    MSReader reader;
    if (ms2Only) {
      reader.setFilter(MS2);
    } else {
      std::vector<MSSpectrumType> types{MS1, MS2, MS3};
      reader.setFilter(types);
    }
    reader.setThreads(threads);
    Spectrum s;
    // The first call names the file and its format; the null name continues in the same file. The
    // reader is new in each iteration, so opening the file is timed too.
    for (bool more = reader.readFile(path.c_str(), mzXML, s); more; more = reader.readFile(nullptr, s)) {
      ++scans;
      peaks += s.size();
    }
    benchmark::DoNotOptimize(peaks);
  }
  // Counts the whole file even when only MS2 scans are delivered, so the MS2 throughput is file
  // bytes passed per second, not peak data decoded.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeOf(path));
  state.counters["scans/s"] = benchmark::Counter(static_cast<double>(scans), benchmark::Counter::kIsRate);
  state.counters["fileMB"] = static_cast<double>(sizeOf(path)) / 1e6;
  peakMemory(state);
}

void BM_ReadAllPlain(benchmark::State& state) { readWhole(state, plainFile(), false); }
void BM_ReadAllZlib(benchmark::State& state) { readWhole(state, zlibFile(), false); }
void BM_ReadMS2Plain(benchmark::State& state) { readWhole(state, plainFile(), true); }
void BM_ReadMS2Zlib(benchmark::State& state) { readWhole(state, zlibFile(), true); }
void BM_ReadAllPlainOnThreads(benchmark::State& state) {
  readWhole(state, plainFile(), false, static_cast<int>(state.range(0)));
}
void BM_ReadAllZlibOnThreads(benchmark::State& state) {
  readWhole(state, zlibFile(), false, static_cast<int>(state.range(0)));
}
void BM_ReadAllLcMsMs(benchmark::State& state) {
  readWhole(state, std::string(PELORIN_REAL_DATA) + "/lcMsMs.mzXML", false);
}

// A file without a usable index is indexed by one pass over all of it.
void BM_IndexByScanning(benchmark::State& state) {
  const std::string& path = plainFile();
  int last = 0;
  for (auto _ : state) {
    RAMPFILE* file = rampOpenFile(path.c_str());
    if (file == nullptr) {
      state.SkipWithError("cannot open");
      return;
    }
    // The plain file ends with an index, but -1 is given in place of its offset so that the
    // scanning pass is what gets timed. The returned array belongs to the caller and is released
    // with free.
    ramp_fileoffset_t* offsets = readIndex(file, -1, &last);
    benchmark::DoNotOptimize(offsets);
    std::free(offsets);
    rampCloseFile(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeOf(path));
  state.counters["scans"] = last;
  peakMemory(state);
}

// A chain of scans, each nested in a child element of the one before and
// holding no peak array of its own: every scan's pass must end at the next
// scan's start tag, or reading the chain is quadratic. range(0): scans.
std::string nestedFile(bool mzData, int64_t count) {
  const std::string path = std::string("/tmp/pelorin-bench-nested-") + std::to_string(count) +
                           (mzData ? ".mzData" : ".mzXML");
  if (sizeOf(path) > 0) return path;
  std::string text = mzData ? "<?xml version=\"1.0\"?>\n<mzData><spectrumList>\n"
                            : "<?xml version=\"1.0\"?>\n<mzXML><msRun>\n";
  for (int64_t n = 1; n <= count; ++n) {
    std::string number = std::to_string(n);
    text += mzData ? "<spectrum id=\"" + number + "\"><spectrumDesc><spectrumSettings><spectrumInstrument msLevel=\"2\"/>"
                     "</spectrumSettings>\n"
                   : "<scan num=\"" + number + "\" msLevel=\"2\" peaksCount=\"0\"><extra>\n";
  }
  // Closes what the first loop opened, innermost first. With count 2 the mzXML nests as scan,
  // extra, scan, extra, then two "</extra></scan>" pairs.
  for (int64_t n = 0; n < count; ++n) text += mzData ? "</spectrumDesc></spectrum>\n" : "</extra></scan>\n";
  text += mzData ? "</spectrumList></mzData>\n" : "</msRun></mzXML>\n";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return std::string();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

void readNested(benchmark::State& state, bool mzData) {
  const std::string path = nestedFile(mzData, state.range(0));
  int64_t scans = 0;
  for (auto _ : state) {
    MSReader reader;
    reader.setFilter(MS2);
    Spectrum s;
    // The parameter mzData hides the format constant of the same name, hence the :: qualifier.
    for (bool more = reader.readFile(path.c_str(), mzData ? ::mzData : ::mzXML, s); more;
         more = reader.readFile(nullptr, s))
      ++scans;
  }
  // Divided by the iterations, so this can be compared directly with the number of scans in the
  // chain.
  state.counters["scans"] = static_cast<double>(scans) / static_cast<double>(state.iterations());
  state.counters["fileKB"] = static_cast<double>(sizeOf(path)) / 1e3;
}
void BM_NestedMzXML(benchmark::State& state) { readNested(state, false); }
void BM_NestedMzData(benchmark::State& state) { readNested(state, true); }

// The two sizes show how the cost grows: four times the scans should take about four times as long
// if reading is linear, but about sixteen times if it is quadratic.
BENCHMARK(BM_NestedMzXML)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NestedMzData)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadAllPlain)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadAllZlib)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadMS2Plain)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadMS2Zlib)->Unit(benchmark::kMillisecond)->Iterations(2);
// Wall time is used because the main thread's CPU time would leave out work done on other threads.
// Arg(1) gives the single-threaded figure to compare against.
BENCHMARK(BM_ReadAllPlainOnThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_ReadAllZlibOnThreads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_IndexByScanning)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadAllLcMsMs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
