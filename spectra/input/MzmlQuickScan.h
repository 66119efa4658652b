// Internal to Velomar: a quick scanner for one mzML spectrum element, for the
// markup that converters write: start, end and empty tags with quoted
// attributes (the five named entities and character references below 128
// decoded), blanks between elements and base64 text in <binary>. It calls the
// same handlers as expat. Anything else (a comment, CDATA, a processing
// instruction, other text, other references, tags that do not nest) makes it
// give up, and the spectrum is then parsed by expat, which is slower (mzML is
// mostly markup once the peak texts are left out) but takes all of XML and
// says where it breaks.
#ifndef VELOMAR_INPUT_MZMLQUICKSCAN_H
#define VELOMAR_INPUT_MZMLQUICKSCAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/MzmlParse.h"

// Scratch reused from spectrum to spectrum.
struct MzmlQuickBuffers {
  std::vector<std::string> names;       // open elements
  std::vector<bool> inBinary;           // whether each is a <binary>
  std::vector<std::string> attributes;  // name, value, name, value, ...
  std::vector<const char*> pointers;
  std::string name;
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
