// Internal to Velomar: the bytes of one data file, read at any position. A plain
// file is read with pread; a gzip file (named *.gz or starting with the gzip
// magic) is inflated on the fly, so that every reader sees the same bytes
// whether the file on disk is compressed or not.
#ifndef VELOMAR_IO_BYTESOURCE_H
#define VELOMAR_IO_BYTESOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ReaderMessages;

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Copies up to length bytes from position on into buffer. Returns how many
  // were copied: fewer than length only at the end of the data; 0 at or past the
  // end; -1 when the file cannot be read: error() says why. Damaged gzip data
  // end where the damage is: the source reads as a file cut off there, and says
  // so once (see reportTo).
  virtual int64_t read(int64_t position, char* buffer, size_t length) = 0;
  // The number of bytes, or -1 while it is not known (a gzip stream that has not
  // yet been inflated to its end).
  virtual int64_t size() const = 0;
  // How far through the file on disk a reader that has reached position is, from
  // 0 to 1: for gzip, the share of the compressed bytes consumed.
  virtual double fractionRead(int64_t position) const = 0;
  // True for a gzip file: positions cost a forward inflate (see GzipSource.h).
  virtual bool compressed() const = 0;
  // Another source on the same open file, for reading on another thread at the
  // same time; null where reads cannot be shared (gzip inflates forward).
  virtual std::unique_ptr<ByteSource> twin() const { return nullptr; }
  // A plain file's descriptor, handed over: the source reads no more after
  // (-1 for gzip, or when there is none).
  virtual int releaseDescriptor() { return -1; }
  // Reads in order may be served by a thread that inflates ahead (gzip only).
  virtual void inflateAhead(bool) {}
  // Where the one message about damaged gzip data goes, when a read reaches the
  // damage, or at once when one already has: messages, which stay the caller's.
  // A source that is given none says nothing (a look at a file's head).
  virtual void reportTo(ReaderMessages* to) { messages = to; }
  bool hasMessages() const { return messages != nullptr; }
  // The number of bytes, reading to the end when it is not known yet; -1 when
  // the data cannot be read. See sizeOfSource.
  virtual int64_t learnSize();

  const std::string& error() const { return lastError; }

 protected:
  std::string lastError;
  ReaderMessages* messages = nullptr;
};

// True when the name ends with ".gz" (any case).
bool hasGzipName(const char* fileName);
// True when the file starts with the gzip magic bytes 1f 8b.
bool hasGzipMagic(const char* fileName);

// The number of bytes, reading to the end when the source does not know it
// yet (one inflate pass over a gzip file; damaged data end at the damage); -1
// when the data cannot be read.
int64_t sizeOfSource(ByteSource& source);

// Opens fileName as a plain or gzip source, gzip when the magic says so; a gzip
// source reports damage to messages when given (see ByteSource::reportTo).
// Null when the file cannot be opened or is not a regular file; *why (when
// given) then holds the reason.
std::unique_ptr<ByteSource> openByteSource(const char* fileName, std::string* why = nullptr,
                                           ReaderMessages* messages = nullptr);

#endif
