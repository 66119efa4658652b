// mzML reading against the same run as mzXML (plain and zlib peaks), and gzip
// data files against zlib's own inflate of the same file.
// The inputs are generated in /tmp at the first run and reused while they
// exist; PELORIN_BENCH_MB sets the size of the plain mzML run (default about 100 MB).
//   bench_mzml --benchmark_filter=Read     the four readers, scans/s and MB/s
//   bench_mzml --benchmark_filter=Gz       .mzML.gz read, the gzip source alone, zlib alone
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

#include "../tests/MzmlFixture.h"  // base64 and zlib as the test fixtures write them
#include "MSReader.h"
#include "io/ByteSource.h"

namespace {

// Shifts the bits of the value instead of copying its bytes, so the result does not depend on the
// byte order of the host. 1.0f is 0x3f800000: big-endian appends 3f 80 00 00, little-endian 00 00
// 80 3f.
void putFloat(float value, bool bigEndian, std::string* out) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  for (int i = 0; i < 4; ++i) {
    int shift = bigEndian ? 24 - 8 * i : 8 * i;
    *out += static_cast<char>((bits >> shift) & 0xff);
  }
}

// A file that cannot be examined counts as 0 bytes, so the callers treat a missing file and an
// empty one alike.
int64_t sizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

// One DDA-like run: each cycle is an MS1 scan of 2000 peaks and five MS2 scans
// of 200 peaks, 32-bit values, written as mzML (indexedmzML) or as mzXML with
// an index. Both hold the same scans.
std::string generate(bool mzml, bool zlib) {
  const char* env = std::getenv("PELORIN_BENCH_MB");
  // Megabytes here are millions of bytes. The number goes into the file name, so runs of different
  // sizes lie side by side in /tmp.
  int64_t target = (env != nullptr ? std::atoll(env) : 100) * 1000000LL;
  std::string path = std::string("/tmp/pelorin_bench_run_") + (zlib ? "zlib_" : "plain_") +
                     std::to_string(target / 1000000) + (mzml ? ".mzML" : ".mzXML");
  // Any file that is not empty is taken as it is. After a change to what is generated below, the
  // old files in /tmp have to be deleted, or the benchmarks go on reading them.
  if (sizeOf(path) > 0) return path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "";
  int64_t written = 0;
  // written is the position in the file from which the index offsets are taken, so all output has
  // to go through put; a direct fwrite would shift every later offset.
  auto put = [&](const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    written += static_cast<int64_t>(s.size());
  };
  put(mzml ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n"
             "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n<run id=\"bench\">\n<spectrumList count=\"0\">\n"
           : "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<mzXML>\n <msRun>\n");
  // Scan number and the byte offset of its opening tag, for the index at the end.
  std::vector<std::pair<int, int64_t>> offsets;
  // The fixed seed makes the scans the same in all variants, provided that both formats draw
  // equally often and in the same order. The low 8 bits are dropped because in a generator of this
  // kind, modulo a power of two, the lowest bits repeat soonest.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // About 6 kB a scan in plain mzML; every variant holds the same scans.
  const int scansWanted = static_cast<int>(target / 6000);
  // The default of 100 MB gives 100,000,000 / 6000 = 16,666 scans. The loop counts scans and not
  // bytes, since the bytes of a scan differ between the variants.
  for (int num = 1; num <= scansWanted; ++num) {
    // Scans 1, 7, 13 and so on are MS1, and the five after each are MS2.
    int level = num % 6 == 1 ? 1 : 2;
    int peaks = level == 1 ? 2000 : 200;
    std::string mzs, intensities, pairs;
    float mz = 100.0f;
    for (int i = 0; i < peaks; ++i) {
      // The step is at least 0.01, so the m/z values rise strictly within a scan, starting again
      // from 100 in the next.
      mz += 0.01f + static_cast<float>(next() % 1000) / 1000.0f;
      float intensity = static_cast<float>(next() % 100000) + 0.5f;
      // The peaks are laid out for both formats: two little-endian arrays for mzML, and one of
      // big-endian pairs, m/z then intensity, for mzXML.
      putFloat(mz, false, &mzs);
      putFloat(intensity, false, &intensities);
      putFloat(mz, true, &pairs);
      putFloat(intensity, true, &pairs);
    }
    double rt = num * 0.25;
    int charge = 2 + num % 3;
    // Drawn for MS1 scans too, although it is written for MS2 alone; the draw stands outside the
    // branches on format and level, so the sequence stays the same in both formats.
    double precursor = 400.0 + (next() % 100000) / 100.0;
    char head[1024];
    // Has to come before the first put of the scan, while written is still the position of its
    // opening tag.
    offsets.emplace_back(num, written);
    if (mzml) {
      // Holds the middle of a cvParam: the text around it supplies the opening quote of accession
      // and the closing quote of name, so one string sets both attributes.
      const char* compression = zlib ? "MS:1000574\" name=\"zlib compression" : "MS:1000576\" name=\"no compression";
      // index counts from 0 while the scan number in the id counts from 1.
      std::snprintf(head, sizeof head,
                    "<spectrum index=\"%d\" id=\"controllerType=0 controllerNumber=1 scan=%d\" defaultArrayLength=\"%d\">\n"
                    "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"%d\"/>\n"
                    "<scanList count=\"1\"><scan><cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" "
                    "value=\"%.3f\" unitCvRef=\"UO\" unitAccession=\"UO:0000010\" unitName=\"second\"/></scan></scanList>\n",
                    num - 1, num, peaks, level, rt);
      put(head);
      if (level == 2) {
        std::snprintf(head, sizeof head,
                      "<precursorList count=\"1\"><precursor><selectedIonList count=\"1\"><selectedIon>"
                      "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"%.5f\"/>"
                      "<cvParam cvRef=\"MS\" accession=\"MS:1000041\" name=\"charge state\" value=\"%d\"/>"
                      "</selectedIon></selectedIonList><activation>"
                      "<cvParam cvRef=\"MS\" accession=\"MS:1000422\" name=\"beam-type collision-induced dissociation\" value=\"\"/>"
                      "</activation></precursor></precursorList>\n",
                      precursor, charge);
        put(head);
      }
      put("<binaryDataArrayList count=\"2\">\n");
      for (int array = 0; array < 2; ++array) {
        // Compression comes before base64, the order in which a reader undoes them: decode, then
        // inflate. Array 0 is the m/z values and array 1 the intensities, and encodedLength is the
        // length of the base64 text.
        std::string text = fixtureBase64(zlib ? fixtureZlib(array == 0 ? mzs : intensities) : array == 0 ? mzs : intensities);
        put(std::string("<binaryDataArray encodedLength=\"") + std::to_string(text.size()) + "\">\n"
            "<cvParam cvRef=\"MS\" accession=\"MS:1000521\" name=\"32-bit float\" value=\"\"/>\n"
            "<cvParam cvRef=\"MS\" accession=\"" + compression + "\" value=\"\"/>\n"
            "<cvParam cvRef=\"MS\" accession=\"" + (array == 0 ? "MS:1000514\" name=\"m/z array" : "MS:1000515\" name=\"intensity array") +
            "\" value=\"\"/>\n<binary>" + text + "</binary>\n</binaryDataArray>\n");
      }
      put("</binaryDataArrayList>\n</spectrum>\n");
    } else {
      // The scan line begins with two spaces, and the offset has to point at the "<" after them.
      offsets.back().second += 2;
      std::snprintf(head, sizeof head, "  <scan num=\"%d\" msLevel=\"%d\" peaksCount=\"%d\" retentionTime=\"PT%.3fS\">\n",
                    num, level, peaks, rt);
      put(head);
      if (level == 2) {
        std::snprintf(head, sizeof head,
                      "    <precursorMz precursorIntensity=\"0\" precursorCharge=\"%d\" activationMethod=\"HCD\">%.5f</precursorMz>\n",
                      charge, precursor);
        put(head);
      }
      put(std::string("    <peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"") +
          (zlib ? "zlib" : "none") + "\">" + fixtureBase64(zlib ? fixtureZlib(pairs) : pairs) + "</peaks>\n  </scan>\n");
    }
  }
  if (mzml) {
    put("</spectrumList>\n</run>\n</mzML>\n");
    // Taken before indexList is written, so it is the position of that tag, which indexListOffset
    // reports at the end of the document.
    int64_t listOffset = written;
    put("<indexList count=\"1\">\n<index name=\"spectrum\">\n");
    for (const auto& o : offsets) {
      put("<offset idRef=\"controllerType=0 controllerNumber=1 scan=" + std::to_string(o.first) + "\">" +
          std::to_string(o.second) + "</offset>\n");
    }
    put("</index>\n</indexList>\n<indexListOffset>" + std::to_string(listOffset) + "</indexListOffset>\n</indexedmzML>\n");
  } else {
    put(" </msRun>\n");
    // One past the current position, as the index line begins with a space.
    int64_t indexAt = written + 1;
    put(" <index name=\"scan\">\n");
    for (const auto& o : offsets) put("  <offset id=\"" + std::to_string(o.first) + "\">" + std::to_string(o.second) + "</offset>\n");
    put(" </index>\n <indexOffset>" + std::to_string(indexAt) + "</indexOffset>\n</mzXML>\n");
  }
  std::fclose(f);
  return path;
}

const std::string& runFile(bool mzml, bool zlib) {
  // The first call creates all four files, even when a filter runs a single benchmark; later calls
  // just pick one. The order has to match the index below: mzML plain 0, mzML zlib 1, mzXML plain
  // 2, mzXML zlib 3.
  static const std::string files[4] = {generate(true, false), generate(true, true), generate(false, false),
                                       generate(false, true)};
  return files[(mzml ? 0 : 2) + (zlib ? 1 : 0)];
}

const std::string& gzipFile() {
  // Made once a process from the plain mzML run, at gzip level 6. A .gz already in /tmp is reused,
  // so it has to be deleted together with the plain file when the contents change.
  static const std::string path = [] {
    std::string plain = runFile(true, false);
    std::string gz = plain + ".gz";
    if (sizeOf(gz) > 0) return gz;
    FILE* in = std::fopen(plain.c_str(), "rb");
    gzFile out = gzopen(gz.c_str(), "wb6");
    std::vector<char> buffer(1 << 20);
    // fread gives fewer bytes at the end of the file and then 0, which ends the loop; got, not the
    // buffer's size, is what gets written.
    for (size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
      gzwrite(out, buffer.data(), static_cast<unsigned>(got));
    }
    std::fclose(in);
    gzclose(out);
    return gz;
  }();
  return path;
}

void peakMemory(benchmark::State& state) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes. It is the peak of the process so far, so benchmarks that
  // ran earlier, and the generating of the files, are part of it.
  state.counters["maxRSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Reads a file from start to end once per iteration, with a new reader each time, so opening the
// file is part of the measured time. A missing file, such as real data that is not installed,
// makes the benchmark skip with an error.
void readWhole(benchmark::State& state, const std::string& path, int threads = 1) {
  if (path.empty() || sizeOf(path) == 0) {
    state.SkipWithError("no input file");
    return;
  }
  // Summed over all iterations, because kIsRate divides it by the time of all of them.
  int64_t scans = 0;
  for (auto _ : state) {
    MSReader reader;
    std::vector<MSSpectrumType> types{MS1, MS2, MS3};
    reader.setFilter(types);
    reader.setThreads(threads);
    Spectrum s;
    long peaks = 0;
    // The first call names the file; nullptr then goes on in the same file until readFile reports
    // no more.
    for (bool more = reader.readFile(path.c_str(), s); more; more = reader.readFile(nullptr, s)) {
      ++scans;
      peaks += s.size();
    }
    benchmark::DoNotOptimize(peaks);
  }
  // Bytes as stored on disk, so MB/s does not compare a zlib file with a plain one; scans/s does,
  // as the generated files hold the same scans.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeOf(path));
  state.counters["scans/s"] = benchmark::Counter(static_cast<double>(scans), benchmark::Counter::kIsRate);
  state.counters["fileMB"] = static_cast<double>(sizeOf(path)) / 1e6;
  peakMemory(state);
}

void BM_ReadMzmlPlain(benchmark::State& state) { readWhole(state, runFile(true, false)); }
void BM_ReadMzxmlPlain(benchmark::State& state) { readWhole(state, runFile(false, false)); }
void BM_ReadMzmlZlib(benchmark::State& state) { readWhole(state, runFile(true, true)); }
void BM_ReadMzxmlZlib(benchmark::State& state) { readWhole(state, runFile(false, true)); }
// PELORIN_REAL_DATA is a directory set when the benchmark is built.
void BM_ReadMzmlBSA1(benchmark::State& state) { readWhole(state, std::string(PELORIN_REAL_DATA) + "/BSA1.mzML"); }
void BM_ReadMzxmlBSA1(benchmark::State& state) {
  readWhole(state, std::string(PELORIN_REAL_DATA) + "/BSA1.msconvert.idx32.mzXML");
}

// Read ahead on the reader's threads (real time): mzML against the mzXML of the same scans.
void BM_ReadMzmlPlainOnThreads(benchmark::State& state) {
  // range(0) is the thread count, from the Arg values at the registration.
  readWhole(state, runFile(true, false), static_cast<int>(state.range(0)));
}
void BM_ReadMzxmlPlainOnThreads(benchmark::State& state) {
  readWhole(state, runFile(false, false), static_cast<int>(state.range(0)));
}
void BM_GzReadMzmlOnThreads(benchmark::State& state) {
  readWhole(state, gzipFile(), static_cast<int>(state.range(0)));
  // Replaces the figure readWhole has just set from the .gz size, so it has to come after that
  // call. The inflated size makes the MB/s comparable with the plain read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeOf(runFile(true, false)));
}

// The plain mzML run read from its .gz (bytes: the inflated size, as for the plain read).
void BM_GzReadMzml(benchmark::State& state) {
  readWhole(state, gzipFile());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeOf(runFile(true, false)));
}

// Every inflated byte through the gzip source, in the 1 MiB steps the parser takes.
void BM_GzSourceAlone(benchmark::State& state) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    // Opened anew in each pass. at is both the offset to read from and the number of bytes so far,
    // so it moves on by what was received and not by the buffer's size.
    std::unique_ptr<ByteSource> source = openByteSource(gzipFile().c_str());
    int64_t at = 0;
    for (int64_t got; (got = source->read(at, buffer.data(), buffer.size())) > 0;) at += got;
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeOf(runFile(true, false)));
}

// zlib's own inflate of the same file: the floor for any reader of it.
void BM_GzZlibAlone(benchmark::State& state) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    gzFile in = gzopen(gzipFile().c_str(), "rb");
    // zlib accepts a new buffer size only before the first read, so this has to follow gzopen
    // directly. 1 << 18 is 262,144 bytes.
    gzbuffer(in, 1 << 18);
    int64_t total = 0;
    // gzread returns 0 at the end and a negative number on an error; both end the loop.
    for (int got; (got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0;) total += got;
    gzclose(in);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeOf(runFile(true, false)));
}

}  // namespace

BENCHMARK(BM_ReadMzmlPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMzxmlPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMzmlZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMzxmlZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMzmlBSA1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMzxmlBSA1)->Unit(benchmark::kMillisecond);
// UseRealTime bases the rates on the wall clock: by default they rest on the CPU time of the main
// thread, which leaves out the work done on the reader's other threads.
BENCHMARK(BM_ReadMzmlPlainOnThreads)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMzxmlPlainOnThreads)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzReadMzml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzReadMzmlOnThreads)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzSourceAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzZlibAlone)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
