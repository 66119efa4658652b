#include "io/Inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {
constexpr size_t kSlack = 1024;
// Arrays claimed larger than this are inflated as they come out.
constexpr size_t kWholeArrayMost = 64 << 20;

class WholeInflater {
 public:
  ~WholeInflater() { libdeflate_free_decompressor(decompressor); }
  libdeflate_decompressor* get() {
    if (decompressor == nullptr) decompressor = libdeflate_alloc_decompressor();
    return decompressor;
  }

 private:
  libdeflate_decompressor* decompressor = nullptr;
};

thread_local WholeInflater wholeInflater;
}  // namespace

bool inflateExactly(const unsigned char* src, size_t length, size_t expected, std::vector<unsigned char>& out) {
  libdeflate_decompressor* d = expected <= kWholeArrayMost ? wholeInflater.get() : nullptr;
  if (d == nullptr) {
    // One byte more than expected may come out, to see an overrun.
    return inflateBounded(src, length, expected + 1, out) == InflateEnd::complete && out.size() == expected;
  }
  out.resize(expected + 1);  // +1: never a null destination
  size_t produced = 0;
  const bool ok = libdeflate_zlib_decompress(d, src, length, out.data(), expected, &produced) == LIBDEFLATE_SUCCESS &&
                  produced == expected;
  out.resize(expected);
  return ok;
}

InflateEnd inflateBounded(const unsigned char* src, size_t length, size_t limit,
                          std::vector<unsigned char>& out) {
  BoundedInflater inflater;
  return inflater.inflate(src, length, limit, out);
}

BoundedInflater::~BoundedInflater() {
  if (state != nullptr) {
    inflateEnd(static_cast<z_stream*>(state));
    delete static_cast<z_stream*>(state);
  }
}

InflateEnd BoundedInflater::inflate(const unsigned char* src, size_t length, size_t limit,
                                    std::vector<unsigned char>& out) {
  out.clear();
  if (state == nullptr) {
    auto* fresh = new z_stream{};
    if (inflateInit(fresh) != Z_OK) {
      delete fresh;
      return InflateEnd::cannotStart;
    }
    state = fresh;
  } else if (inflateReset(static_cast<z_stream*>(state)) != Z_OK) {
    return InflateEnd::cannotStart;
  }
  z_stream& stream = *static_cast<z_stream*>(state);
  if (limit == 0) return InflateEnd::limitReached;  // nothing may come out
  // A little room past the limit lets zlib's fast loop run to the end of the
  // data (it stops 258 bytes short of a full buffer); what lies past the limit
  // is cut off afterwards, so memory stays bound by the limit all the same.
  const size_t room = limit > SIZE_MAX - kSlack ? limit : limit + kSlack;
  // Start from a guess a few times the input and grow as needed, up to that room.
  out.resize(std::min(room, std::max<size_t>(length * 4, 4096)));
  stream.next_in = const_cast<Bytef*>(src);
  size_t inputLeft = length;
  size_t produced = 0;
  int status = Z_OK;
  while (produced < room) {
    if (produced == out.size()) out.resize(std::min(room, out.size() * 2));
    size_t space = std::min<size_t>(out.size() - produced, UINT_MAX);
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(space);
    uInt feed = static_cast<uInt>(std::min<size_t>(inputLeft, UINT_MAX));
    stream.avail_in = feed;
    status = ::inflate(&stream, Z_NO_FLUSH);
    produced += space - stream.avail_out;
    inputLeft -= feed - stream.avail_in;
    if (status == Z_STREAM_END || produced > limit) break;
    if (status != Z_OK && !(status == Z_BUF_ERROR && produced == out.size())) break;
  }
  out.resize(std::min(produced, limit));
  if (produced > limit || (produced == limit && status != Z_STREAM_END)) return InflateEnd::limitReached;
  if (status == Z_STREAM_END) return InflateEnd::complete;
  return status == Z_DATA_ERROR || status == Z_NEED_DICT ? InflateEnd::broken : InflateEnd::cutOff;
}
