/*
 * Ties a C stream to one owner: a move empties the source handle, so no stream is closed twice.
 */
#include "io/FileHandle.h"

#include <utility>

FileHandle::FileHandle(const char* fileName, const char* mode)
    : file(fileName != nullptr ? std::fopen(fileName, mode) : nullptr) {}

FileHandle::~FileHandle() {
  if (file != nullptr) std::fclose(file);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : file(std::exchange(other.file, nullptr)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (file != nullptr) std::fclose(file);
    file = std::exchange(other.file, nullptr);
  }
  return *this;
}

bool FileHandle::close() {
  if (file == nullptr) return false;
  // ferror must be asked before fclose, which invalidates the stream; an earlier write error
  // counts even when fclose succeeds.
  bool ok = std::ferror(file) == 0;
  if (std::fclose(file) != 0) ok = false;
  file = nullptr;
  return ok;
}
