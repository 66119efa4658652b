#include "io/Deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// zlib's state at its default level, reset between arrays: a reset state
// deflates exactly as a fresh one, so the bytes are compress()'s.
class ZlibDeflater {
 public:
  ~ZlibDeflater() {
    if (ready) deflateEnd(&stream);
  }
  z_stream* get() {
    if (ready) return deflateReset(&stream) == Z_OK ? &stream : nullptr;
    stream = z_stream{};
    ready = deflateInit(&stream, Z_DEFAULT_COMPRESSION) == Z_OK;
    return ready ? &stream : nullptr;
  }

 private:
  z_stream stream{};
  bool ready = false;
};

class FastDeflater {
 public:
  explicit FastDeflater(int deflateLevel) : level(deflateLevel) {}
  ~FastDeflater() { libdeflate_free_compressor(compressor); }
  libdeflate_compressor* get() {
    if (compressor == nullptr) compressor = libdeflate_alloc_compressor(level);
    return compressor;
  }

 private:
  const int level;
  libdeflate_compressor* compressor = nullptr;
};

thread_local ZlibDeflater zlibDeflater;
thread_local FastDeflater fastDeflater(kFastDeflateLevel);
thread_local FastDeflater denseDeflater(kDenseDeflateLevel);

// compress2's own loop, so that arrays past 4 GB come out as it makes them.
bool deflateWithZlib(const unsigned char* src, size_t n, unsigned char* out, size_t room, size_t& written) {
  z_stream* stream = zlibDeflater.get();
  if (stream == nullptr) return false;
  const size_t most = UINT_MAX;
  size_t inputLeft = n, outputLeft = room;
  stream->next_in = const_cast<Bytef*>(src);
  stream->avail_in = 0;
  stream->next_out = out;
  stream->avail_out = 0;
  int status;
  do {
    if (stream->avail_out == 0) {
      stream->avail_out = static_cast<uInt>(std::min(outputLeft, most));
      outputLeft -= stream->avail_out;
    }
    if (stream->avail_in == 0) {
      stream->avail_in = static_cast<uInt>(std::min(inputLeft, most));
      inputLeft -= stream->avail_in;
    }
    status = deflate(stream, inputLeft > 0 ? Z_NO_FLUSH : Z_FINISH);
  } while (status == Z_OK);
  written = static_cast<size_t>(stream->total_out);
  return status == Z_STREAM_END;
}

}  // namespace

size_t deflateBound(size_t n, bool fast) {
  const size_t zlibBound = static_cast<size_t>(compressBound(static_cast<uLong>(n)));
  // libdeflate's bound with no compressor holds for every level.
  return fast ? std::max(zlibBound, libdeflate_zlib_compress_bound(nullptr, n)) : zlibBound;
}

bool deflateArray(const unsigned char* src, size_t n, unsigned char* out, size_t room, size_t& written,
                  bool fast) {
  written = 0;
  if (!fast || n < kFastDeflateSmallest) return deflateWithZlib(src, n, out, room, written);
  libdeflate_compressor* compressor = fastDeflater.get();
  if (compressor == nullptr) return false;
  written = libdeflate_zlib_compress(compressor, src, n, out, room);
  if (written == 0) return false;
  if (written >= n / kDenseShareDivisor) return true;
  // Made again after the first stream, in the room left (what deflateBound
  // gives always leaves more than the first stream takes: libdeflate needs some
  // slack past the end of what it writes).
  libdeflate_compressor* dense = denseDeflater.get();
  if (dense == nullptr || room - written < written) return true;  // the first stream stands
  const size_t again = libdeflate_zlib_compress(dense, src, n, out + written, room - written);
  if (again > 0 && again < written) {
    std::memmove(out, out + written, again);
    written = again;
  }
  return true;
}
