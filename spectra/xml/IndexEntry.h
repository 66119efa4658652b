// Internal to Velomar: the check that a file's own scan index is worth
// trusting, one entry at a time. mzXML and mzML write the position of every
// scan into an index at the end of the file; a file whose line ends were
// changed after writing, or that was cut and mended, keeps an index that points
// elsewhere.
#ifndef VELOMAR_XML_INDEXENTRY_H
#define VELOMAR_XML_INDEXENTRY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/ByteSource.h"

// The first start tag in bytes[0, length): its name (without a namespace
// prefix when localName) and the value of the attribute `attribute` (empty when
// it has none). False when no whole start tag is there.
bool firstStartTag(const char* bytes, size_t length, const char* attribute, bool localName, std::string* name,
                   std::string* value);

// What an index entry claims: a start tag of `element` (local name when
// localName) begins at `position`, and its `key` attribute names the scan. The
// key compares as an integer when numeric (mzXML's num), else as text (mzML's id).
struct IndexEntryClaim {
  const char* element;
  const char* key;
  bool localName;
  bool numeric;
};

// True when the entry points at its scan.
bool indexEntryPointsAt(ByteSource& source, int64_t position, const IndexEntryClaim& claim,
                        const std::string& expected);

#endif
