// Internal to Velomar: zlib inflation held to a limit, so that a count read
// from a damaged file cannot make memory grow beyond what the stream holds.
#ifndef VELOMAR_IO_INFLATE_H
#define VELOMAR_IO_INFLATE_H

#include <cstddef>
#include <vector>

enum class InflateEnd {
  complete,     // the stream ended within the limit
  limitReached, // limit bytes came out before the stream ended
  broken,       // the data are not zlib data
  cutOff,       // the input ended before the stream did
  cannotStart   // zlib could not be set up
};

// Inflates the zlib stream in [src, src + length) into out, stopping once
// limit bytes are there. out holds what came out. Memory grows only as data
// actually come out.
InflateEnd inflateBounded(const unsigned char* src, size_t length, size_t limit,
                          std::vector<unsigned char>& out);

// Inflates one zlib stream that must give exactly `expected` bytes into out,
// whose length becomes expected. False when it does not: damaged, cut off,
// fewer or more bytes. Arrays up to a few tens of MB are inflated whole by
// libdeflate, with a state kept by the thread; larger ones by inflateBounded,
// so that a count from a damaged file makes memory grow only as data come out.
bool inflateExactly(const unsigned char* src, size_t length, size_t expected, std::vector<unsigned char>& out);

// The same for many small streams in a row (the peak arrays of a run): one
// zlib state, reset for each stream rather than set up and torn down.
class BoundedInflater {
 public:
  BoundedInflater() = default;
  ~BoundedInflater();
  BoundedInflater(const BoundedInflater&) = delete;
  BoundedInflater& operator=(const BoundedInflater&) = delete;

  InflateEnd inflate(const unsigned char* src, size_t length, size_t limit, std::vector<unsigned char>& out);

 private:
  void* state = nullptr;  // a z_stream, made at the first use
};

#endif
