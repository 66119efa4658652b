#include "io/InflatedStream.h"

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

struct Cookie {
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

// The inflated size, inflating to the end when it is not known yet.
int64_t sizeOf(ByteSource& source) {
  std::vector<char> scratch(1 << 20);
  int64_t at = 0;
  while (source.size() < 0) {
    int64_t got = source.read(at, scratch.data(), scratch.size());
    if (got <= 0) return got < 0 ? -1 : at;
    at += got;
  }
  return source.size();
}

int seekCookie(void* cookie, off64_t* offset, int whence) {
  auto* c = static_cast<Cookie*>(cookie);
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = c->position;
  } else if (whence == SEEK_END) {
    base = sizeOf(*c->source);
    if (base < 0) {
      errno = EIO;
      return -1;
    }
  }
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

FILE* openInflatedStream(std::unique_ptr<ByteSource> source) {
  if (source == nullptr) return nullptr;
  auto* cookie = new Cookie{std::move(source), 0};
  cookie_io_functions_t functions{readCookie, nullptr, seekCookie, closeCookie};
  FILE* stream = fopencookie(cookie, "r", functions);
  if (stream == nullptr) delete cookie;
  return stream;
}
