// Internal to Velomar: the bounds that keep what an XML reader holds in
// proportion to what the file announces, whatever the file's (inflated) size.
#ifndef VELOMAR_XML_XMLLIMITS_H
#define VELOMAR_XML_XMLLIMITS_H

#include <cstddef>
#include <cstdint>

// The scan formats nest some ten elements deep; a thousand is damage or an
// attack, and each open element costs the parser memory.
constexpr size_t kXmlMostDepth = 1000;

// The longest base64 text that an array of this many values can need: 64-bit
// values, zlib's worst case (a stored block of 65535 bytes costs 5 more) and
// line breaks allowed for. A longer text is damage, and keeping it would let a
// small compressed file take any amount of memory.
inline size_t peakTextCap(int64_t values) {
  const uint64_t count = values > 0 ? static_cast<uint64_t>(values) : 0;
  if (count > (uint64_t{1} << 40)) return SIZE_MAX;
  const uint64_t bytes = count * 8 + (count * 8 / 65535 + 1) * 5 + 64;
  const uint64_t symbols = (bytes + 2) / 3 * 4;
  return static_cast<size_t>(symbols + symbols / 2 + 4096);
}

#endif
