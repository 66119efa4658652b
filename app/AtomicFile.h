// An output file that appears whole or not at all: it is written under a
// temporary name in the same folder and renamed over the real name only when
// every byte reached the disk, so a failed run leaves no half-written file and
// an older file of that name stays untouched until then.
#ifndef PELORIN_ATOMICFILE_H
#define PELORIN_ATOMICFILE_H

#include <cstdio>
#include <string>

class AtomicFile {
 public:
  // Creates the temporary file beside path; stream() is null when that fails.
  explicit AtomicFile(const std::string& path);
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  FILE* stream() const { return file; }
  // Flushes, closes and renames onto the real name. False, with nothing left
  // behind, when any write, the close or the rename failed.
  bool commit();

 private:
  std::string path;
  std::string tempPath;
  FILE* file = nullptr;
};

#endif
