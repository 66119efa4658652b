// Peak decoding: base64, then zlib when the array says so, then values of 32 or
// 64 bits in either byte order.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "RampFile.h"
#include "io/Inflate.h"

namespace {

// 0-63 for the alphabet, 64 for whitespace, 65 for '=', 255 for anything else.
struct Base64Table {
  unsigned char value[256];
  Base64Table() {
    std::memset(value, 255, sizeof value);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    for (unsigned char blank : {' ', '\t', '\r', '\n'}) value[blank] = 64;
    value[static_cast<unsigned char>('=')] = 65;
  }
};
const Base64Table kBase64;

// Inflates in into out, stopping once limit bytes are there: the scan needs no
// more, and a stream cannot make memory grow past what the peak count asks for.
bool inflateArray(const std::vector<unsigned char>& in, size_t limit, std::vector<unsigned char>* out,
                  std::string* error) {
  out->clear();
  if (limit == 0 || in.empty()) return true;
  switch (inflateBounded(in.data(), in.size(), limit, *out)) {
    case InflateEnd::complete:
    case InflateEnd::limitReached:
      return true;
    case InflateEnd::cannotStart:
      *error = "zlib cannot start";
      return false;
    case InflateEnd::broken:
      *error = "broken zlib data";
      return false;
    case InflateEnd::cutOff:
      *error = "zlib data cut off";
      return false;
  }
  return false;
}

template <typename T>
T loadValue(const unsigned char* bytes, bool bigEndian) {
  unsigned char buffer[sizeof(T)];
  if (bigEndian) {
    for (size_t i = 0; i < sizeof(T); ++i) buffer[i] = bytes[sizeof(T) - 1 - i];
  } else {
    std::memcpy(buffer, bytes, sizeof(T));
  }
  T value;
  std::memcpy(&value, buffer, sizeof(T));
  return value;
}

// The host is little-endian on every platform we build for; the loads above assume it.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE floats expected");

double valueAt(const unsigned char* bytes, size_t index, int precision, bool bigEndian) {
  if (precision == 64) return loadValue<double>(bytes + index * 8, bigEndian);
  return static_cast<double>(loadValue<float>(bytes + index * 4, bigEndian));
}

// Decodes one array into bytes (base64, then zlib) and checks that it holds
// exactly the values of `peaks` peaks: an array of another size is damage, as
// broken base64 that still decodes gives one (a character lost or added).
bool arrayBytes(RAMPFILE* file, RampArray& array, size_t peaks, size_t valuesPerPeak,
                std::vector<unsigned char>* out) {
  std::vector<unsigned char>* scratch = &file->compressed;
  if (array.precision != 32 && array.precision != 64) {
    file->error = "the peaks have a precision other than 32 or 64";
    return false;
  }
  if (!rampDecodeBase64(array.text, array.zlib ? scratch : out)) {
    file->error = "the peaks hold broken base64 text";
    return false;
  }
  const size_t width = static_cast<size_t>(array.precision / 8);
  const size_t expected = peaks * valuesPerPeak * width;
  // One byte more than needed is enough to tell that a stream holds too much.
  if (array.zlib && !inflateArray(*scratch, expected + 1, out, &file->error)) {
    file->error = "the peaks hold " + file->error;
    return false;
  }
  // Some writers end an array with a padded group of zero bytes beyond its
  // last value. Anything else is damage: stray bytes that are not zero, a whole
  // value more, or a tail without padding, which is what two characters added
  // inside the text leave (the values after them shifted).
  const size_t lastSymbol = array.text.find_last_not_of(" \t\r\n");
  const bool zeroTail = !array.zlib && out->size() > expected && out->size() - expected < width &&
                        lastSymbol != std::string::npos && array.text[lastSymbol] == '=' &&
                        std::all_of(out->begin() + static_cast<std::ptrdiff_t>(expected), out->end(),
                                    [](unsigned char b) { return b == 0; });
  if (out->size() != expected && !zeroTail) {
    const std::string need = std::to_string(expected) + " bytes that the scan's " + std::to_string(peaks) +
                             " peaks take";
    file->error = out->size() > expected ? "a peak array holds more than the " + need
                                         : "a peak array holds " + std::to_string(out->size()) + " of the " + need;
    return false;
  }
  out->resize(expected);
  return true;
}

bool blankText(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

bool rampDecodeBase64(const std::string& text, std::vector<unsigned char>* out) {
  out->resize(text.size() / 4 * 3 + 3);
  unsigned char* next = out->data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  const unsigned char* table = kBase64.value;
  unsigned int group = 0;
  int filled = 0;
  int padding = 0;
  size_t i = 0;
  while (i < size) {
    // Whole groups of four symbols, the bulk of any array, in one step.
    if (filled == 0) {
      while (i + 4 <= size) {
        unsigned int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        if ((a | b | c | d) >= 64) break;
        unsigned int bits = (a << 18) | (b << 12) | (c << 6) | d;
        next[0] = static_cast<unsigned char>(bits >> 16);
        next[1] = static_cast<unsigned char>(bits >> 8);
        next[2] = static_cast<unsigned char>(bits);
        next += 3;
        i += 4;
      }
      if (i >= size) break;
    }
    unsigned char v = table[in[i++]];
    if (v == 64) continue;
    if (v == 255 || (v < 64 && padding > 0)) {  // outside the alphabet, or data after the padding
      out->clear();
      return false;
    }
    if (v == 65) {
      ++padding;
      continue;
    }
    group = (group << 6) | v;
    if (++filled == 4) {
      *next++ = static_cast<unsigned char>(group >> 16);
      *next++ = static_cast<unsigned char>(group >> 8);
      *next++ = static_cast<unsigned char>(group);
      group = 0;
      filled = 0;
    }
  }
  // A last group of 2 or 3 symbols holds 1 or 2 bytes, padded or not.
  if (filled == 1 || padding > 2 || (padding > 0 && filled == 0)) {
    out->clear();
    return false;
  }
  if (filled == 2) {
    *next++ = static_cast<unsigned char>(group >> 4);
  } else if (filled == 3) {
    *next++ = static_cast<unsigned char>(group >> 10);
    *next++ = static_cast<unsigned char>(group >> 2);
  }
  out->resize(static_cast<size_t>(next - out->data()));
  return true;
}

double* readPeaks(RAMPFILE* file, ramp_fileoffset_t offset, int* pairCount) {
  if (pairCount != nullptr) *pairCount = 0;
  if (file == nullptr) return nullptr;
  file->error.clear();
  if (offset < 1) {
    file->error = "no scan at this position";
    return nullptr;
  }
  rampParseScan(file, offset, false);
  RampScan& scan = file->scan;
  if (!scan.complete) return nullptr;

  size_t want = static_cast<size_t>(std::max(scan.header.peakCount, 0));
  RampArray& first = scan.arrays[0];
  RampArray& second = scan.arrays[1];
  size_t pairs = 0;
  const unsigned char* mzBytes = nullptr;
  const unsigned char* intensityBytes = nullptr;
  int mzPrecision = 32;
  int intensityPrecision = 32;
  bool mzBig = true;
  bool intensityBig = true;
  size_t mzStride = 1;  // values per peak in the m/z array
  size_t mzFirst = 0;   // index of a peak's m/z within its group
  size_t intensityFirst = 0;

  // A scan without peaks may have empty arrays, or none; arrays that hold
  // anything must hold exactly the announced peaks.
  if (want == 0) {
    for (RampArray& array : scan.arrays) {
      if (array.present && !blankText(array.text) && !arrayBytes(file, array, 0, 1, &file->decoded)) return nullptr;
    }
  } else if (!first.present || (first.content != RampArray::pairs && !second.present)) {
    file->error = "the scan announces " + std::to_string(want) + " peaks and holds no " +
                  (first.present ? "intensity" : "peak") + " array";
    return nullptr;
  }

  if (want > 0 && first.present && first.content == RampArray::pairs) {
    if (!arrayBytes(file, first, want, 2, &file->decoded)) return nullptr;
    pairs = want;
    mzBytes = intensityBytes = file->decoded.data();
    mzPrecision = intensityPrecision = first.precision;
    mzBig = intensityBig = first.bigEndian;
    mzStride = 2;
    mzFirst = first.intensityFirst ? 1 : 0;
    intensityFirst = first.intensityFirst ? 0 : 1;
  } else if (want > 0 && first.present && second.present) {
    if (!arrayBytes(file, first, want, 1, &file->decoded)) return nullptr;
    if (!arrayBytes(file, second, want, 1, &file->decodedSecond)) return nullptr;
    pairs = want;
    mzBytes = file->decoded.data();
    intensityBytes = file->decodedSecond.data();
    mzPrecision = first.precision;
    intensityPrecision = second.precision;
    mzBig = first.bigEndian;
    intensityBig = second.bigEndian;
  }

  auto* peaks = static_cast<double*>(std::malloc((pairs + 1) * 2 * sizeof(double)));
  if (peaks == nullptr) {
    file->error = "out of memory for the peaks";
    return nullptr;
  }
  size_t intensityStride = mzStride;
  for (size_t i = 0; i < pairs; ++i) {
    peaks[2 * i] = valueAt(mzBytes, i * mzStride + mzFirst, mzPrecision, mzBig);
    peaks[2 * i + 1] =
        valueAt(intensityBytes, i * intensityStride + intensityFirst, intensityPrecision, intensityBig);
  }
  peaks[2 * pairs] = -1;
  peaks[2 * pairs + 1] = -1;
  if (pairCount != nullptr) *pairCount = static_cast<int>(pairs);
  return peaks;
}
