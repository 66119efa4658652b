#include "features/DvBlockRead.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "io/TextSource.h"
#include "persistence/PoolRounds.h"

namespace {

constexpr int64_t kNoLimit = INT64_MAX;

struct BlockRecords {
  DvScans scans{true};
  DvStopPoint stop{DvStop::atLimit, 0};
  bool read = false;
};

// Reads size bytes at offset, fewer only at the end of the file; false on a
// read error.
bool readAt(int fd, char* to, size_t size, int64_t offset, size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, to + got, size - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A place near target where a record most likely begins: the first character
// after a line end that is not blank, where the record of a whole line before
// it ends once its trailing blanks are skipped.
size_t cutAfter(const char* text, size_t size, size_t target) {
  if (target >= size) return size;
  const void* lineEnd = std::memchr(text + target, '\n', size - target);
  if (lineEnd == nullptr) return size;
  size_t at = static_cast<size_t>(static_cast<const char*>(lineEnd) - text) + 1;
  while (at < size && isTextSpace(text[at])) ++at;
  return at;
}

BlockRecords readBlock(const char* text, size_t from, size_t size, int64_t limit, bool endIsFileEnd) {
  BlockRecords block;
  DvInput<MemoryText> in(MemoryText(text, text + from, text + size));
  block.stop = readRecords(in, block.scans, limit, endIsFileEnd);
  block.read = true;
  return block;
}

// The one-thread read over the file from at, a record's start, up to the
// first record at or after limit (an offset from at), or to the end of the
// file (ended); false when the file could not be read.
bool readAlone(FILE* file, DvScans& out, int64_t at, int64_t limit, int64_t& stoppedAt, bool& ended) {
  if (fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0) return false;
  DvInput<TextSource> in(file);
  const DvStopPoint stop = readRecords(in, out, limit, true);
  stoppedAt = stop.at;
  ended = stop.how == DvStop::atEnd;
  return !ferror(file);
}

}  // namespace

bool readDvInBlocks(FILE* file, DvScans& out, int threads, int blocksAtOnce, size_t blockBytes) {
  const int fd = fileno(file);
  const size_t blocks = static_cast<size_t>(std::max(blocksAtOnce, 2));
  const size_t windowBytes = blocks * blockBytes;
  int64_t at = 0;  // where the one-thread read stands, at the start of a record
  int64_t stoppedAt = 0;
  bool ended = false;
  // Without the room for the window or the blocks' records, the one-thread
  // read goes on alone; where it meets the shortage itself, it says so.
  std::unique_ptr<char[]> window(new (std::nothrow) char[windowBytes]);
  if (window == nullptr) return readAlone(file, out, at, kNoLimit, stoppedAt, ended);
  char* text = window.get();
  WorkerPool pool(threads);
  std::vector<size_t> got(blocks);
  std::vector<char> failed(blocks);
  std::vector<size_t> cut(blocks + 1);
  std::vector<BlockRecords> records(blocks);

  for (;;) {
    forEachItem(pool, blocks, [&](size_t k) {
      failed[k] = !readAt(fd, text + k * blockBytes, blockBytes, at + static_cast<int64_t>(k * blockBytes), got[k]);
    });
    size_t size = 0;
    bool fileEnd = false;
    for (size_t k = 0; k < blocks && !fileEnd; ++k) {
      if (failed[k]) return false;
      size += got[k];
      fileEnd = got[k] < blockBytes;
    }

    cut[0] = 0;
    for (size_t k = 1; k < blocks; ++k) cut[k] = std::max(cut[k - 1], cutAfter(text, size, k * blockBytes));
    cut[blocks] = size;
    // The last block reads on to the end of the file when the window holds it.
    auto limitOf = [&](size_t k) {
      return k + 1 < blocks ? static_cast<int64_t>(cut[k + 1]) : fileEnd ? kNoLimit : static_cast<int64_t>(size);
    };
    try {
      forEachItem(pool, blocks, [&](size_t k) {
        records[k] = BlockRecords();
        if (cut[k] < cut[k + 1] || k + 1 == blocks) records[k] = readBlock(text, cut[k], size, limitOf(k), fileEnd);
      });
    } catch (const std::bad_alloc&) {
      std::vector<BlockRecords>().swap(records);
      window.reset();
      return readAlone(file, out, at, kNoLimit, stoppedAt, ended);
    }

    int64_t joined = 0;  // the one-thread read's place in the window
    for (size_t k = 0; k < blocks; ++k) {
      const int64_t limit = limitOf(k);
      if (joined >= limit) continue;  // a record before it took the whole block
      BlockRecords block = records[k].read && joined == static_cast<int64_t>(cut[k])
                               ? std::move(records[k])
                               : readBlock(text, static_cast<size_t>(joined), size, limit, fileEnd);
      out.append(std::move(block.scans));
      joined = block.stop.at;
      if (block.stop.how == DvStop::atEnd) return true;
      if (block.stop.how == DvStop::endUnsure) break;
    }
    if (joined == 0) {
      // A record longer than the window: the one-thread read over the file
      // takes it, and what follows up to the window's end.
      if (!readAlone(file, out, at, static_cast<int64_t>(windowBytes), joined, ended)) return false;
      if (ended) return true;
    }
    at += joined;
  }
}
