// Internal to Velomar: SHA-1 (FIPS 180-4), for the checksum an indexed mzML
// file carries of its own bytes. Not for anything that needs to resist attack.
#ifndef VELOMAR_IO_SHA1_H
#define VELOMAR_IO_SHA1_H

#include <cstddef>
#include <cstdint>
#include <string>

class Sha1 {
 public:
  Sha1();
  // Off: the plain rounds even where the processor has SHA instructions, so
  // that tests can compare the two.
  static void useInstructions(bool on);
  void update(const void* bytes, size_t length);
  // The digest as 40 lower-case hexadecimal digits; the object is spent after.
  std::string hexDigest();

 private:
  void block(const unsigned char* p);  // the plain rounds
  void blocks(const unsigned char* p, size_t count);

  uint32_t state[5];
  uint64_t total = 0;  // bytes given so far
  unsigned char pending[64];
  size_t pendingLength = 0;
};

#endif
