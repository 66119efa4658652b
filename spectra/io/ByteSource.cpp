/*
 * Opens a data file and hides from its readers whether it is plain or gzip. The file is opened
 * once, and the descriptor that passed the checks is the one handed to the chosen source. A plain
 * source reads by absolute position and keeps no cursor, so reads may come in any order and a twin
 * needs only a duplicated descriptor.
 */
#include "io/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "io/GzipSource.h"

namespace {

class FileSource : public ByteSource {
 public:
  FileSource(int fileDescriptor, int64_t fileSize) : fd(fileDescriptor), bytes(fileSize) {}
  // The descriptor is -1 once releaseDescriptor() has handed it over; closing it is then the new
  // holder's task.
  ~FileSource() override {
    if (fd >= 0) close(fd);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int64_t read(int64_t position, char* buffer, size_t length) override {
    if (position < 0) return -1;
    size_t done = 0;
    while (done < length) {
      // pread may return less than asked, so the loop goes on from what is done: 100 bytes wanted
      // and 60 copied leaves 40, read at position + 60.
      ssize_t got = pread(fd, buffer + done, length - done, static_cast<off_t>(position) + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        lastError = std::string("read error: ") + std::strerror(errno);
        return done > 0 ? static_cast<int64_t>(done) : -1;
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
  }
  int64_t size() const override { return bytes; }
  double fractionRead(int64_t position) const override {
    // An empty file counts as fully read, which also avoids dividing by zero.
    if (bytes <= 0) return 1;
    return std::min(1.0, static_cast<double>(position) / static_cast<double>(bytes));
  }
  bool compressed() const override { return false; }
  int releaseDescriptor() override { return std::exchange(fd, -1); }
  // pread keeps no file position, so a duplicate descriptor reads independently.
  std::unique_ptr<ByteSource> twin() const override {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    return std::unique_ptr<ByteSource>(new FileSource(copy, bytes));
  }

 private:
  int fd;
  int64_t bytes;
};

// Reads at offset 0 without moving the descriptor's position; a file shorter than two bytes is not
// gzip.
bool magicAt(int fd) {
  unsigned char magic[2] = {0, 0};
  return pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace

bool hasGzipName(const char* fileName) {
  if (fileName == nullptr) return false;
  size_t n = std::strlen(fileName);
  // The length test comes first, as it keeps n - 3 from wrapping below zero.
  return n >= 3 && fileName[n - 3] == '.' && std::tolower(static_cast<unsigned char>(fileName[n - 2])) == 'g' &&
         std::tolower(static_cast<unsigned char>(fileName[n - 1])) == 'z';
}

bool hasGzipMagic(const char* fileName) {
  if (fileName == nullptr) return false;
  int fd = open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool gzip = magicAt(fd);
  close(fd);
  return gzip;
}

// A source that knows its size skips the loop, with no read and no buffer. Otherwise the data are
// read in 1 MiB pieces and dropped, until size() is known or a read returns 0.
int64_t ByteSource::learnSize() {
  std::vector<char> scratch;
  int64_t at = 0;
  while (size() < 0) {
    scratch.resize(1 << 20);
    int64_t got = read(at, scratch.data(), scratch.size());
    if (got < 0) return -1;
    if (got == 0) return at;
    at += got;
  }
  return size();
}

int64_t sizeOfSource(ByteSource& source) { return source.learnSize(); }

std::unique_ptr<ByteSource> openByteSource(const char* fileName, std::string* why, ReaderMessages* messages) {
  auto refuse = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return std::unique_ptr<ByteSource>();
  };
  if (fileName == nullptr) return refuse("no file name");
  int fd = open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse(std::strerror(errno));
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return refuse("not a regular file");
  }
  int64_t size = static_cast<int64_t>(info.st_size);
  // The name is a hint only: a .gz name on a plain file still reads as plain.
  if (size >= 2 && magicAt(fd)) {
    std::unique_ptr<ByteSource> gzip(new GzipSource(fd, size, fileName));
    gzip->reportTo(messages);
    return gzip;
  }
  return std::unique_ptr<ByteSource>(new FileSource(fd, size));
}
