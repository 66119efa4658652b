/*
 * Reads a gzip file at any inflated position by inflating forward into a sliding buffer and
 * restarting from saved points. read copies what the buffer holds and calls inflateMore for the
 * rest; on the way inflateMore saves points through notePoint and crosses from one gzip member to
 * the next with startNextMember. A jump back before the buffer, or ahead to where a later point
 * helps, goes through resumeAt. They all share one zlib stream and buffer, so calls must not
 * overlap in time.
 */
#include "io/GzipSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kHistory = 32768;        // deflate's window: what a resume needs
constexpr size_t kFreshOutput = 1 << 20;  // inflated per step
constexpr size_t kInput = 1 << 18;
constexpr int64_t kPointSpan = int64_t{4} << 20;

ssize_t preadFully(int fd, void* buffer, size_t length, int64_t offset) {
  for (;;) {
    ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace

GzipSource::GzipSource(int fileDescriptor, int64_t compressedSize)
    : fd(fileDescriptor), fileSize(compressedSize), input(kInput), output(kHistory + kFreshOutput) {
  // The file's start is the first point, so the search in read finds one for any position from 0
  // on.
  points.push_back(AccessPoint{0, 0, 0, true, {}});
}

GzipSource::~GzipSource() {
  if (streamOpen) inflateEnd(&stream);
  if (fd >= 0) close(fd);
}

bool GzipSource::fail(const char* why) {
  failed = true;
  lastError = why;
  return false;
}

int64_t GzipSource::inputPosition() const {
  return inputStart + static_cast<int64_t>(stream.next_in - input.data());
}

bool GzipSource::fillInput() {
  inputStart = inputPosition();
  stream.next_in = input.data();
  stream.avail_in = 0;
  ssize_t got = preadFully(fd, input.data(), input.size(), inputStart);
  if (got < 0) return fail("the gzip file cannot be read");
  stream.avail_in = static_cast<uInt>(got);
  return true;
}

bool GzipSource::resumeAt(const AccessPoint& point) {
  if (streamOpen) inflateEnd(&stream);
  stream = z_stream{};
  streamOpen = false;
  failed = false;
  ended = false;
  raw = !point.memberStart;
  // 31: a gzip header and trailer; -15: the raw deflate data inside a member.
  if (inflateInit2(&stream, raw ? -15 : 31) != Z_OK) return fail("zlib cannot start");
  streamOpen = true;
  // With bits left over, the point lies inside the byte before point.in: for in 1000 and bits 3,
  // reading starts at 999.
  inputStart = point.in - (point.bits > 0 ? 1 : 0);
  stream.next_in = input.data();
  stream.avail_in = 0;
  if (point.bits > 0) {
    if (!fillInput()) return false;
    if (stream.avail_in == 0) return fail("the gzip data are cut off");
    // Deflate uses a byte from its low bit up, so the unused bits are the high ones: with bits 3
    // the byte is shifted right by 5.
    int partial = *stream.next_in >> (8 - point.bits);
    ++stream.next_in;
    --stream.avail_in;
    inflatePrime(&stream, point.bits, partial);
  }
  if (raw) {
    inflateSetDictionary(&stream, point.window.data(), static_cast<uInt>(point.window.size()));
  }
  outputStart = point.out;
  outputLength = 0;
  resumedAt = point.out;
  return true;
}

void GzipSource::notePoint() {
  int64_t position = outputStart + static_cast<int64_t>(outputLength);
  // The window must hold the 32 KiB before the point; right after a resume it may not yet.
  if (position - resumedAt < static_cast<int64_t>(kHistory)) return;
  // The low three bits of data_type count the unused bits of the last input byte taken.
  AccessPoint point{position, inputPosition(), stream.data_type & 7, false, {}};
  point.window.assign(output.begin() + static_cast<std::ptrdiff_t>(outputLength - kHistory),
                      output.begin() + static_cast<std::ptrdiff_t>(outputLength));
  points.push_back(std::move(point));
}

bool GzipSource::startNextMember() {
  if (raw) {
    // Resumed inside the member, so inflate did not read its trailer (CRC and size).
    for (int left = 8; left > 0;) {
      if (stream.avail_in == 0) {
        if (!fillInput()) return false;
        if (stream.avail_in == 0) return fail("the gzip data are cut off");
      }
      uInt take = std::min<uInt>(stream.avail_in, static_cast<uInt>(left));
      stream.next_in += take;
      stream.avail_in -= take;
      left -= static_cast<int>(take);
    }
  }
  unsigned char magic[2] = {0, 0};
  // Several gzip members may follow one another. Where no magic follows, the data end and the
  // inflated size becomes known.
  ssize_t got = preadFully(fd, magic, 2, inputPosition());
  if (got < 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    ended = true;
    inflatedSize = outputStart + static_cast<int64_t>(outputLength);
    return true;
  }
  if (inflateReset2(&stream, 31) != Z_OK) return fail("zlib cannot start");
  raw = false;
  return true;
}

bool GzipSource::inflateMore() {
  if (ended || failed) return false;
  if (outputLength == output.size()) {
    // A full buffer keeps only its last 32 KiB, the history a new point needs, so outputStart
    // rises by 1048576.
    std::memmove(output.data(), output.data() + outputLength - kHistory, kHistory);
    outputStart += static_cast<int64_t>(outputLength - kHistory);
    outputLength = kHistory;
  }
  for (;;) {
    if (stream.avail_in == 0) {
      if (!fillInput()) return false;
      if (stream.avail_in == 0) return fail("the gzip data are cut off");
    }
    int64_t position = outputStart + static_cast<int64_t>(outputLength);
    // On new ground, stop at block boundaries once a point is due, to note one.
    bool pointDue = position >= explored && position >= points.back().out + kPointSpan;
    size_t room = output.size() - outputLength;
    stream.next_out = output.data() + outputLength;
    stream.avail_out = static_cast<uInt>(room);
    int status = inflate(&stream, pointDue ? Z_BLOCK : Z_NO_FLUSH);
    size_t produced = room - stream.avail_out;
    outputLength += produced;
    // explored never falls, so ground inflated again after a resume adds no second point and the
    // points stay in ascending order, as the search in read requires.
    explored = std::max(explored, outputStart + static_cast<int64_t>(outputLength));
    if (status == Z_STREAM_END) return startNextMember();
    if (status != Z_OK && status != Z_BUF_ERROR) return fail("the gzip data are damaged");
    // 128 means inflate stopped at a block end, 64 that it is in the member's last block, after
    // which a point would save nothing.
    if (pointDue && (stream.data_type & 128) != 0 && (stream.data_type & 64) == 0) notePoint();
    // A header or a stop at a block end may yield no bytes, so the loop goes on.
    if (produced > 0) return true;
  }
}

int64_t GzipSource::read(int64_t position, char* buffer, size_t length) {
  if (position < 0) return -1;
  if (length == 0) return 0;
  if (inflatedSize >= 0 && position >= inflatedSize) return 0;
  int64_t end = outputStart + static_cast<int64_t>(outputLength);
  auto after = std::upper_bound(points.begin(), points.end(), position,
                                [](int64_t p, const AccessPoint& point) { return p < point.out; });
  // Takes the last point at or before position: with points at 0 and 5000000, position 4999999
  // takes the first and 5000000 the second.
  const AccessPoint& best = *(after - 1);  // the first point is at 0
  // Going on with the open stream is cheaper unless a saved point lies beyond what it has
  // inflated.
  if (!streamOpen || position < outputStart || best.out > end) {
    if (!resumeAt(best)) return -1;
  }
  size_t copied = 0;
  while (copied < length) {
    int64_t at = position + static_cast<int64_t>(copied);
    end = outputStart + static_cast<int64_t>(outputLength);
    if (at >= outputStart && at < end) {
      size_t n = std::min(length - copied, static_cast<size_t>(end - at));
      std::memcpy(buffer + copied, output.data() + (at - outputStart), n);
      copied += n;
      continue;
    }
    if (ended) break;
    if (!inflateMore()) {
      if (failed && copied == 0) return -1;
      break;
    }
  }
  return static_cast<int64_t>(copied);
}

double GzipSource::fractionRead(int64_t position) const {
  // Until the inflated size is known, the share comes from the compressed bytes used so far,
  // whatever position is.
  if (inflatedSize > 0) return std::min(1.0, static_cast<double>(position) / static_cast<double>(inflatedSize));
  if (fileSize <= 0 || !streamOpen) return 0;
  return std::min(1.0, static_cast<double>(inputPosition()) / static_cast<double>(fileSize));
}
