// Internal to Velomar: decoding the two peak arrays of an mzML spectrum.
#ifndef VELOMAR_INPUT_MZMLPEAKS_H
#define VELOMAR_INPUT_MZMLPEAKS_H

#include <string>
#include <vector>

#include "Spectrum.h"
#include "input/MzmlSpectrum.h"
#include "io/Inflate.h"

// Scratch reused from scan to scan.
struct MzmlPeakBuffers {
  std::vector<unsigned char> base64;
  std::vector<unsigned char> mz;
  std::vector<unsigned char> intensity;
  BoundedInflater inflater;
};

// Adds the spectrum's peaks to spec, in the file's order: as many as the
// spectrum announces (defaultArrayLength, or an array's own arrayLength) and
// both arrays hold. False, with nothing added and *why saying what is wrong,
// when an array is missing, names no or an unknown value type, holds broken
// base64 or zlib data, or uses a compression this reader does not decode.
// With decodedAhead, the peaks were decoded already (by a call without it,
// into another spectrum) and go into spec, which holds none, as they are.
bool mzmlAddPeaks(const MzmlSpectrum& s, MzmlPeakBuffers& buffers, Spectrum& spec, std::string* why,
                  std::vector<Peak_T>* decodedAhead = nullptr);

#endif
