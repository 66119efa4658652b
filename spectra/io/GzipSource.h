// Internal to Velomar: the inflated bytes of a gzip file, read at any position.
//
// Cost: reading forward is one streaming inflate, as fast as zlib allows. While
// inflating new ground the source keeps an access point every 4 MiB of output
// and 64 KiB of input at least (the 32 KiB window zlib needs to resume there,
// deflated: on spectrum files about 1% of the compressed size in memory, and
// never more than half of it, whatever the data inflate to). A read behind the current position, or far ahead of it on
// ground already passed once, resumes at the nearest access point at or below
// it and inflates forward from there: at most 4 MiB of inflating per jump. The
// last MiB inflated stays buffered, so small steps back are free. The inflated
// size is known only once the stream has been inflated to its end.
//
// With inflateAhead(true), a run of reads in order is served by a thread that
// inflates up to 4 MiB ahead of the reader; a jump stops it, and reads go on
// as above until they run in order again.
//
// Every member's CRC-32 and length are checked, also after a resume. Data that
// are cut off or fail a check end where the damage is met: the source then
// reads as a file that ends there (the bytes inflated before the damage), and
// says so once, when a read reaches that end (see ByteSource::reportTo).
// Damage is found only by inflating to it: a file that is never read to its
// end is never said to be damaged.
//
// Files made of several gzip members (as pigz and bgzip write) are read as
// their concatenation; bytes after the last member that are not gzip are
// ignored, as gzip does.
//
// Two inflaters: zlib decides everything about damage; ISA-L, about twice as
// fast, inflates where that cannot change what is given. learnSize runs it
// over the file, since nothing of that pass reaches a reader; at any error or
// doubt zlib reads the data instead and says where they end. Bytes go to a
// reader from ISA-L only once every member has passed its checks in an earlier
// pass (ISA-L reads on through some blocks zlib refuses: incomplete Huffman
// codes), and when ISA-L then meets anything at all, zlib reads the member
// again up to where the reader is. What a pass to the clean end learnt (the
// size, the access points) is kept for later sources on the same unchanged
// file in this process (device, inode, size, times, and the CRC-32 of every
// byte on disk, of 64 MiB spread over a file beyond 1 GiB), as a run opens its
// data file several times.
#ifndef VELOMAR_IO_GZIPSOURCE_H
#define VELOMAR_IO_GZIPSOURCE_H

#include <cstdint>
#include <memory>
#include <string>

#include "io/ByteSource.h"

class GzipSource : public ByteSource {
 public:
  // Takes over fd, a gzip file of compressedSize bytes; closes it when done.
  // fileName is named in the message about damage.
  GzipSource(int fd, int64_t compressedSize, const char* fileName = "");
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  int64_t read(int64_t position, char* buffer, size_t length) override;
  int64_t size() const override { return inflatedSize; }
  double fractionRead(int64_t position) const override;
  bool compressed() const override { return true; }
  void inflateAhead(bool on) override;
  void reportTo(ReaderMessages* to) override;
  int64_t learnSize() override;

  // Whether gzip files are inflated by the fast inflater where it may be (on by
  // default); off, zlib inflates every byte. For all sources of the process.
  static void fastInflate(bool on);
  // Forgets what reading files to their end taught (see learnt()).
  static void forgetLearnt();
  // The fast inflater gave bytes past where zlib ends the data (never expected).
  bool fastGaveMore() const;

  size_t accessPoints() const;
  // The memory the access points take.
  size_t accessPointBytes() const;
  // The inflated position where damage ends the data; -1 while none was met.
  int64_t damageAt() const;
  // Whether reads are being served by the thread that inflates ahead.
  bool inflatingAhead() const { return ahead != nullptr; }

 private:
  struct Cursor;
  struct Shared;
  struct Ahead;

  enum class AheadRead { served, notInOrder, failed };
  AheadRead readFromAhead(int64_t position, char* buffer, size_t length, size_t& copied);
  void startAhead();
  void stopAhead();
  void reachedEnd();
  void learnt(int64_t size);
  void lookUpLearnt();
  void noteCleanEnd();
  void sayDamage();

  int fd;
  int64_t fileSize;
  std::string name;
  std::unique_ptr<Shared> shared;  // access points, what the cursor learnt
  std::unique_ptr<Cursor> cursor;  // the inflate, on this thread or the ahead thread
  std::unique_ptr<Ahead> ahead;    // the ahead thread, while it runs
  int64_t inflatedSize = -1;
  int64_t learntSize = -1;  // known from an earlier source on the same file
  bool lookedUp = false;
  bool restartCursor = false;
  bool aheadWanted = false;
  int inOrderReads = 0;            // reads in a row that began where the last ended
  int64_t lastReadEnd = -1;
  bool reported = false;
};

#endif
