// Internal to Velomar: base64 of bytes (RFC 4648, with padding, no line breaks),
// as the binary arrays of mzML carry them.
#ifndef VELOMAR_IO_BASE64ENCODE_H
#define VELOMAR_IO_BASE64ENCODE_H

#include <cstddef>
#include <string>

// The length of the base64 text of length bytes.
inline size_t base64Length(size_t length) { return (length + 2) / 3 * 4; }
// Appends the base64 text of the bytes to out.
void appendBase64(std::string& out, const void* bytes, size_t length);
// Off: the table alone even where the processor has AVX2, so that tests can
// compare the two.
void useBase64Vectors(bool on);

#endif
