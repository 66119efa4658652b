// Internal to Velomar: the inflated bytes of a gzip file, read at any position.
//
// Cost: reading forward is one streaming inflate, as fast as zlib allows. While
// inflating new ground the source keeps an access point every 4 MiB of output
// (the 32 KiB window zlib needs to resume there, so about 1% of the inflated
// size in memory). A read behind the current position, or far ahead of it on
// ground already passed once, resumes at the nearest access point at or below
// it and inflates forward from there: at most 4 MiB of inflating per jump. The
// last MiB inflated stays buffered, so small steps back are free. The inflated
// size is known only once the stream has been inflated to its end.
//
// Files made of several gzip members (as pigz and bgzip write) are read as
// their concatenation; bytes after the last member that are not gzip are
// ignored, as gzip does.
#ifndef VELOMAR_IO_GZIPSOURCE_H
#define VELOMAR_IO_GZIPSOURCE_H

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "io/ByteSource.h"

class GzipSource : public ByteSource {
 public:
  // Takes over fd, a gzip file of compressedSize bytes; closes it when done.
  GzipSource(int fd, int64_t compressedSize);
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  int64_t read(int64_t position, char* buffer, size_t length) override;
  int64_t size() const override { return inflatedSize; }
  double fractionRead(int64_t position) const override;
  bool compressed() const override { return true; }

  size_t accessPoints() const { return points.size(); }

 private:
  struct AccessPoint {
    int64_t out;          // inflated position
    int64_t in;           // compressed position of the first whole byte
    int bits;             // bits of the byte before in that belong to the stream
    bool memberStart;     // a gzip header starts at in; no window needed
    std::vector<unsigned char> window;
  };

  bool resumeAt(const AccessPoint& point);
  bool inflateMore();
  bool fillInput();
  bool startNextMember();
  void notePoint();
  bool fail(const char* why);
  int64_t inputPosition() const;

  int fd;
  int64_t fileSize;
  z_stream stream{};
  bool streamOpen = false;
  bool raw = false;        // resumed inside a member: raw deflate, trailer by hand
  bool ended = false;      // everything is inflated
  bool failed = false;
  int64_t inflatedSize = -1;

  std::vector<unsigned char> input;
  int64_t inputStart = 0;  // file offset of input[0]
  std::vector<unsigned char> output;  // up to 32 KiB of history, then fresh output
  int64_t outputStart = 0;            // inflated position of output[0]
  size_t outputLength = 0;

  std::vector<AccessPoint> points;
  int64_t explored = 0;    // inflated ground covered so far; points exist up to it
  int64_t resumedAt = 0;   // inflated position of the last resume
};

#endif
