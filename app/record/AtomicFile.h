// An output file that appears whole or not at all: it is written under a
// temporary name in the same folder and renamed over the real name only when
// every byte reached the disk, so a failed run leaves no half-written file and
// an older file of that name stays untouched until then.
//
// A name that is there but is not a regular file (a symbolic link, a pipe, a
// device) is never renamed over: that would put a plain file in place of the
// link, the pipe's reader or the device. Such a name is written through, as
// the Pos and Neg files are: a link's target, a pipe's reader or the device
// receives the bytes.
#ifndef PELORIN_ATOMICFILE_H
#define PELORIN_ATOMICFILE_H

#include <cstdio>
#include <string>

class AtomicFile {
 public:
  // Creates the temporary file beside path, or opens a name that is not a
  // regular file for writing; stream() is null when that fails.
  explicit AtomicFile(const std::string& path);
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  FILE* stream() const { return file; }
  // Flushes, closes and renames onto the real name (or only flushes and closes
  // a name written through). False, with no temporary file left behind, when
  // any write, the close or the rename failed.
  bool commit();

 private:
  std::string path;
  std::string tempPath;  // empty when written through
  FILE* file = nullptr;
};

#endif
