/*
 * Turns the base64 text of a spectrum's m/z and intensity arrays into peaks appended to a
 * Spectrum. The announced lengths are settled first, then each array is decoded, inflated if it is
 * zlib data, and checked for its exact byte count. Only when both byte buffers are complete are
 * they joined pair by pair, in a loop chosen by the two value types. The scratch buffers are
 * overwritten by each decoded array, so one set must not serve two calls at once.
 */
#include "input/MzmlPeaks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "ByteOrder.h"
#include "io/Base64.h"
#include "io/NumberParse.h"

namespace {

// Bytes per value, with 0 for a type that cannot be decoded; arrayBytes refuses 0 before it
// multiplies or divides by the width.
size_t widthOf(MzmlArray::Type type) {
  switch (type) {
    case MzmlArray::float32:
    case MzmlArray::int32:
      return 4;
    case MzmlArray::float64:
    case MzmlArray::int64:
      return 8;
    default:
      return 0;
  }
}

// The standard fixes little-endian values.
template <MzmlArray::Type type>
double valueAt(const unsigned char* bytes, size_t i) {
  // The type is a template constant, so each instance keeps a single branch. The index i counts
  // values, not bytes, and memcpy reinterprets the bits without breaking aliasing rules.
  if (type == MzmlArray::float32) {
    uint32_t bits = byteorder::getU32(bytes + 4 * i);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  if (type == MzmlArray::float64) {
    uint64_t bits = byteorder::getU64(bytes + 8 * i);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  if (type == MzmlArray::int32) return static_cast<int32_t>(byteorder::getU32(bytes + 4 * i));
  // A 64-bit integer beyond 2^53 is rounded to the nearest double here.
  return static_cast<double>(static_cast<int64_t>(byteorder::getU64(bytes + 8 * i)));
}

// False when a value added is not a finite number: one branch-free test per
// pair, as every scan pays it.
template <MzmlArray::Type mzType, MzmlArray::Type intensityType>
bool addPairs(const unsigned char* mz, const unsigned char* intensity, size_t pairs, std::vector<Peak_T>& peaks) {
  size_t first = peaks.size();
  peaks.resize(first + pairs);
  Peak_T* out = peaks.data() + first;
  unsigned bad = 0;
  for (size_t i = 0; i < pairs; ++i) {
    const double m = valueAt<mzType>(mz, i);
    const float y = static_cast<float>(valueAt<intensityType>(intensity, i));
    // NaN fails every comparison and infinity exceeds the maximum, so both set the flag. The
    // intensity is tested after narrowing: 1e39 is finite as a double but not as a float, and
    // counts as bad.
    bad |= (std::fabs(m) <= std::numeric_limits<double>::max() ? 0u : 1u) |
           (std::fabs(y) <= std::numeric_limits<float>::max() ? 0u : 1u);
    out[i] = Peak_T{m, y};
  }
  return bad == 0;
}

// One loop per pair of value types, so that no value pays for a choice.
template <MzmlArray::Type mzType>
bool addPairsFor(MzmlArray::Type intensityType, const unsigned char* mz, const unsigned char* intensity,
                 size_t pairs, std::vector<Peak_T>& peaks) {
  switch (intensityType) {
    case MzmlArray::float32: return addPairs<mzType, MzmlArray::float32>(mz, intensity, pairs, peaks);
    case MzmlArray::float64: return addPairs<mzType, MzmlArray::float64>(mz, intensity, pairs, peaks);
    case MzmlArray::int32: return addPairs<mzType, MzmlArray::int32>(mz, intensity, pairs, peaks);
    // The default stands for int64 alone, because arrayBytes has already turned away types without
    // a width.
    default: return addPairs<mzType, MzmlArray::int64>(mz, intensity, pairs, peaks);
  }
}

// The values of one array as bytes: exactly want values, or damage. A text that
// decodes to more or fewer (a character lost or added, a count that lies) would
// give made-up peaks or peaks shifted onto the wrong intensities.
bool arrayBytes(const MzmlArray& a, const char* name, size_t want, MzmlPeakBuffers& buffers,
                std::vector<unsigned char>& out, std::string* why) {
  if (!a.refusedCompression.empty()) {
    *why = std::string("its ") + name + " array is compressed with " + a.refusedCompression + " (" +
           a.refusedAccession + "), which this reader does not decode";
    return false;
  }
  size_t width = widthOf(a.type);
  if (width == 0) {
    *why = std::string("its ") + name + " array is not of 32- or 64-bit values";
    return false;
  }
  // Plain data is decoded straight into out; compressed data goes to the scratch buffer first, as
  // inflating needs a separate source.
  if (!decodeBase64(a.textData(), a.textSize(), a.zlib ? &buffers.base64 : &out)) {
    *why = std::string("its ") + name + " array holds broken base64 text";
    return false;
  }
  if (a.zlib) {
    // One byte beyond what is needed tells a stream that holds too much.
    InflateEnd end = buffers.inflater.inflate(buffers.base64.data(), buffers.base64.size(), want * width + 1, out);
    // A cut-off stream still passes if all wanted bytes came out. For 100 float64 values the limit
    // is 801 bytes: 799 bytes from a cut-off stream are refused here, 800 are accepted, and 801
    // fail the size check below.
    if (end == InflateEnd::broken || end == InflateEnd::cannotStart ||
        (end == InflateEnd::cutOff && out.size() < want * width)) {
      *why = std::string("its ") + name + " array holds " + (end == InflateEnd::cutOff ? "cut-off" : "broken") +
             " zlib data";
      return false;
    }
  }
  // With 100 float32 values wanted, 396 bytes are reported as 99 of the 100, and 404 as more than
  // the 100.
  if (out.size() != want * width) {
    const std::string announced = std::to_string(want) + " values that the spectrum announces";
    *why = std::string("its ") + name + " array holds " +
           (out.size() > want * width ? "more than the " + announced
                                      : std::to_string(out.size() / width) + " of the " + announced);
    return false;
  }
  return true;
}

}  // namespace

bool mzmlAddPeaks(const MzmlSpectrum& s, MzmlPeakBuffers& buffers, Spectrum& spec, std::string* why,
                  std::vector<Peak_T>* decodedAhead) {
  if (decodedAhead != nullptr) {
    // Swapping avoids a copy and leaves the caller's vector with whatever spec held before.
    spec.getPeaks()->swap(*decodedAhead);
    return true;
  }
  const MzmlArray& mz = s.mzArray;
  const MzmlArray& intensity = s.intensityArray;
  auto announced = [&s](const MzmlArray& a) {
    // An array's own length wins even when it is 0; a negative one falls back to the default, and
    // a negative default counts as 0.
    return static_cast<size_t>(std::max<int64_t>(a.length >= 0 ? a.length : s.defaultArrayLength, 0));
  };
  if (mz.content != MzmlArray::other && intensity.content != MzmlArray::other &&
      announced(mz) != announced(intensity)) {
    *why = "its m/z array announces " + std::to_string(announced(mz)) + " values and its intensity array " +
           std::to_string(announced(intensity));
    return false;
  }
  size_t want = std::min(announced(mz), announced(intensity));
  if (want == 0) {
    // No peaks announced: arrays, when there are any, must be empty.
    for (const MzmlArray* a : {&mz, &intensity}) {
      // Blank text passes undecoded. Other text must decode to zero bytes, as a zlib stream of
      // nothing does.
      if (a->content != MzmlArray::other &&
          std::string_view(a->textData(), a->textSize()).find_first_not_of(" \t\r\n") != std::string_view::npos &&
          !arrayBytes(*a, a == &mz ? "m/z" : "intensity", 0, buffers, a == &mz ? buffers.mz : buffers.intensity, why))
        return false;
    }
    return true;
  }
  if (mz.content == MzmlArray::other || intensity.content == MzmlArray::other) {
    *why = mz.content == MzmlArray::other ? "it has no m/z array" : "it has no intensity array";
    return false;
  }
  // Both arrays are decoded before spec is touched, so a failure in either leaves its peaks
  // unchanged.
  if (!arrayBytes(mz, "m/z", want, buffers, buffers.mz, why)) return false;
  if (!arrayBytes(intensity, "intensity", want, buffers, buffers.intensity, why)) return false;
  size_t pairs = want;
  std::vector<Peak_T>& peaks = *spec.getPeaks();
  const unsigned char* mzBytes = buffers.mz.data();
  const unsigned char* intensityBytes = buffers.intensity.data();
  bool finite = true;
  switch (mz.type) {
    case MzmlArray::float32: finite = addPairsFor<MzmlArray::float32>(intensity.type, mzBytes, intensityBytes, pairs, peaks); break;
    case MzmlArray::float64: finite = addPairsFor<MzmlArray::float64>(intensity.type, mzBytes, intensityBytes, pairs, peaks); break;
    case MzmlArray::int32: finite = addPairsFor<MzmlArray::int32>(intensity.type, mzBytes, intensityBytes, pairs, peaks); break;
    default: finite = addPairsFor<MzmlArray::int64>(intensity.type, mzBytes, intensityBytes, pairs, peaks); break;
  }
  size_t first = peaks.size() - pairs;
  // The slow search for the culprit runs only after the flag was raised. Its number counts from 1
  // within this spectrum, and the resize drops the new pairs but keeps earlier peaks.
  for (size_t i = first; !finite && i < peaks.size(); ++i) {
    if (!std::isfinite(peaks[i].mz) || !std::isfinite(peaks[i].intensity)) {
      *why = "its peak " + std::to_string(i - first + 1) + " is not a pair of finite numbers";
      peaks.resize(first);
      return false;
    }
  }
  return true;
}
