/*
 * Keeps a window of the text at base: bytes from pos to stop are unread, and start is the file
 * offset of base[0]. Parsers consume by moving pos, and fill extends the window when they need
 * more. A seek inside the window only moves pos; one outside it drops the buffered bytes.
 */
#include "io/TextSource.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kMaxChunk = 1 << 20;  // sequential reading grows to this
}  // namespace

TextSource::TextSource(FILE* f, int64_t fileSize, size_t first)
    : file(f), size(fileSize), firstChunk(std::min(first, kMaxChunk)) {
  reset();
}

TextSource::TextSource(const char* data, size_t length, int64_t startOffset)
    : file(nullptr), size(startOffset + static_cast<int64_t>(length)), base(data), firstChunk(0) {
  stop = length;
  start = startOffset;
  ended = true;
}

void TextSource::reset() {
  pos = 0;
  stop = 0;
  start = 0;
  ended = false;
  chunk = firstChunk;
}

bool TextSource::fill(size_t need) {
  size_t left = stop - pos;
  if (left >= need) return true;
  if (ended || file == nullptr) return false;
  // Pointers taken from next() or end() before this go stale: the unread bytes move, and the
  // resize below may reallocate.
  if (pos > 0) {
    std::memmove(buffer.data(), buffer.data() + pos, left);
    start += static_cast<int64_t>(pos);
    pos = 0;
    stop = left;
  }
  while (stop < need) {
    size_t want = std::max(chunk, need - stop);
    if (buffer.size() < stop + want) buffer.resize(stop + want);
    base = buffer.data();
    size_t got = std::fread(buffer.data() + stop, 1, want, file);
    stop += got;
    chunk = std::min(chunk * 2, kMaxChunk);
    if (got < want) {
      ended = true;
      break;
    }
  }
  return stop - pos >= need;
}

void TextSource::seek(int64_t offset) {
  if (offset < 0) return;
  if (offset > size) offset = size;
  // A probe close to the last one is often still in the buffer.
  if (offset >= start && offset <= start + static_cast<int64_t>(stop)) {
    pos = static_cast<size_t>(offset - start);
    return;
  }
  if (file == nullptr) return;  // memory holds nothing else
  // Clears ended too, so that fill reads again after a seek back from the end.
  reset();
  fseeko(file, offset, SEEK_SET);
  start = offset;
}
