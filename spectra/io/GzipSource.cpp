#include "io/GzipSource.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "velomar/ReaderMessages.h"

namespace {

constexpr size_t kHistory = 32768;        // deflate's window: what a resume needs
constexpr size_t kFreshOutput = 1 << 20;  // inflated per step
constexpr size_t kInput = 1 << 18;
constexpr int64_t kPointSpan = int64_t{4} << 20;
// And at least this much compressed input between points, so that their number
// is bound by the file's size too, whatever the data inflate to.
constexpr int64_t kPointInputSpan = 64 << 10;
// The fast inflater's points hold its whole state (tens of KB deflated): fewer.
constexpr int64_t kFastPointSpan = 4 * kPointSpan;
constexpr size_t kAheadChunks = 4;        // steps inflated ahead of the reader at most
constexpr int kInOrderToStart = 4;        // reads in order before the thread is worth it

ssize_t preadFully(int fd, void* buffer, size_t length, int64_t offset) {
  for (;;) {
    ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// Bytes that copies of a point share: the sources of one file take the learnt
// points without copying their windows and states.
struct SharedBytes {
  SharedBytes() = default;
  SharedBytes(std::vector<unsigned char>&& v)  // implicit: from what deflated() gives
      : bytes(std::make_shared<const std::vector<unsigned char>>(std::move(v))) {}
  const unsigned char* data() const { return bytes != nullptr ? bytes->data() : nullptr; }
  size_t size() const { return bytes != nullptr ? bytes->size() : 0; }
  bool empty() const { return size() == 0; }
  size_t capacity() const { return bytes != nullptr ? bytes->capacity() : 0; }

 private:
  std::shared_ptr<const std::vector<unsigned char>> bytes;
};

struct AccessPoint {
  int64_t out;        // inflated position
  int64_t in;         // compressed position of the first whole byte
  int bits;           // bits of the byte before in that belong to the stream
  bool memberStart;   // a gzip header starts at in; no window needed
  uint32_t crc;       // of the member's data before out, and their length
  uint32_t length;
  int64_t memberOut;  // where the member began
  // The bytes before out that a resume needs, deflated: what compresses well
  // (a gzip bomb's runs above all) then costs next to nothing to keep.
  SharedBytes window;
  uInt windowLength;
  // A point taken by the fast inflater anywhere in a block: its whole state,
  // deflated (the bits it holds of the input are in it). Empty for a point
  // zlib resumes at, which lies at a block boundary.
  SharedBytes fastState;
  int64_t memberIn = 0;  // where the member's header began
};

std::atomic<bool> fastInflateOn{true};

uint32_t crcOf(uint32_t crc, const unsigned char* data, size_t length) {
  return crc32_gzip_refl(crc, data, length);
}

// What reading a gzip file to its clean end taught, kept for later sources on
// the same unchanged file (a run opens its data file several times): the size,
// and the access points.
struct Learnt {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
  struct timespec changed;
  uint32_t fileCrc;  // see fileCrc(): a file rewritten in place within a clock tick differs here
  int64_t inflatedSize;
  std::vector<AccessPoint> points;
};

bool sameFile(const Learnt& l, const struct stat& st) {
  return l.device == st.st_dev && l.inode == st.st_ino && l.size == st.st_size &&
         l.modified.tv_sec == st.st_mtim.tv_sec && l.modified.tv_nsec == st.st_mtim.tv_nsec &&
         l.changed.tv_sec == st.st_ctim.tv_sec && l.changed.tv_nsec == st.st_ctim.tv_nsec;
}

// Files up to this size are fingerprinted by every byte; larger ones, which
// take seconds to read and so cannot change within the clock tick that their
// times would hide, by 1 MiB at 64 places, their head and tail among them.
constexpr int64_t kWholeFingerprint = int64_t{1} << 30;

// The CRC-32 of the file as it is on disk (read at several GB/s).
bool fileCrc(int fd, int64_t fileSize, uint32_t& crc) {
  constexpr size_t kPiece = size_t{1} << 20;
  std::vector<unsigned char> buffer(kPiece);
  crc = 0;
  const bool whole = fileSize <= kWholeFingerprint;
  const int64_t stride = whole ? static_cast<int64_t>(kPiece) : (fileSize - static_cast<int64_t>(kPiece)) / 63;
  for (int64_t at = 0, piece = 0; whole || piece < 64; ++piece) {
    if (!whole) at = piece * stride;
    ssize_t got = preadFully(fd, buffer.data(), buffer.size(), at);
    if (got < 0) return false;
    if (got == 0) return true;
    crc = crcOf(crc, buffer.data(), static_cast<size_t>(got));
    at += got;
  }
  return true;
}

// Reads that go no further than this are looks at a file's head: they need
// nothing learnt before.
constexpr int64_t kHeadLook = 256 << 10;

constexpr size_t kLearntFiles = 4;
std::mutex learntLock;
std::list<Learnt> learntFiles;  // the most recent first

std::vector<unsigned char> deflated(const unsigned char* data, uLong length) {
  std::vector<unsigned char> out(compressBound(length));
  uLongf size = static_cast<uLongf>(out.size());
  if (compress2(out.data(), &size, data, length, 1) != Z_OK) return std::vector<unsigned char>(data, data + length);
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

uint32_t littleEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

struct GzipSource::Shared {
  mutable std::mutex lock;
  std::vector<AccessPoint> points;
  int64_t explored = 0;  // inflated ground covered so far; points exist up to it
  // Where damage ends the data, once met: inflated and compressed position.
  int64_t damageOut = -1;
  int64_t damageIn = -1;
  bool cutOff = false;
  std::string damageWhy;
  // Every member up to the clean end passed its checks once: the fast inflater
  // may give bytes. Until then it only looks ahead (learnSize), and zlib alone
  // decides what is given before damage.
  bool verified = false;
  int64_t zlibExplored = 0;  // what zlib alone covered; its points go no further
  bool fastGaveMore = false;  // the fast inflater gave bytes past zlib's end (never expected)
  // Where the data end cleanly, once a cursor passed the last trailer of a file
  // that ends there: a reader that stops at its last byte never reads past it.
  int64_t cleanEnd = -1;
  int64_t fileSize = -1;
  struct stat identity {};
  bool identityKnown = false;
};

// One forward inflate over the members, with their headers and trailers read
// by hand, so that a resume inside a member still checks its trailer.
struct GzipSource::Cursor {
  Cursor(int file, Shared& s, bool givesBytes = true)
      : fd(file), shared(s), gives(givesBytes), input(kInput), output(kHistory + kFreshOutput) {}
  ~Cursor() {
    if (open) inflateEnd(&stream);
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  int64_t end() const { return outputStart + static_cast<int64_t>(outputLength); }
  int64_t inputPosition() const { return inputStart + static_cast<int64_t>(stream.next_in - input.data()); }

  bool resume(const AccessPoint& point);
  // Inflates more; false when nothing more comes (the end, or damage).
  bool more();

  int fd;
  Shared& shared;
  // Whether the bytes inflated go to a reader; a look ahead for the size only
  // (gives false) may use the fast inflater on ground zlib has not checked.
  bool gives;
  z_stream stream{};
  std::unique_ptr<inflate_state> fast;  // the fast inflater, while it inflates the member
  bool doubt = false;  // the fast inflater met something zlib must decide
  int64_t memberIn = 0;
  bool open = false;
  bool ended = false;
  bool inHeader = false;  // a member starts at the input position
  uint32_t crc = 0;
  uint32_t memberLength = 0;
  std::vector<unsigned char> input;
  int64_t inputStart = 0;  // file offset of input[0]
  std::vector<unsigned char> output;  // up to 32 KiB of history, then fresh output
  int64_t outputStart = 0;            // inflated position of output[0]
  size_t outputLength = 0;
  int64_t resumedAt = 0;
  int64_t memberOut = 0;  // inflated position where the member began

 private:
  enum class Header { member, none, cutOff, bad };
  bool fillInput();
  bool takeByte(unsigned char& byte);
  Header readHeader();
  void readTrailer();
  void damage(bool cut, const std::string& why);
  void notePoint();
  bool fastWanted() const;
  bool startFast();
  bool seekInput(int64_t position);
  bool moreFast();
  bool zlibAgain(int64_t upTo);
};

bool GzipSource::Cursor::fillInput() {
  inputStart = inputPosition();
  stream.next_in = input.data();
  stream.avail_in = 0;
  ssize_t got = preadFully(fd, input.data(), input.size(), inputStart);
  if (got < 0) return false;
  stream.avail_in = static_cast<uInt>(got);
  return true;
}

bool GzipSource::Cursor::takeByte(unsigned char& byte) {
  if (stream.avail_in == 0 && (!fillInput() || stream.avail_in == 0)) return false;
  byte = *stream.next_in++;
  stream.avail_in--;
  return true;
}

void GzipSource::Cursor::damage(bool cut, const std::string& why) {
  ended = true;
  std::lock_guard<std::mutex> hold(shared.lock);
  if (shared.damageOut >= 0) return;  // met again after a resume: the same place
  shared.damageOut = end();
  shared.damageIn = inputPosition();
  shared.cutOff = cut;
  shared.damageWhy = why;
}

// The header as gzip (RFC 1952) lays it out, held to what zlib accepts: deflate,
// no reserved flag, and a header CRC that matches when there is one.
GzipSource::Cursor::Header GzipSource::Cursor::readHeader() {
  unsigned char b[10];
  // No second member, or bytes that are not one: the data end here.
  if (!takeByte(b[0]) || b[0] != 0x1f || !takeByte(b[1]) || b[1] != 0x8b) return Header::none;
  for (int i = 2; i < 10; i++) {
    if (!takeByte(b[i])) return Header::cutOff;
  }
  if (b[2] != 8 || (b[3] & 0xe0) != 0) return Header::bad;
  const unsigned flags = b[3];
  uLong headerCrc = crc32(0, b, 10);
  unsigned char c = 0;
  auto take = [&](unsigned char& byte) {
    if (!takeByte(byte)) return false;
    headerCrc = crc32(headerCrc, &byte, 1);
    return true;
  };
  if ((flags & 4) != 0) {  // extra field
    unsigned char l0 = 0;
    unsigned char l1 = 0;
    if (!take(l0) || !take(l1)) return Header::cutOff;
    for (unsigned n = l0 | static_cast<unsigned>(l1) << 8; n > 0; n--) {
      if (!take(c)) return Header::cutOff;
    }
  }
  for (unsigned flag : {8u, 16u}) {  // name, comment: zero-terminated
    if ((flags & flag) == 0) continue;
    do {
      if (!take(c)) return Header::cutOff;
    } while (c != 0);
  }
  if ((flags & 2) != 0) {
    unsigned char h[2];
    if (!takeByte(h[0]) || !takeByte(h[1])) return Header::cutOff;
    if ((h[0] | static_cast<unsigned>(h[1]) << 8) != (headerCrc & 0xffff)) return Header::bad;
  }
  return Header::member;
}

void GzipSource::Cursor::readTrailer() {
  unsigned char t[8];
  // After the fast inflater, a trailer that does not hold is for zlib to judge.
  const bool fastMember = fast != nullptr;
  for (unsigned char& byte : t) {
    if (!takeByte(byte)) {
      if (fastMember) return void(doubt = true);
      return damage(true, "");
    }
  }
  if (fastMember && (littleEndian32(t) != crc || littleEndian32(t + 4) != memberLength)) return void(doubt = true);
  if (littleEndian32(t) != crc) return damage(false, "their CRC-32 differs");
  if (littleEndian32(t + 4) != memberLength) return damage(false, "their length differs");
  inHeader = true;
  std::lock_guard<std::mutex> hold(shared.lock);
  if (inputPosition() == shared.fileSize && shared.damageOut < 0) shared.cleanEnd = end();
}

bool GzipSource::Cursor::resume(const AccessPoint& point) {
  if (!open) {
    if (inflateInit2(&stream, -15) != Z_OK) return false;
    open = true;
  } else if (inflateReset2(&stream, -15) != Z_OK) {
    return false;
  }
  ended = false;
  doubt = false;
  fast.reset();
  inputStart = point.in - (point.bits > 0 ? 1 : 0);
  stream.next_in = input.data();
  stream.avail_in = 0;
  inHeader = point.memberStart;
  crc = point.crc;
  memberLength = point.length;
  memberOut = point.memberOut;
  memberIn = point.memberIn;
  outputStart = point.out;
  outputLength = 0;
  resumedAt = point.out;
  if (point.memberStart) return true;
  std::vector<unsigned char> window(point.windowLength);
  uLongf length = point.windowLength;
  if (uncompress(window.data(), &length, point.window.data(), static_cast<uLong>(point.window.size())) != Z_OK ||
      length != point.windowLength)
    return false;
  if (!point.fastState.empty()) {
    // The fast inflater keeps its own history; the window serves reads just before the point.
    fast.reset(new inflate_state);
    uLongf stateLength = sizeof(inflate_state);
    if (uncompress(reinterpret_cast<unsigned char*>(fast.get()), &stateLength, point.fastState.data(),
                   static_cast<uLong>(point.fastState.size())) != Z_OK ||
        stateLength != sizeof(inflate_state)) {
      fast.reset();
      return false;
    }
    std::memcpy(output.data(), window.data(), point.windowLength);
    outputStart = point.out - point.windowLength;
    outputLength = point.windowLength;
    return true;
  }
  if (point.bits > 0) {
    if (!fillInput() || stream.avail_in == 0) return false;
    int partial = *stream.next_in >> (8 - point.bits);
    ++stream.next_in;
    --stream.avail_in;
    inflatePrime(&stream, point.bits, partial);
  }
  inflateSetDictionary(&stream, window.data(), point.windowLength);
  return true;
}

void GzipSource::Cursor::notePoint() {
  int64_t position = end();
  // The window must hold the 32 KiB before the point; right after a resume it may not yet.
  if (position - resumedAt < static_cast<int64_t>(kHistory)) return;
  AccessPoint point{position, inputPosition(), fast != nullptr ? 0 : stream.data_type & 7, false, crc, memberLength,
                    memberOut, {}, 0, {}, memberIn};
  // Only the member's own bytes: a distance back past its start is damage, after a resume as before.
  const size_t window = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kHistory), position - memberOut));
  point.window = deflated(output.data() + (outputLength - window), static_cast<uLong>(window));
  point.windowLength = static_cast<uInt>(window);
  if (fast != nullptr) {
    fast->next_in = nullptr;
    fast->next_out = nullptr;
    point.fastState = deflated(reinterpret_cast<const unsigned char*>(fast.get()), sizeof(inflate_state));
    if (point.fastState.size() == sizeof(inflate_state)) return;  // could not deflate: the point would be too dear
  }
  std::lock_guard<std::mutex> hold(shared.lock);
  shared.points.push_back(std::move(point));
}

bool GzipSource::Cursor::fastWanted() const {
  if (!fastInflateOn.load(std::memory_order_relaxed)) return false;
  if (!gives) return true;
  std::lock_guard<std::mutex> hold(shared.lock);
  return shared.verified;
}

bool GzipSource::Cursor::startFast() {
  if (fast == nullptr) fast.reset(new inflate_state);
  isal_inflate_init(fast.get());
  fast->crc_flag = ISAL_DEFLATE;
  return true;
}

// Reads the input on from position, which may lie before what is buffered.
bool GzipSource::Cursor::seekInput(int64_t position) {
  const int64_t buffered = stream.next_in - input.data();
  const int64_t back = inputPosition() - position;
  if (back >= 0 && back <= buffered) {
    stream.next_in -= back;
    stream.avail_in += static_cast<uInt>(back);
    return true;
  }
  inputStart = position;
  stream.next_in = input.data();
  stream.avail_in = 0;
  return fillInput();
}

// The member again with zlib from its start, up to upTo (what was given): the
// fast inflater met damage or a doubt, and zlib says where the data end.
bool GzipSource::Cursor::zlibAgain(int64_t upTo) {
  AccessPoint start{memberOut, memberIn, 0, true, 0, 0, memberOut, {}, 0, {}, memberIn};
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.verified = false;  // from here on zlib alone gives bytes
  }
  if (!resume(start)) {
    damage(false, "zlib cannot start");
    return false;
  }
  while (end() < upTo) {
    if (!more()) {
      // zlib ends before bytes that were given: never expected, but said in tests.
      std::lock_guard<std::mutex> hold(shared.lock);
      shared.fastGaveMore = true;
      return false;
    }
  }
  return true;
}

bool GzipSource::Cursor::moreFast() {
  for (;;) {
    if (stream.avail_in == 0 && (!fillInput() || stream.avail_in == 0)) {
      doubt = true;  // cut off: zlib says how much of the cut block there is
      return false;
    }
    int64_t position = end();
    bool pointDue;
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      pointDue = position >= shared.explored && position >= shared.points.back().out + kFastPointSpan &&
                 inputPosition() >= shared.points.back().in + kPointInputSpan;
    }
    size_t room = output.size() - outputLength;
    unsigned char* fresh = output.data() + outputLength;
    inflate_state& f = *fast;
    f.next_in = stream.next_in;
    f.avail_in = stream.avail_in;
    f.next_out = fresh;
    f.avail_out = static_cast<uint32_t>(room);
    // What lies behind in the output for distances back: the member's bytes.
    f.total_out = static_cast<uint32_t>(std::min<int64_t>(position - memberOut, int64_t{1} << 30));
    const int status = isal_inflate(&f);
    const uInt used = static_cast<uInt>(f.next_in - stream.next_in);
    stream.next_in = f.next_in;
    stream.avail_in -= used;
    if (status != ISAL_DECOMP_OK) {
      doubt = true;  // what it wrote of this step is not given
      return false;
    }
    size_t produced = room - f.avail_out;
    crc = crcOf(crc, fresh, produced);
    memberLength += static_cast<uint32_t>(produced);
    outputLength += produced;
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      shared.explored = std::max(shared.explored, end());
    }
    if (f.block_state == ISAL_BLOCK_FINISH) {
      // It reads whole bytes ahead: those past the deflate data are the trailer's.
      const int64_t unused = f.read_in_length / 8;
      if (seekInput(inputPosition() - unused)) {
        readTrailer();
      } else {
        doubt = true;
      }
      fast.reset();
      if (doubt) {
        outputLength -= produced;  // the member's last bytes wait for zlib's word
        return false;
      }
      return produced > 0;
    }
    if (pointDue) notePoint();
    if (produced > 0) return true;
    if (used == 0) {
      doubt = true;  // neither in nor out: it cannot go on
      return false;
    }
  }
}

bool GzipSource::Cursor::more() {
  if (ended) return false;
  if (outputLength == output.size()) {
    std::memmove(output.data(), output.data() + outputLength - kHistory, kHistory);
    outputStart += static_cast<int64_t>(outputLength - kHistory);
    outputLength = kHistory;
  }
  for (;;) {
    if (inHeader) {
      const int64_t headerAt = inputPosition();
      Header h = readHeader();
      if (h == Header::none) {
        ended = true;
        return false;
      }
      if (h != Header::member || inflateReset2(&stream, -15) != Z_OK) {
        damage(h == Header::cutOff, h == Header::bad ? "a member's header is not a gzip header" : "zlib cannot start");
        return false;
      }
      inHeader = false;
      crc = 0;
      memberLength = 0;
      memberOut = end();
      memberIn = headerAt;
      if (fastWanted()) {
        startFast();
      } else {
        fast.reset();
      }
    }
    if (fast != nullptr) {
      const int64_t given = end();
      if (moreFast()) return true;
      if (!doubt) continue;   // a member ended cleanly: on to the next
      if (!gives) return false;  // a look ahead: learnSize asks zlib
      doubt = false;
      if (!zlibAgain(given)) return false;
      return end() > given || more();
    }
    if (stream.avail_in == 0 && (!fillInput() || stream.avail_in == 0)) {
      damage(true, "");
      return false;
    }
    int64_t position = end();
    bool pointDue;
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      // On new ground, stop at block boundaries once a point is due, to note one.
      pointDue = position >= shared.explored && position >= shared.points.back().out + kPointSpan &&
                 inputPosition() >= shared.points.back().in + kPointInputSpan;
    }
    size_t room = output.size() - outputLength;
    unsigned char* fresh = output.data() + outputLength;
    stream.next_out = fresh;
    stream.avail_out = static_cast<uInt>(room);
    int status = inflate(&stream, pointDue ? Z_BLOCK : Z_NO_FLUSH);
    size_t produced = room - stream.avail_out;
    crc = crcOf(crc, fresh, produced);
    memberLength += static_cast<uint32_t>(produced);
    outputLength += produced;
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      shared.explored = std::max(shared.explored, end());
      shared.zlibExplored = std::max(shared.zlibExplored, end());
    }
    if (status == Z_STREAM_END) {
      readTrailer();
    } else if (status == Z_DATA_ERROR) {
      damage(false, stream.msg != nullptr ? stream.msg : "invalid deflate data");
    } else if (status == Z_MEM_ERROR) {
      damage(false, "no memory to inflate them");
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      damage(false, "zlib fails on them");
    } else if (pointDue && (stream.data_type & 128) != 0 && (stream.data_type & 64) == 0) {
      notePoint();
    }
    if (produced > 0) return true;
    if (ended) return false;
  }
}

// ---- inflating ahead ----

struct GzipSource::Ahead {
  struct Chunk {
    int64_t start = 0;
    std::vector<char> bytes;
    int64_t inputEnd = 0;
  };
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Chunk> ready;
  std::vector<std::vector<char>> spare;
  bool stop = false;
  bool done = false;
  bool failed = false;  // no memory on the thread: reads go on without it
  Chunk current;        // the reader's
};

void GzipSource::inflateAhead(bool on) {
  aheadWanted = on;
  if (!on) stopAhead();
}

void GzipSource::startAhead() {
  ahead.reset(new Ahead);
  Ahead& a = *ahead;
  a.current.start = cursor->end();
  a.current.inputEnd = cursor->inputPosition();
  Cursor& c = *cursor;
  a.thread = std::thread([&a, &c] {
    try {
      int64_t from = c.end();
      for (;;) {
        std::vector<char> bytes;
        {
          std::unique_lock<std::mutex> hold(a.lock);
          a.changed.wait(hold, [&a] { return a.stop || a.ready.size() < kAheadChunks; });
          if (a.stop) return;
          if (!a.spare.empty()) {
            bytes = std::move(a.spare.back());
            a.spare.pop_back();
          }
        }
        const bool more = c.more();
        if (more) {
          const size_t n = static_cast<size_t>(c.end() - from);
          bytes.assign(c.output.data() + (from - c.outputStart), c.output.data() + (from - c.outputStart) + n);
        }
        std::lock_guard<std::mutex> hold(a.lock);
        if (!more) {
          a.done = true;
          a.changed.notify_all();
          return;
        }
        a.ready.push_back(Ahead::Chunk{from, std::move(bytes), c.inputPosition()});
        from = c.end();
        a.changed.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(a.lock);
      a.failed = true;
      a.done = true;
      a.changed.notify_all();
    }
  });
}

void GzipSource::stopAhead() {
  if (ahead == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(ahead->lock);
    ahead->stop = true;
    ahead->changed.notify_all();
  }
  ahead->thread.join();
  ahead.reset();
}

// Serves from the chunks in order, on from copied bytes.
GzipSource::AheadRead GzipSource::readFromAhead(int64_t position, char* buffer, size_t length, size_t& copied) {
  Ahead& a = *ahead;
  auto inCurrent = [&a](int64_t at) {
    return at >= a.current.start && at < a.current.start + static_cast<int64_t>(a.current.bytes.size());
  };
  const int64_t first = position + static_cast<int64_t>(copied);
  if (!inCurrent(first) && first != a.current.start + static_cast<int64_t>(a.current.bytes.size())) {
    return AheadRead::notInOrder;
  }
  while (copied < length) {
    const int64_t at = position + static_cast<int64_t>(copied);
    if (inCurrent(at)) {
      size_t from = static_cast<size_t>(at - a.current.start);
      size_t n = std::min(length - copied, a.current.bytes.size() - from);
      std::memcpy(buffer + copied, a.current.bytes.data() + from, n);
      copied += n;
      continue;
    }
    std::unique_lock<std::mutex> hold(a.lock);
    a.changed.wait(hold, [&a] { return !a.ready.empty() || a.done; });
    if (a.ready.empty()) {
      if (a.failed) return AheadRead::failed;
      // The thread's cursor has ended: the data end here.
      hold.unlock();
      stopAhead();
      reachedEnd();
      return AheadRead::served;
    }
    a.spare.push_back(std::move(a.current.bytes));
    a.current = std::move(a.ready.front());
    a.ready.pop_front();
    a.changed.notify_all();
  }
  return AheadRead::served;
}

// ---- the source ----

GzipSource::GzipSource(int fileDescriptor, int64_t compressedSize, const char* fileName)
    : fd(fileDescriptor), fileSize(compressedSize), name(fileName != nullptr ? fileName : ""), shared(new Shared) {
  shared->points.push_back(AccessPoint{0, 0, 0, true, 0, 0, 0, {}, 0, {}, 0});
  shared->fileSize = compressedSize;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  shared->identity = st;
  shared->identityKnown = true;
}

// Takes what an earlier source learnt of this very file, if any. Looked up
// only when more than the head is read, since it costs a read of the file.
void GzipSource::lookUpLearnt() {
  if (lookedUp) return;
  lookedUp = true;
  if (!shared->identityKnown) return;
  const struct stat& st = shared->identity;
  {
    std::lock_guard<std::mutex> hold(learntLock);
    if (std::none_of(learntFiles.begin(), learntFiles.end(), [&st](const Learnt& l) { return sameFile(l, st); }))
      return;
  }
  uint32_t crc = 0;
  if (!fileCrc(fd, fileSize, crc)) return;
  std::lock_guard<std::mutex> holdLearnt(learntLock);
  for (auto l = learntFiles.begin(); l != learntFiles.end(); ++l) {
    if (!sameFile(*l, st) || l->fileCrc != crc) continue;
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->damageOut >= 0) return;
    // Points already taken here lie on the same stream: the learnt ones cover them.
    shared->points = l->points;
    shared->verified = true;
    shared->explored = std::max(shared->explored, l->inflatedSize);
    shared->zlibExplored = std::max(shared->zlibExplored, l->inflatedSize);
    learntSize = l->inflatedSize;
    restartCursor = true;  // from its start again, with the fast inflater
    learntFiles.splice(learntFiles.begin(), learntFiles, l);
    return;
  }
}

void GzipSource::fastInflate(bool on) { fastInflateOn.store(on); }

void GzipSource::forgetLearnt() {
  std::lock_guard<std::mutex> hold(learntLock);
  learntFiles.clear();
}

bool GzipSource::fastGaveMore() const {
  std::lock_guard<std::mutex> hold(shared->lock);
  return shared->fastGaveMore;
}

// The clean end was reached: every member passed its checks, so later sources
// on the same file may take the fast inflater at once, and the size.
void GzipSource::learnt(int64_t size) {
  std::vector<AccessPoint> points;
  {
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->damageOut >= 0) return;
    shared->verified = true;
    if (!shared->identityKnown || learntSize >= 0) return;
    points = shared->points;
  }
  learntSize = size;
  const struct stat& st = shared->identity;
  uint32_t crc = 0;
  if (!fileCrc(fd, fileSize, crc)) return;
  std::lock_guard<std::mutex> holdLearnt(learntLock);
  for (auto l = learntFiles.begin(); l != learntFiles.end(); ++l) {
    if (l->device == st.st_dev && l->inode == st.st_ino) {
      learntFiles.erase(l);
      break;
    }
  }
  learntFiles.push_front(Learnt{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, crc, size, std::move(points)});
  if (learntFiles.size() > kLearntFiles) learntFiles.pop_back();
}

int64_t GzipSource::learnSize() {
  if (inflatedSize >= 0) return inflatedSize;
  lookUpLearnt();
  if (learntSize >= 0) {
    inflatedSize = learntSize;
    return inflatedSize;
  }
  bool look = fastInflateOn.load();
  {
    std::lock_guard<std::mutex> hold(shared->lock);
    look = look && !shared->verified && shared->damageOut < 0;
  }
  if (look) {
    // Nothing of this pass is given to a reader, so the fast inflater may run
    // over ground zlib has not checked; at the least doubt zlib reads it.
    stopAhead();
    Cursor lookAhead(fd, *shared, false);
    if (lookAhead.resume(shared->points.front())) {
      while (lookAhead.more()) {
      }
      if (!lookAhead.doubt) {
        inflatedSize = lookAhead.end();
        learnt(inflatedSize);
        sayDamage();
        return inflatedSize;
      }
    }
    std::lock_guard<std::mutex> hold(shared->lock);
    auto fastPoint = [](const AccessPoint& p) { return !p.fastState.empty(); };
    shared->points.erase(std::remove_if(shared->points.begin(), shared->points.end(), fastPoint), shared->points.end());
    shared->explored = shared->zlibExplored;
  }
  return ByteSource::learnSize();
}

GzipSource::~GzipSource() {
  stopAhead();
  cursor.reset();
  if (fd >= 0) close(fd);
}

size_t GzipSource::accessPoints() const {
  std::lock_guard<std::mutex> hold(shared->lock);
  return shared->points.size();
}

size_t GzipSource::accessPointBytes() const {
  std::lock_guard<std::mutex> hold(shared->lock);
  size_t bytes = 0;
  for (const AccessPoint& point : shared->points) bytes += sizeof point + point.window.capacity();
  return bytes;
}

int64_t GzipSource::damageAt() const {
  std::lock_guard<std::mutex> hold(shared->lock);
  return shared->damageOut;
}

// The cursor has nothing more: the size is known, and damage is said once.
void GzipSource::reachedEnd() {
  inflatedSize = cursor->end();
  learnt(inflatedSize);
  sayDamage();
}

void GzipSource::sayDamage() {
  int64_t out = -1;
  int64_t in = -1;
  bool cut = false;
  std::string why;
  {
    std::lock_guard<std::mutex> hold(shared->lock);
    out = shared->damageOut;
    in = shared->damageIn;
    cut = shared->cutOff;
    why = shared->damageWhy;
  }
  if (out < 0 || reported) return;
  lastError = cut ? "the compressed data are cut off" : "the compressed data fail their check: " + why;
  if (messages == nullptr) return;
  reported = true;
  std::string text = "Error! The compressed data of " + name;
  text += cut ? " are cut off at byte " + std::to_string(in) + " of the file"
              : " fail their check at byte " + std::to_string(in) + " of the file (" + why + ")";
  text += ": it is read as if it ended after the first " + std::to_string(out) + " bytes it holds.\n";
  messages->print(stdout, "%s", text.c_str());
}

void GzipSource::reportTo(ReaderMessages* to) {
  messages = to;
  if (inflatedSize >= 0) sayDamage();  // the end was reached before anyone listened
}

int64_t GzipSource::read(int64_t position, char* buffer, size_t length) {
  if (position < 0) return -1;
  if (length == 0) return 0;
  inOrderReads = position == lastReadEnd ? inOrderReads + 1 : 0;
  if (inflatedSize >= 0 && position >= inflatedSize) {
    sayDamage();  // the cursor may be anywhere: the size stays as found
    lastReadEnd = position;
    return 0;
  }
  if (!lookedUp && position + static_cast<int64_t>(length) > kHeadLook) {
    stopAhead();
    lookUpLearnt();
  }
  if (cursor == nullptr) cursor.reset(new Cursor(fd, *shared));
  size_t copied = 0;
  if (ahead != nullptr) {
    AheadRead r = readFromAhead(position, buffer, length, copied);
    if (r == AheadRead::served) {
      lastReadEnd = position + static_cast<int64_t>(copied);
      noteCleanEnd();
      return static_cast<int64_t>(copied);
    }
    stopAhead();
    if (r == AheadRead::failed) aheadWanted = false;
  }
  for (bool resumeChecked = false; copied < length;) {
    const int64_t at = position + static_cast<int64_t>(copied);
    if (!resumeChecked) {
      resumeChecked = true;
      bool resume = false;
      AccessPoint best{0, 0, 0, true, 0, 0, 0, {}, 0, {}, 0};
      {
        std::lock_guard<std::mutex> hold(shared->lock);
        auto after = std::upper_bound(shared->points.begin(), shared->points.end(), at,
                                      [](int64_t p, const AccessPoint& point) { return p < point.out; });
        // The fast inflater's points serve only once its bytes may be given.
        while (!shared->verified && !(after - 1)->fastState.empty()) --after;
        resume = !cursor->open || restartCursor || at < cursor->outputStart || (after - 1)->out > cursor->end();
        restartCursor = false;
        if (resume) best = *(after - 1);  // the first point is at 0
      }
      if (resume && !cursor->resume(best)) {
        lastError = "zlib cannot start";
        return copied > 0 ? static_cast<int64_t>(copied) : -1;
      }
    }
    const int64_t end = cursor->end();
    if (at >= cursor->outputStart && at < end) {
      size_t n = std::min(length - copied, static_cast<size_t>(end - at));
      std::memcpy(buffer + copied, cursor->output.data() + (at - cursor->outputStart), n);
      copied += n;
      continue;
    }
    // Reading on at the end of what is inflated, in order: the thread takes over.
    if (aheadWanted && at == end && inOrderReads >= kInOrderToStart && !cursor->ended) {
      startAhead();
      AheadRead r = readFromAhead(position, buffer, length, copied);
      if (r == AheadRead::served) break;
      stopAhead();
      aheadWanted = false;
      resumeChecked = false;  // the thread took the cursor on
      continue;
    }
    if (!cursor->more()) {
      reachedEnd();
      break;
    }
  }
  lastReadEnd = position + static_cast<int64_t>(copied);
  noteCleanEnd();
  return static_cast<int64_t>(copied);
}

void GzipSource::noteCleanEnd() {
  if (learntSize >= 0 || !shared->identityKnown) return;
  int64_t cleanEnd = -1;
  {
    std::lock_guard<std::mutex> hold(shared->lock);
    cleanEnd = shared->cleanEnd;
  }
  if (cleanEnd >= 0) learnt(cleanEnd);
}

double GzipSource::fractionRead(int64_t position) const {
  if (inflatedSize > 0) return std::min(1.0, static_cast<double>(position) / static_cast<double>(inflatedSize));
  if (fileSize <= 0 || cursor == nullptr) return 0;
  const int64_t in = ahead != nullptr ? ahead->current.inputEnd : cursor->inputPosition();
  return std::min(1.0, static_cast<double>(in) / static_cast<double>(fileSize));
}
