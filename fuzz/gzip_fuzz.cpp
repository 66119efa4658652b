// Fuzzes gzip input two ways, chosen by the first byte.
//
// Even: the rest is a gzip file. Its bytes read in order, in steps of a size
// the input picks, with or without inflating ahead, must be what zlib's own
// gzip inflate gives, member after member, up to its first error; the source
// must end there, calling it damage exactly when zlib fails; reads at any
// position must give the same bytes; and the access points kept must stay
// within one per 4 MiB inflated and per 64 KiB of the file (memory per byte).
//
// Odd: the next four bytes say how to damage a gzip copy of the rest, an ms2
// file (cut it, flip a bit, or change its trailer). Read through MSReader, on
// one thread and on three, the damaged file must give exactly what the plain
// file cut where the damage is met gives: every scan, the progress and the
// searches by number.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzOracle.h"
#include "MSReader.h"
#include "io/ByteSource.h"
#include "io/GzipSource.h"
#include "velomar/ReaderMessages.h"

namespace {

constexpr size_t kMostOutput = 8 << 20;  // enough for several access points
constexpr size_t kPointSpan = size_t{4} << 20;
constexpr size_t kPointInputSpan = 64 << 10;

char gzName[64];
char plainName[64];

void removeFiles() {
  std::remove(gzName);
  std::remove(plainName);
}

void writeFile(const char* name, const void* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// zlib's reading of a gzip file: members in a row while the next one starts
// with the magic; false when a member fails or is cut off.
bool zlibReading(const uint8_t* data, size_t size, std::string& out) {
  size_t at = 0;
  for (;;) {
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) __builtin_trap();
    z.next_in = const_cast<Bytef*>(data + at);
    z.avail_in = static_cast<uInt>(size - at);
    int status = Z_OK;
    unsigned char chunk[1 << 16];
    while (status == Z_OK && out.size() < kMostOutput) {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      status = inflate(&z, Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
      if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // cut off
    }
    at = size - z.avail_in;
    inflateEnd(&z);
    if (out.size() >= kMostOutput) return true;
    if (status != Z_STREAM_END) return false;
    if (size - at < 2 || data[at] != 0x1f || data[at + 1] != 0x8b) return true;
  }
}

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

void gzipFile(const uint8_t* data, size_t size, uint8_t mode) {
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) return;  // not a gzip source
  std::string expected;
  const bool clean = zlibReading(data, size, expected);
  writeFile(gzName, data, size);
  ReaderMessages messages;
  messages.hold(true);
  std::unique_ptr<ByteSource> source = openByteSource(gzName, nullptr, &messages);
  if (source == nullptr || !source->compressed()) __builtin_trap();
  source->inflateAhead((mode & 2) != 0);
  const size_t step = 1 + (mix(mode + size) % 200000);
  std::string out;
  std::vector<char> buffer(step);
  for (;;) {
    int64_t got = source->read(static_cast<int64_t>(out.size()), buffer.data(), step);
    if (got < 0) __builtin_trap();
    if (got == 0) break;
    out.append(buffer.data(), static_cast<size_t>(got));
    if (out.size() >= kMostOutput) break;
  }
  const size_t n = std::min(out.size(), expected.size());
  if (out.compare(0, n, expected, 0, n) != 0) __builtin_trap();
  auto& gzip = static_cast<GzipSource&>(*source);
  if (out.size() < kMostOutput && expected.size() < kMostOutput) {
    if (out.size() != expected.size()) __builtin_trap();
    if (source->size() != static_cast<int64_t>(out.size())) __builtin_trap();
    if (clean != (gzip.damageAt() < 0)) __builtin_trap();
    if (clean != messages.empty()) __builtin_trap();
    if (!clean && gzip.damageAt() != static_cast<int64_t>(out.size())) __builtin_trap();
  }
  // Memory per byte: points are bound by what is inflated and by the file's size.
  if (gzip.accessPoints() > 1 + std::min(out.size() / kPointSpan, size / kPointInputSpan)) __builtin_trap();
  if (gzip.accessPointBytes() > gzip.accessPoints() * (sizeof(void*) * 16 + compressBound(32768))) __builtin_trap();
  for (uint64_t k = 0; k < 8 && !out.empty(); k++) {
    if (k == 4) {  // past the end, wherever the inflate stands: nothing, and the size stays
      char none[4];
      if (source->read(static_cast<int64_t>(out.size()) + 3, none, sizeof none) != 0) __builtin_trap();
      if (out.size() < kMostOutput && source->size() != static_cast<int64_t>(out.size())) __builtin_trap();
    }
    const size_t at = mix(k * 7919 + size) % out.size();
    char piece[100];
    int64_t got = source->read(static_cast<int64_t>(at), piece, sizeof piece);
    if (got < 0) __builtin_trap();
    if (out.compare(at, static_cast<size_t>(got), piece, static_cast<size_t>(got)) != 0) __builtin_trap();
    if (static_cast<size_t>(got) < std::min(sizeof piece, out.size() - at)) __builtin_trap();
  }
}

// Every scan read in order, its progress, then searches by number, each
// followed by a read.
std::string reading(const char* path, int threads, const std::vector<int>& wanted) {
  MSReader r;
  r.setThreads(threads);
  r.holdMessages(true);
  Spectrum s;
  std::string out;
  char text[160];
  auto describe = [&](bool found) {
    std::snprintf(text, sizeof text, "%d %d %d %a %a %d %d\n", found, r.getPercent(), s.getScanNumber(false),
                  s.getMZ(), static_cast<double>(s.getRTime()), s.sizeZ(), s.size());
    out += text;
    for (int i = 0; i < s.size(); ++i) {
      std::snprintf(text, sizeof text, "%a %a\n", s.at(i).mz, static_cast<double>(s.at(i).intensity));
      out += text;
    }
  };
  describe(r.readFile(path, ms2, s));
  for (int calls = 0; s.getScanNumber(false) > 0 && calls < 100000; calls++) {
    checkScan(s, 0);
    describe(r.readFile(nullptr, s));
  }
  for (int w : wanted) {
    describe(r.readFile(nullptr, ms2, s, w));
    describe(r.readFile(nullptr, s));
  }
  return out;
}

void damagedText(const uint8_t* data, size_t size) {
  if (size < 5) return;
  const uint8_t level = data[1] % 10;
  const size_t where = static_cast<size_t>(data[2]) << 8 | data[3];
  const uint8_t how = data[4];
  const std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
  std::string gz(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&gz[0]);
  z.avail_out = static_cast<uInt>(gz.size());
  deflate(&z, Z_FINISH);
  gz.resize(z.total_out);
  deflateEnd(&z);
  const size_t at = where % gz.size();
  switch (how % 3) {
    case 0: gz.resize(at); break;
    case 1: gz[at] = static_cast<char>(gz[at] ^ (1 << ((how >> 2) & 7))); break;
    default: gz[gz.size() - 1 - (how >> 2) % 8] ^= 1; break;
  }
  if (gz.size() < 2) return;
  writeFile(gzName, gz.data(), gz.size());
  // The bytes before the damage, as the plain file cut there.
  std::string part;
  {
    std::unique_ptr<ByteSource> source = openByteSource(gzName);
    if (source == nullptr) return;
    std::vector<char> buffer(1 << 16);
    for (int64_t got = 0; (got = source->read(static_cast<int64_t>(part.size()), buffer.data(), buffer.size())) > 0;)
      part.append(buffer.data(), static_cast<size_t>(got));
    if (!source->compressed()) return;
  }
  // Bytes that are a gzip file themselves would be inflated again as the plain file.
  if (part.size() >= 2 && part[0] == '\x1f' && part[1] == '\x8b') return;
  writeFile(plainName, part.data(), part.size());
  const std::vector<int> wanted = {1, 3, 2, 1000, 7};
  const std::string plain = reading(plainName, 1, wanted);
  if (reading(gzName, 1, wanted) != plain) __builtin_trap();
  if (reading(gzName, 3, wanted) != plain) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(gzName, sizeof gzName, "/tmp/velomar_gzip_fuzz_%d.ms2.gz", getpid());
  std::snprintf(plainName, sizeof plainName, "/tmp/velomar_gzip_fuzz_%d.ms2", getpid());
  std::atexit(removeFiles);
  (void)!std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    gzipFile(data + 1, size - 1, data[0]);
  } else {
    damagedText(data, size);
  }
  return 0;
}
