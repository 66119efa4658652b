// Fuzzes the fast inflater against zlib. The input is a gzip file (the seeds
// are clean ones; mutation damages them anywhere: headers, block headers,
// data, trailers, members). It is read twice, once with zlib alone and once
// with the fast inflater allowed, the same way each time, as the readers read:
// its size learnt first (text, binary, mzXML) or straight on in order (mzML),
// in steps the first byte picks, then at positions the input picks, then by a
// second source on the same file that may take what the first learnt. Both
// readings must give the same bytes, the same size, the same damage position,
// the same error and the same message; and the fast inflater must never have
// given bytes past where zlib ends the data.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "io/ByteSource.h"
#include "io/GzipSource.h"
#include "velomar/ReaderMessages.h"

namespace {

char gzName[64];

void removeFile() { std::remove(gzName); }

std::string readSpan(ByteSource& source, int64_t at, size_t length) {
  std::string out(length, '\0');
  const int64_t got = source.read(at, &out[0], length);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out + "|" + std::to_string(got) + "\n";
}

std::string readingOf(bool fast, bool sizeFirst, size_t step, const std::vector<int64_t>& positions) {
  GzipSource::fastInflate(fast);
  GzipSource::forgetLearnt();
  std::string r;
  ReaderMessages messages;
  messages.hold(true);
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<ByteSource> source = openByteSource(gzName, nullptr, &messages);
    if (source == nullptr) return "not opened";
    if (sizeFirst || pass == 1) r += "size " + std::to_string(sizeOfSource(*source)) + "\n";
    int64_t at = 0;
    for (int64_t got; (got = source->read(at, nullptr, 0)) >= 0;) {
      std::string piece(step, '\0');
      got = source->read(at, &piece[0], step);
      if (got <= 0) {
        r += "end " + std::to_string(got) + "\n";
        break;
      }
      r.append(piece, 0, static_cast<size_t>(got));
      at += got;
    }
    for (int64_t p : positions) r += readSpan(*source, p % (at + 2), 1000);
    r += "size " + std::to_string(source->size()) + " error " + source->error() + "\n";
    if (source->compressed()) {
      auto& gzip = static_cast<GzipSource&>(*source);
      r += "damage " + std::to_string(gzip.damageAt()) + "\n";
      if (gzip.fastGaveMore()) __builtin_trap();
    }
  }
  for (const auto& m : messages.keptMessages()) r += m.second;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // How to read comes from the length, so that every byte is the file's own.
  const bool sizeFirst = size % 2 != 0;
  const size_t step = 1 + size % 13 * 4001;
  const std::vector<int64_t> positions{static_cast<int64_t>(size % 7 * 9001), static_cast<int64_t>(size * 31)};
  // The file is the input itself: a gzip file and its damage as mutation made them.
  FILE* f = std::fopen(gzName, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::string zlib = readingOf(false, sizeFirst, step, positions);
  const std::string fast = readingOf(true, sizeFirst, step, positions);
  if (zlib != fast) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(gzName, sizeof gzName, "/tmp/velomar_gzipfast_fuzz_%d.gz", getpid());
  std::atexit(removeFile);
  return 0;
}
