/*
 * Derives the Pos and Neg formats from the two file names and rejects the pair with -2 and a
 * message unless both can be written; requireOutputFormats also prints that message.
 */
#include "OutputFormat.h"

#include <cstdio>
#include <cstring>

#include "FormatNames.h"
#include "FormatTable.h"

MSFileFormat getFileFormat(const char* fileName) { return formatOfNameToken(fileName); }

bool isWritableOutputFormat(MSFileFormat format) { return isMsMsOutputFormat(format); }

int checkOutputFormats(const char* posFile, const char* negFile, OutputFormats& formats,
                       std::string& message) {
  // Both formats are stored before either is judged, so the caller gets them on failure too. If
  // both are bad, the Pos message is the one reported.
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
