// Writers with several threads: text, cms1/cms2 and MGF scans are encoded apart
// and written in order, so every output must be the bytes of one thread.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "io/ParallelWork.h"
#include "MSObject.h"
#include "MSReader.h"
#include "ReadOptions.h"
#include "RunProgram.h"
#include "TestFiles.h"
#include "write/ScanWriter.h"

namespace {

// More scans than one encoding window, of every shape the writers branch on:
// no peaks, no charge state, several, EZ states, no retention time.
MSObject variedBatch() {
  std::mt19937 random(17);
  MSObject batch;
  batch.addToHeader(std::string("FileGenerator\ttest\n"));
  for (int i = 1; i <= 1300; i++) {
    Spectrum s;
    s.setScanNumber(i, false);
    s.setScanNumber(i, true);
    s.setMZ(300 + (random() % 100000) / 100.0);
    s.setRTime(i % 7 == 0 ? 0.0f : static_cast<float>(i) * 0.37f);
    const int charges = static_cast<int>(random() % 4);
    for (int z = 1; z <= charges; z++) s.addZState(z + 1, s.getMZ() * (z + 1));
    if (i % 11 == 0) s.addEZState(2, 1000.25, 5.5f, 1e4f);
    const int peaks = i % 13 == 0 ? 0 : static_cast<int>(random() % 300);
    for (int p = 0; p < peaks; p++)
      s.add(100 + (random() % 1800000) / 1000.0, static_cast<float>(random() % 1000000) / 10.0f);
    batch.add(std::move(s));
  }
  return batch;
}

TEST(ParallelWrite, EveryFormatHasTheBytesOfOneThread) {
  MSObject batch = variedBatch();
  const struct {
    MSFileFormat format;
    const char* name;
    bool highRes;
  } formats[] = {{ms2, "ms2", false}, {bms2, "bms2", false}, {cms2, "cms2", false}, {cms1, "cms1", false},
                 {mgf, "mgf", false}, {mgf, "hr.mgf", true}};
  for (const auto& f : formats) {
    std::string expected;
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::string(f.name) + " on " + std::to_string(threads) + " threads");
      const std::string path = tempPath(std::to_string(threads) + "." + f.name);
      MSReader writer;
      writer.setHighResMGF(f.highRes);
      writer.setThreads(threads);
      // A whole file, then the batch appended twice, as a match run does.
      writer.writeFile(path.c_str(), f.format, batch, nullptr);
      ASSERT_TRUE(writer.lastWriteOK());
      writer.appendFile(path.c_str(), f.format, batch);
      writer.appendFile(path.c_str(), f.format, batch);
      ASSERT_TRUE(writer.lastWriteOK());
      const std::string written = readText(path);
      remove(path.c_str());
      if (threads == 1)
        expected = written;
      else
        EXPECT_TRUE(written == expected) << written.size() << " bytes against " << expected.size();
    }
  }
}

// A scan too large to be encoded whole among small ones: it closes a window
// and is written at its place by the sequential writer (in blocks, for text).
TEST(ParallelWrite, LargeScanAmongSmallOnes) {
  MSObject batch;
  for (int i = 1; i <= 5; i++) {
    Spectrum s;
    s.setScanNumber(i, false);
    s.setMZ(500 + i);
    const int peaks = i == 3 ? (1 << 20) + 1 : 10;
    for (int p = 0; p < peaks; p++) s.add(100 + p * 0.001, static_cast<float>(p % 977));
    batch.add(std::move(s));
  }
  for (MSFileFormat format : {ms2, cms2, mgf}) {
    std::string expected;
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const std::string path = tempPath(std::to_string(threads) + "." + std::to_string(format));
      MSReader writer;
      writer.setThreads(threads);
      writer.writeFile(path.c_str(), format, batch, nullptr);
      ASSERT_TRUE(writer.lastWriteOK());
      const std::string written = readText(path);
      remove(path.c_str());
      if (threads == 1)
        expected = written;
      else
        EXPECT_TRUE(written == expected);
    }
  }
}

// The writer's rounds: every item is handed over once, in order, only after its
// work has ended; a refusal or a throw from the handing-over ends the round
// there, and the pool serves the next round whole.
TEST(ParallelWrite, PoolHandsItemsOverInOrder) {
  constexpr size_t kItems = 700;
  struct Case {
    const char* what;
    size_t stopAt;  // kItems: never
    bool throws;
  };
  const Case cases[] = {{"every item", kItems, false}, {"refused at 300", 300, false}, {"throws at 10", 10, true}};
  for (int threads : {1, 4}) {
    WorkerPool pool(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(threads) + " threads");
      std::vector<std::atomic<int>> worked(kItems);
      for (std::atomic<int>& w : worked) w = 0;
      std::vector<size_t> handed;
      bool handedEarly = false;
      const auto work = [&](size_t i) {
        // Uneven items, so that later ones often end before earlier ones.
        volatile unsigned spin = 0;
        for (unsigned k = 0; k < (i * 7919) % 4000; k++) spin = spin + k;
        worked[i]++;
      };
      const auto deliver = [&](size_t i) {
        handedEarly = handedEarly || worked[i].load() != 1;
        handed.push_back(i);
        if (i == c.stopAt && c.throws) throw std::runtime_error("stop");
        return i != c.stopAt;
      };
      bool threw = false, ok = false;
      try {
        ok = pool.forEachInOrder(kItems, work, deliver);
      } catch (const std::runtime_error&) {
        threw = true;
      }
      EXPECT_EQ(threw, c.throws);
      EXPECT_EQ(ok, c.stopAt == kItems);
      EXPECT_FALSE(handedEarly);
      const size_t expected = std::min(c.stopAt + 1, kItems);
      ASSERT_EQ(handed.size(), expected);
      for (size_t i = 0; i < expected; i++) EXPECT_EQ(handed[i], i);
      int twice = 0;
      for (const std::atomic<int>& w : worked) twice += w.load() > 1;
      EXPECT_EQ(twice, 0);
      // The next round gets every item.
      std::atomic<size_t> after{0};
      pool.forEach(kItems, [&](size_t) { after++; });
      EXPECT_EQ(after.load(), kItems);
    }
  }
}

// An unbuffered stream that refuses the bytes from failAt on once, then takes
// everything again: a writer that goes on after a failure leaves more bytes.
struct FailOnceStream {
  std::string taken;
  size_t failAt;
  bool failed = false;
};

ssize_t takeUntilFailure(void* cookie, const char* data, size_t size) {
  auto* s = static_cast<FailOnceStream*>(cookie);
  if (!s->failed && s->taken.size() + size > s->failAt) {
    const size_t room = s->failAt - s->taken.size();
    if (room == 0) {
      s->failed = true;
      return -1;
    }
    size = room;
  }
  s->taken.append(data, size);
  return static_cast<ssize_t>(size);
}

// Settings that write on four threads of the pool (made with four) through the window.
WriteSettings onThreads(WorkerPool& pool, EncodedWindow& window) {
  WriteSettings settings;
  settings.threads = 4;
  settings.pool = &pool;
  settings.window = &window;
  return settings;
}

// Writes the batch into a stream that fails once at failAt; returns what the
// stream took and whether writeScans said it succeeded.
std::pair<std::string, bool> writeUntilFailure(MSObject& batch, ScanLayout layout, const WriteSettings& settings,
                                               size_t failAt) {
  FailOnceStream stream;
  stream.failAt = failAt;
  FILE* file = fopencookie(&stream, "w", {nullptr, takeUntilFailure, nullptr, nullptr});
  setvbuf(file, nullptr, _IONBF, 0);
  const bool ok = writeScans(file, layout, batch.size(),
                             [&batch](int i) -> Spectrum& { return batch.at(static_cast<unsigned int>(i)); }, settings);
  fclose(file);
  return {stream.taken, ok};
}

// A write that fails inside a window, at its first scan, its middle or its
// last byte: the threads' writer stops there as the sequential one does, with
// the bytes before the failure written and nothing after. The writer's kept
// buffers, used again after the failure, still give the full bytes.
TEST(ParallelWrite, FailureInsideAWindowStopsThere) {
  MSObject batch = variedBatch();
  WorkerPool pool(4);
  EncodedWindow window;
  const WriteSettings threads = onThreads(pool, window);
  for (ScanLayout layout : {ScanLayout::text, ScanLayout::compressed, ScanLayout::mgf, ScanLayout::highResMgf}) {
    const std::string full = writeUntilFailure(batch, layout, WriteSettings(), SIZE_MAX).first;
    ASSERT_GT(full.size(), 1000u);
    for (size_t failAt : {size_t{10}, full.size() / 3, full.size() - 1}) {
      SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)) + ", failing at " + std::to_string(failAt));
      const auto sequential = writeUntilFailure(batch, layout, WriteSettings(), failAt);
      const auto parallel = writeUntilFailure(batch, layout, threads, failAt);
      EXPECT_FALSE(sequential.second);
      EXPECT_FALSE(parallel.second);
      EXPECT_TRUE(sequential.first == full.substr(0, failAt));
      EXPECT_TRUE(parallel.first == sequential.first) << parallel.first.size() << " bytes against " << failAt;
    }
    const auto again = writeUntilFailure(batch, layout, threads, SIZE_MAX);
    EXPECT_TRUE(again.second);
    EXPECT_TRUE(again.first == full);
  }
}

// A file that stops taking bytes part way (its size limit), for the layouts
// whose texts go to the file descriptor straight from their buffers: the file
// holds the bytes before the limit and nothing else, and the write fails.
TEST(ParallelWrite, FileThatStopsTakingBytesHoldsWhatCameBefore) {
  MSObject batch = variedBatch();
  WorkerPool pool(4);
  EncodedWindow window;
  const WriteSettings threads = onThreads(pool, window);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  const std::string path = tempPath("limited.out");
  for (ScanLayout layout : {ScanLayout::text, ScanLayout::mgf, ScanLayout::highResMgf}) {
    const std::string full = writeUntilFailure(batch, layout, WriteSettings(), SIZE_MAX).first;
    ASSERT_GT(full.size(), size_t{2} << 20);  // several gathered writes
    for (size_t limit : {size_t{10}, full.size() / 3, full.size() - 1}) {
      SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)) + ", limit " + std::to_string(limit));
      FILE* file = std::fopen(path.c_str(), "w");
      ASSERT_NE(file, nullptr);
      fputs("H\thead\n", file);  // held by the stream, written first
      rlimit limited = before;
      limited.rlim_cur = limit;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
      const bool ok = writeScans(file, layout, batch.size(),
                                 [&batch](int i) -> Spectrum& { return batch.at(static_cast<unsigned int>(i)); },
                                 threads);
      const bool closed = std::fclose(file) == 0;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
      EXPECT_FALSE(ok && closed);
      EXPECT_TRUE(readText(path) == ("H\thead\n" + full).substr(0, limit));
    }
  }
  std::remove(path.c_str());
  std::signal(SIGXFSZ, oldHandler);
}

TEST(ParallelWrite, ThreadsOption) {
  struct Case {
    std::vector<const char*> args;
    int value;  // the thread count
    const char* problem;
  };
  const std::vector<Case> cases = {
      {{}, 0, ""},
      {{"--threads", "1"}, 1, ""},
      {{"--threads=64"}, 64, ""},
      {{"--threads", "0"}, 0, "Option --threads needs a whole number from 1 to 1024"},
      {{"--threads", "-2"}, 0, "Option --threads needs a whole number from 1 to 1024"},
      {{"--threads", "1025"}, 0, "Option --threads needs a whole number from 1 to 1024"},
      {{"--threads", "4x"}, 0, "Option --threads needs a whole number from 1 to 1024"},
      {{"--threads="}, 0, "Option --threads needs a whole number from 1 to 1024"},
  };
  expectOptionValues(cases, &RunOptions::threads);
}

// Scans that alternate between a match for the basic case's features and none,
// with more than one batch for each output, and a damaged peak line (reported
// on standard output) halfway.
std::string longRunWithDamage() {
  std::string text = "H\tCreationDate\ttest\n";
  std::mt19937 random(5);
  for (int i = 1; i <= 2400; i++) {
    const bool matched = i % 2 == 0;
    text += "S\t" + std::to_string(i) + "\t" + std::to_string(i) + (matched ? "\t501.509\n" : "\t700.0\n");
    text += "I\tRTime\t11.0\nZ\t2\t1002.01\n";
    for (int p = 0; p < 30; p++)
      text += std::to_string(100 + random() % 1800) + "." + std::to_string(random() % 10) + " " +
              std::to_string(random() % 5000) + ".5\n";
    if (i == 1300) text += "250.5 nan\n";
  }
  return text;
}

// Runs with each number of threads must give what one thread gives: the status,
// standard output and error in the order written, and the bytes of both files.
// Returns the status of the first run.
int expectSameOnEveryThreads(const std::vector<std::string>& inputs, const std::string& ext,
                              const std::string& shellFirst = "") {
  std::string expected;
  int firstStatus = -1;
  for (const char* threads : {"1", "2", "8", ""}) {
    SCOPED_TRACE(inputs[1] + " to " + ext + " with --threads " + threads);
    const std::string pos = tempPath("pos." + ext), neg = tempPath("neg." + ext);
    std::vector<std::string> args;
    if (*threads) args = {"--threads", threads};
    for (const std::string& a : inputs) args.push_back(a);
    args.push_back(pos);
    args.push_back(neg);
    const Result r = runPelorinWithStderr(args, shellFirst);
    const std::string written =
        std::to_string(r.status) + "\n" + r.out + "\n--\n" + readText(pos) + "\n--\n" + readText(neg);
    remove(pos.c_str());
    remove(neg.c_str());
    if (expected.empty()) {
      expected = written;
      firstStatus = r.status;
    } else {
      EXPECT_TRUE(written == expected);
    }
  }
  return firstStatus;
}

// The option reaches both writers of a run: Pos and Neg files of every format
// are the same for any number of threads, the default included.
TEST(ParallelWrite, RunOutputsDoNotDependOnTheThreads) {
  const std::string dv = std::string(PELORIN_TEST_DATA) + "/../cli/basic/peps.dv";
  const std::string data = std::string(PELORIN_TEST_DATA) + "/../cli/basic/run.ms2";
  for (const char* ext : {"ms2", "bms2", "cms2", "mgf"}) EXPECT_EQ(expectSameOnEveryThreads({dv, data}, ext), 0);
}

// What the readers say of damage comes where the read stands among the progress
// digits, however far the reading runs ahead of the writing.
TEST(ParallelWrite, DamagedInputsGiveTheSameRunOnAnyThreads) {
  const std::string data = std::string(PELORIN_TEST_DATA) + "/..";
  const std::string dv = data + "/cli/basic/peps.dv";
  const std::string longRun = writeTemp("damaged.ms2", longRunWithDamage());
  for (const std::vector<std::string>& inputs : std::vector<std::vector<std::string>>{
           {dv, longRun},
           {data + "/cli/damaged_mzxml/peps.dv", data + "/cli/damaged_mzxml/run.mzXML"},
           {dv, std::string(PELORIN_TEST_DATA) + "/xml/badindex.mzXML"}})
    for (const char* ext : {"ms2", "cms2"}) expectSameOnEveryThreads(inputs, ext);
  remove(longRun.c_str());
}

// Scans of many peaks among small ones: the reading stage hands them over in
// smaller chunks, and the run is still that of one thread, damage said in place.
TEST(ParallelWrite, ScansOfManyPeaksGiveTheSameRunOnAnyThreads) {
  const std::string dv = std::string(PELORIN_TEST_DATA) + "/../cli/basic/peps.dv";
  std::string text = "H\tCreationDate\ttest\n";
  std::mt19937 random(9);
  for (int i = 1; i <= 30; i++) {
    text += "S\t" + std::to_string(i) + "\t" + std::to_string(i) + (i % 2 == 0 ? "\t501.509\n" : "\t700.0\n");
    text += "I\tRTime\t11.0\nZ\t2\t1002.01\n";
    const int peaks = i % 3 == 0 ? 70000 : 20;
    for (int p = 0; p < peaks; p++)
      text += std::to_string(100 + random() % 1800) + "." + std::to_string(random() % 10) + " 7.5\n";
    if (i == 21) text += "250.5 nan\n";
  }
  const std::string run = writeTemp("manypeaks.ms2", text);
  for (const char* ext : {"ms2", "mgf"}) expectSameOnEveryThreads({dv, run}, ext);
  remove(run.c_str());
}

// Outputs that stop taking bytes part way through the run (a file size limit,
// past the header and the first batches): the same bytes reach the files and
// the same progress and message reach the screen before the run stops.
TEST(ParallelWrite, OutputThatFailsMidRunStopsTheSameOnAnyThreads) {
  const std::string dv = std::string(PELORIN_TEST_DATA) + "/../cli/basic/peps.dv";
  const std::string longRun = writeTemp("long.ms2", longRunWithDamage());
  for (const char* ext : {"ms2", "cms2", "mgf"})
    expectSameOnEveryThreads({dv, longRun}, ext, "ulimit -f 700 && trap '' XFSZ && ");
  remove(longRun.c_str());
}

}  // namespace
