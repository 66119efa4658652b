// Internal to Velomar: one open C stream, closed when the handle goes away.
// close() is the way to learn whether everything written reached the file.
#ifndef VELOMAR_IO_FILEHANDLE_H
#define VELOMAR_IO_FILEHANDLE_H

#include <cstdio>

class FileHandle {
 public:
  FileHandle() = default;
  // Opens with fopen; test with isOpen().
  FileHandle(const char* fileName, const char* mode);
  // Takes over an open stream (null gives an empty handle).
  explicit FileHandle(FILE* stream) : file(stream) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool isOpen() const { return file != nullptr; }
  FILE* get() const { return file; }
  // Closes the stream. False when the stream saw an error or fclose failed;
  // false too when nothing was open. The handle is empty afterwards.
  bool close();

 private:
  FILE* file = nullptr;
};

#endif
