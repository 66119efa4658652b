#include "OutputFormat.h"

#include <cstdio>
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
    {"mzXML", "MZXML", mzXML}, {"raw", "RAW", raw},
};

inline bool isDelimiter(char c) { return c == '.' || c == '\n'; }

}  // namespace

MSFileFormat getFileFormat(const char* fileName) {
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

bool isWritableOutputFormat(MSFileFormat format) {
  switch (format) {
    case bms1:
    case cms1:
    case ms1:
    case mzXML:
    case raw:
    case uzs:
    case zs:
    case unknownFormat:
      return false;
    default:
      return true;
  }
}

int checkOutputFormats(const char* posFile, const char* negFile, OutputFormats& formats,
                       std::string& message) {
  formats.pos = getFileFormat(posFile);
  formats.neg = getFileFormat(negFile);
  if (!isWritableOutputFormat(formats.pos)) {
    message = "Output file format (pos set) not acceptable. Choose a different format.";
    return -2;
  }
  if (!isWritableOutputFormat(formats.neg)) {
    message = "Output file format (neg set) not acceptable. Choose a different format.";
    return -2;
  }
  message.clear();
  return 0;
}

int requireOutputFormats(const char* posFile, const char* negFile, OutputFormats& formats) {
  std::string message;
  int status = checkOutputFormats(posFile, negFile, formats, message);
  if (status != 0) {
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
  }
  return status;
}
