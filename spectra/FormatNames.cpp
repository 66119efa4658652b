#include "FormatNames.h"

#include <cstring>

namespace {

struct Extension {
  const char* lower;
  const char* upper;
  MSFileFormat format;
};

const Extension kExtensions[] = {
    {"ms1", "MS1", ms1},   {"ms2", "MS2", ms2},   {"bms1", "BMS1", bms1},
    {"bms2", "BMS2", bms2}, {"cms1", "CMS1", cms1}, {"cms2", "CMS2", cms2},
    {"zs", "ZS", zs},      {"uzs", "UZS", uzs},   {"mgf", "MGF", mgf},
    {"mzXML", "MZXML", mzXML}, {"raw", "RAW", raw},    {"mzML", "MZML", mzML},
};

inline bool isDelimiter(char c) { return c == '.' || c == '\n'; }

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
  for (const Extension& e : kExtensions) {
    if ((std::strlen(e.lower) == length && std::memcmp(start, e.lower, length) == 0) ||
        (std::strlen(e.upper) == length && std::memcmp(start, e.upper, length) == 0)) {
      return e.format;
    }
  }
  return unknownFormat;
}
