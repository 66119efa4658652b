/*
 * Presents a ByteSource as a stdio FILE through fopencookie, so that fread and fseek work on
 * inflated bytes. A heap-held Cookie carries the source and the current position, and stdio hands
 * it to the read, seek and close functions. A seek only sets the position, which the next read
 * passes to the source. fclose deletes the cookie and the source with it.
 */
#include "io/InflatedStream.h"

#include <cerrno>
#include <cstdint>

#include "velomar/ReaderMessages.h"

namespace {

constexpr size_t kStreamBuffer = 256 * 1024;

struct Cookie {
  // Must stay declared before source: members are destroyed in reverse order.
  ReaderMessages atOnce;  // for a source that was given no messages; outlives it
  std::unique_ptr<ByteSource> source;
  int64_t position = 0;
};

ssize_t readCookie(void* cookie, char* buffer, size_t size) {
  auto* c = static_cast<Cookie*>(cookie);
  int64_t got = c->source->read(c->position, buffer, size);
  if (got < 0) {
    errno = EIO;
    return -1;
  }
  c->position += got;
  return static_cast<ssize_t>(got);
}

int seekCookie(void* cookie, off64_t* offset, int whence) {
  auto* c = static_cast<Cookie*>(cookie);
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = c->position;
  } else if (whence == SEEK_END) {
    base = sizeOfSource(*c->source);
    if (base < 0) {
      errno = EIO;
      return -1;
    }
  }
  // From position 100, SEEK_CUR with -30 gives 70; -101 fails and leaves the position at 100. A
  // target past the end is accepted here.
  int64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  c->position = target;
  *offset = target;
  return 0;
}

int closeCookie(void* cookie) {
  delete static_cast<Cookie*>(cookie);
  return 0;
}

}  // namespace

FILE* openInflatedStream(std::unique_ptr<ByteSource> source, bool sayAtOnce) {
  if (source == nullptr) return nullptr;
  auto* cookie = new Cookie{{}, std::move(source), 0};
  if (sayAtOnce && !cookie->source->hasMessages()) cookie->source->reportTo(&cookie->atOnce);
  cookie_io_functions_t functions{readCookie, nullptr, seekCookie, closeCookie};
  FILE* stream = fopencookie(cookie, "r", functions);
  if (stream == nullptr) {
    // Without a stream closeCookie never runs, so the cookie and its source are released here.
    delete cookie;
    return nullptr;
  }
  // Large reads: each one costs a call into the source, and a jump back within
  // the last MiB inflated is still free there.
  std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
  return stream;
}

bool isInflatedStream(FILE* stream) {
  // A cookie stream has no descriptor.
  return stream != nullptr && fileno(stream) < 0;
}

FILE* openMaybeInflated(const char* fileName, const char* mode, bool sayDamage) {
  if (fileName == nullptr) return nullptr;
  if (hasGzipMagic(fileName)) {
    std::unique_ptr<ByteSource> source = openByteSource(fileName);
    if (source != nullptr && source->compressed()) return openInflatedStream(std::move(source), sayDamage);
  }
  // mode matters only here; an inflated stream is opened for reading whatever it says.
  return std::fopen(fileName, mode);
}
