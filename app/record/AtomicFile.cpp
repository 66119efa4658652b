#include "record/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

AtomicFile::AtomicFile(const std::string& name) : path(name) {
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A folder fails here as it would fail the rename.
    file = std::fopen(name.c_str(), "wb");
    return;
  }
  std::vector<char> pattern(name.begin(), name.end());
  const char suffix[] = ".tmpXXXXXX";
  pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return;
  tempPath = pattern.data();
  // mkstemp makes the file private; give it the mode any new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    std::remove(tempPath.c_str());
    tempPath.clear();
  }
}

AtomicFile::~AtomicFile() {
  if (file != nullptr) std::fclose(file);
  if (!tempPath.empty()) std::remove(tempPath.c_str());
}

bool AtomicFile::commit() {
  if (file == nullptr) return false;
  // A pipe or a terminal cannot be synced; a regular file (a link's target) can.
  struct stat st;
  const bool syncable = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
  bool ok = std::fflush(file) == 0 && !std::ferror(file) && (!syncable || fsync(fileno(file)) == 0);
  ok = std::fclose(file) == 0 && ok;
  file = nullptr;
  if (tempPath.empty()) return ok;
  if (ok && std::rename(tempPath.c_str(), path.c_str()) == 0) {
    tempPath.clear();
    return true;
  }
  return false;
}
