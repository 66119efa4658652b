#include "FormatNames.h"

#include <cstring>

#include "FormatTable.h"

namespace {

inline bool isDelimiter(char c) { return c == '.' || c == '\n'; }

bool sameText(const char* token, const char* start, size_t length) {
  return token != nullptr && std::strlen(token) == length && std::memcmp(start, token, length) == 0;
}

}  // namespace

MSFileFormat formatOfNameToken(const char* fileName) {
  if (fileName == nullptr) return unknownFormat;
  // The last token as strtok with ".\n" would find it, taken from the end so
  // that a name of any length is handled in place.
  const char* end = fileName + std::strlen(fileName);
  while (end > fileName && isDelimiter(end[-1])) end--;
  const char* start = end;
  while (start > fileName && !isDelimiter(start[-1])) start--;
  size_t length = static_cast<size_t>(end - start);
  if (length == 0) return unknownFormat;
  size_t count = 0;
  const FormatRow* rows = formatRows(&count);
  for (size_t i = 0; i < count; i++) {
    if (sameText(rows[i].tokens[0], start, length) || sameText(rows[i].tokens[1], start, length))
      return rows[i].format;
  }
  return unknownFormat;
}
