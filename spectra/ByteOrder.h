// Internal to Velomar: little-endian fields of the binary scan files, written and
// read byte by byte so that the files are the same on every host. Compilers turn
// each of these into a single load or store on little-endian machines.
#ifndef VELOMAR_BYTEORDER_H
#define VELOMAR_BYTEORDER_H

#include <cstdint>
#include <cstring>

namespace byteorder {

inline void putU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline void putU64(unsigned char* p, uint64_t v) {
  putU32(p, static_cast<uint32_t>(v));
  putU32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline uint32_t getU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t getU64(const unsigned char* p) {
  return static_cast<uint64_t>(getU32(p)) | static_cast<uint64_t>(getU32(p + 4)) << 32;
}

inline void putInt32(unsigned char* p, int32_t v) { putU32(p, static_cast<uint32_t>(v)); }

inline void putFloat32(unsigned char* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  putU32(p, bits);
}

inline void putFloat64(unsigned char* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  putU64(p, bits);
}

inline int32_t getInt32(const unsigned char* p) { return static_cast<int32_t>(getU32(p)); }

inline float getFloat32(const unsigned char* p) {
  uint32_t bits = getU32(p);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

inline double getFloat64(const unsigned char* p) {
  uint64_t bits = getU64(p);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

}  // namespace byteorder

#endif
