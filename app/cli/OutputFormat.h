// Choosing the format of each output file from its name.
#ifndef PELORIN_OUTPUTFORMAT_H
#define PELORIN_OUTPUTFORMAT_H

#include <string>

#include "MSReader.h"

// The format named by the last token of fileName cut at "." and line feeds
// (the whole name when it has no dot). Never fails: any other name, an empty
// one or one made only of dots, is unknownFormat. Prints nothing.
MSFileFormat getFileFormat(const char* fileName);

// True for the formats Velomar writes with MS/MS scans, which the Pos and Neg
// files may have: of what getFileFormat yields, bms2, cms2, mgf, ms2 and mzML.
bool isWritableOutputFormat(MSFileFormat format);

struct OutputFormats {
  MSFileFormat pos;
  MSFileFormat neg;
};

// The output check: true when both names are accepted (formats filled), false
// when one is refused; message then holds the line to print (without its line
// feed), the Pos one when both are refused.
bool checkOutputFormats(const char* posFile, const char* negFile, OutputFormats& formats,
                       std::string& message);

// The check as the run uses it: fills formats and returns true, or prints the
// message and returns false before anything is written.
bool requireOutputFormats(const char* posFile, const char* negFile, OutputFormats& formats);

#endif
