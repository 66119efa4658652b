// Internal to Velomar: numbers in markup, as attribute values and element
// texts hold them. Leading and trailing blanks are allowed; anything else
// around the number makes the result false, and the value is then untouched.
#ifndef VELOMAR_IO_NUMBERPARSE_H
#define VELOMAR_IO_NUMBERPARSE_H

#include <cstdint>

// A base-10 integer that fits 64 bits.
bool parseIntValue(const char* text, int64_t* value);
// A finite real number, read as strtod reads it.
bool parseDoubleValue(const char* text, double* value);
// xs:duration ("PT120.5S", "PT2M0.5S", "P1DT1H", "-PT5S") or a plain number, in
// seconds; false for anything else.
bool parseDuration(const char* text, double* seconds);

#endif
