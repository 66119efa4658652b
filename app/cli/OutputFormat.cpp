/*
 * Judges the two output files by their names alone: each name becomes a format, the format is
 * tested, and the first refusal becomes a message that requireOutputFormats prints.
 */
#include "cli/OutputFormat.h"

#include <cstdio>
#include <cstring>

#include "FormatNames.h"
#include "FormatTable.h"

MSFileFormat getFileFormat(const char* fileName) { return formatOfNameToken(fileName); }

bool isWritableOutputFormat(MSFileFormat format) { return isMsMsOutputFormat(format); }

bool checkOutputFormats(const char* posFile, const char* negFile, OutputFormats& formats,
                       std::string& message) {
  // Both formats are set before either is tested, so a refusal still leaves formats holding what
  // each name gave.
  formats.pos = getFileFormat(posFile);
  formats.neg = getFileFormat(negFile);
  if (!isWritableOutputFormat(formats.pos)) {
    message = "Output file format (pos set) not acceptable. Choose a different format.";
    return false;
  }
  if (!isWritableOutputFormat(formats.neg)) {
    message = "Output file format (neg set) not acceptable. Choose a different format.";
    return false;
  }
  message.clear();
  return true;
}

bool requireOutputFormats(const char* posFile, const char* negFile, OutputFormats& formats) {
  std::string message;
  const bool accepted = checkOutputFormats(posFile, negFile, formats, message);
  if (!accepted) {
    std::printf("%s\n", message.c_str());
    // Pushes the line out at once, since stdout may be buffered.
    std::fflush(stdout);
  }
  return accepted;
}
