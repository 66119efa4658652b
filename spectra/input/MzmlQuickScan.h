// Internal to Velomar: a quick pass over one mzML spectrum element with the
// plain tokenizer (xml/PlainMarkup.h), for the markup that converters write:
// tags, blanks between elements and base64 text in <binary>. It calls the same
// handlers as expat. Anything else (what the tokenizer refuses, other text)
// makes it give up, and the spectrum is then parsed by expat, which is slower
// (mzML is mostly markup once the peak texts are left out) but takes all of
// XML and says where it breaks.
#ifndef VELOMAR_INPUT_MZMLQUICKSCAN_H
#define VELOMAR_INPUT_MZMLQUICKSCAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/MzmlParse.h"
#include "xml/PlainMarkup.h"

// Scratch reused from spectrum to spectrum.
struct MzmlQuickBuffers {
  PlainMarkupScratch markup;
  std::vector<bool> inBinary;  // whether each open element is a <binary>
};

enum class MzmlQuick {
  done,      // the spectrum was scanned whole; *length is its length
  needMore,  // the data end inside it: scan again with more
  gaveUp     // markup the scanner does not take: expat must parse it
};

// Scans the spectrum element that starts at data (file position offset), of
// which available bytes are at hand. Unless the result is done, what the
// handlers filled must be parsed again.
MzmlQuick mzmlQuickScan(MzmlParser& p, MzmlQuickBuffers& buffers, const char* data, size_t available,
                        int64_t offset, size_t* length);

#endif
