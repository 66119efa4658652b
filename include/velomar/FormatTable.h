// What Velomar knows of each spectrum file format, in one table. Every question
// of the kind "can it be read", "can it be written", "what do its names end
// in", "what unit are its times in" is answered from it, by the library and by
// the programs on top of it; a new format is one more row.
#ifndef VELOMAR_FORMATTABLE_H
#define VELOMAR_FORMATTABLE_H

#include <cstddef>

#include "ReaderTypes.h"

enum class TimeUnit { none, minutes, seconds };

struct FormatRow {
  MSFileFormat format;
  const char* name;  // as messages and reports spell it
  // Name endings that identify an input file, tried as written (same case);
  // unused slots are null. anyCase: the endings match in any case instead.
  const char* endings[3];
  bool anyCase;
  // Printed (with a line end, to standard output) when an input name has one of
  // the endings: the format is then treated as unknown. Null for none.
  const char* endingMessage;
  // The last token of an output name that selects the format (lower and upper
  // form, as Pelorin chooses its output formats); null for none.
  const char* tokens[2];
  // Content signature: the first 32-bit word of a binary file (0: none), and the
  // root elements of an XML file (null: none). Only these are recognised by
  // content; every other format by its name.
  int typeWord;
  const char* roots[2];
  bool readable;
  bool writable;
  TimeUnit time;  // unit of the retention times the format carries
  // MS levels of the scans a file of the format holds; 0 and 0 for files that
  // hold no scans of a level (zs, uzs: charge-state files) or no scans.
  int lowestLevel;
  int highestLevel;
  bool binary;  // written and read as bytes, not as text lines
};

// The row of a format; the unknownFormat row for a value outside the enumeration.
const FormatRow& formatRow(MSFileFormat format);
// Every row, in the order of the enumeration's values; *count receives their number.
const FormatRow* formatRows(size_t* count);

inline bool canRead(MSFileFormat format) { return formatRow(format).readable; }
inline bool canWrite(MSFileFormat format) { return formatRow(format).writable; }
// Whether a file of the format holds scans of that MS level.
inline bool holdsLevel(MSFileFormat format, int level) {
  const FormatRow& row = formatRow(format);
  return row.lowestLevel > 0 && level >= row.lowestLevel && level <= row.highestLevel;
}

// The format whose input endings end the first length characters of name
// (unknownFormat when none); *message receives the row's endingMessage, or null.
MSFileFormat formatOfEnding(const char* name, size_t length, const char** message);
// The binary format whose type word is word; unknownFormat when none.
MSFileFormat formatOfTypeWord(int word);
// The XML format whose root element is named rootName; unknownFormat when none.
MSFileFormat formatOfRoot(const char* rootName);

// Pelorin's output check: the formats its Pos and Neg files may have, those
// written with MS/MS scans (bms2, cms2, mgf, ms2, mzML).
inline bool isMsMsOutputFormat(MSFileFormat format) { return canWrite(format) && holdsLevel(format, 2); }

#endif
