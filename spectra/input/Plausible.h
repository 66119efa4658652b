// Internal to Velomar: the values a reader may deliver. A value outside these
// comes from damage (a shifted field, a cut or garbled number), never from an
// instrument, and the readers report it instead of passing it on.
#ifndef VELOMAR_INPUT_PLAUSIBLE_H
#define VELOMAR_INPUT_PLAUSIBLE_H

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "ReaderMessages.h"
#include "Spectrum.h"

// Charge states run from 1 to this; 0 stands for "unknown" in the scan files.
constexpr int kMostCharge = 100;

inline bool chargeInRange(int charge) { return charge >= 0 && charge <= kMostCharge; }

// No instrument measures an m/z this high; a binary field shifted by a byte
// or two, or a peak block read in the wrong form, easily gives one.
constexpr double kMostMz = 1e7;

inline bool mzInRange(double mz) { return mz >= 0 && mz <= kMostMz; }

// Retention times are kept as float. A time beyond its range (no run lasts
// 1e38 seconds) would become infinity in every output, so it counts as an
// unreadable time does: 0.
inline float retentionTimeAsFloat(double seconds) {
  return std::fabs(seconds) <= std::numeric_limits<float>::max() ? static_cast<float>(seconds) : 0.0f;
}

// A negative peak m/z comes from damage or from a writer's fault; the peaks
// are delivered as written, and said so once for the scan.
inline void reportNegativeMz(ReaderMessages& messages, size_t negative, int scanNumber, const char* fileName) {
  messages.print(stderr, "ERROR: Scan %d of %s: %zu peak(s) with a negative m/z\n", scanNumber, fileName, negative);
}

inline void reportNegativeMz(ReaderMessages& messages, const std::vector<Peak_T>& peaks, int scanNumber,
                             const char* fileName) {
  size_t negative = 0;
  for (const Peak_T& peak : peaks) negative += peak.mz < 0 ? 1 : 0;
  if (negative != 0) reportNegativeMz(messages, negative, scanNumber, fileName);
}

#endif
