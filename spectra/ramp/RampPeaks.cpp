// Peak decoding: base64, then zlib when the array says so, then values of 32 or
// 64 bits in either byte order. The pairs array that follows a header pass is
// decoded straight from the file's window, and the values go straight into the
// caller's peak list.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RampFile.h"
#include "xml/XmlLimits.h"
#include "io/Inflate.h"

namespace {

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
  static_assert(sizeof(T) == 4 || sizeof(T) == 8, "32 or 64 bits");
  T value;
  if constexpr (sizeof(T) == 4) {
    uint32_t bits;
    std::memcpy(&bits, bytes, 4);
    if (bigEndian) bits = __builtin_bswap32(bits);
    std::memcpy(&value, &bits, 4);
  } else {
    uint64_t bits;
    std::memcpy(&bits, bytes, 8);
    if (bigEndian) bits = __builtin_bswap64(bits);
    std::memcpy(&value, &bits, 8);
  }
  return value;
}

// The host is little-endian on every platform we build for; the loads above assume it.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE floats expected");

double valueAt(const unsigned char* bytes, size_t index, int precision, bool bigEndian) {
  if (precision == 64) return loadValue<double>(bytes + index * 8, bigEndian);
  return static_cast<double>(loadValue<float>(bytes + index * 4, bigEndian));
}

// What decoding an array's base64 text found.
struct TextDecoded {
  bool ok;
  bool endsWithPadding;  // its last character that is not a blank is '='
};

// Where an array's base64 text decodes to: zlib data are inflated from there.
std::vector<unsigned char>* base64Target(RAMPFILE* file, const RampArray& array, std::vector<unsigned char>* out) {
  return array.zlib ? &file->compressed : out;
}

// Decodes one array into bytes (base64, then zlib) and checks that it holds
// exactly the values of `peaks` peaks: an array of another size is damage, as
// broken base64 that still decodes gives one (a character lost or added). The
// base64 text comes from array.text, or was decoded already (straight).
bool arrayBytes(RAMPFILE* file, RampArray& array, size_t peaks, size_t valuesPerPeak,
                std::vector<unsigned char>* out, const TextDecoded* straight = nullptr) {
  std::vector<unsigned char>* scratch = &file->compressed;
  if (array.precision != 32 && array.precision != 64) {
    file->error = "the peaks have a precision other than 32 or 64";
    return false;
  }
  TextDecoded text{};
  if (straight != nullptr) {
    text = *straight;
  } else {
    text.ok = decodeBase64(array.text, base64Target(file, array, out));
    const size_t lastSymbol = array.text.find_last_not_of(" \t\r\n");
    text.endsWithPadding = lastSymbol != std::string::npos && array.text[lastSymbol] == '=';
  }
  if (!text.ok) {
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
  const bool zeroTail = !array.zlib && out->size() > expected && out->size() - expected < width &&
                        text.endsWithPadding &&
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

void decodePiece(void* decoder, const char* piece, size_t length) {
  static_cast<Base64Decoder*>(decoder)->add(piece, length);
}

// The decoded arrays of one scan and how they hold its peaks.
struct PeakArrays {
  size_t pairs = 0;
  const unsigned char* mzBytes = nullptr;
  const unsigned char* intensityBytes = nullptr;
  int mzPrecision = 32;
  int intensityPrecision = 32;
  bool mzBig = true;
  bool intensityBig = true;
  size_t stride = 1;  // values per peak in each array
  size_t mzFirst = 0;  // index of a peak's m/z within its group
  size_t intensityFirst = 0;

  double mz(size_t i) const { return valueAt(mzBytes, i * stride + mzFirst, mzPrecision, mzBig); }
  double intensity(size_t i) const {
    return valueAt(intensityBytes, i * stride + intensityFirst, intensityPrecision, intensityBig);
  }
};

// Parses the scan at offset (or takes up the header pass just made there) and
// decodes its arrays into the handle's buffers; false, with error set, when the
// scan cannot be read or its peaks cannot be decoded.
bool decodePeaks(RAMPFILE* file, ramp_fileoffset_t offset, PeakArrays* arrays) {
  file->error.clear();
  if (offset < 1) {
    file->error = "no scan at this position";
    return false;
  }
  RampScan& scan = file->scan;
  TextDecoded straight{};
  bool readStraight = false;
  bool straightBlank = false;
  if (scan.headerPass && scan.offset == offset && scan.complete && scan.pendingText >= 0) {
    RampArray& pairs = scan.arrays[0];
    Base64Decoder decoder(base64Target(file, pairs, &file->decoded));
    scan.headerPass = false;
    // A text that holds a reference or markup, or that the file cuts off, is left to a full pass.
    int64_t end = 0;
    const int64_t values = 2 * static_cast<int64_t>(std::max(scan.header.peakCount, 0));
    if (rampReadRawText(file, scan.pendingText, decodePiece, &decoder, &end, peakTextCap(values)) ==
        RampRawText::ok) {
      readStraight = true;
      straight.ok = decoder.finish();
      straight.endsWithPadding = decoder.endsWithPadding();
      straightBlank = !decoder.anySymbol();
    }
  }
  if (!readStraight) rampParseScan(file, offset, false);
  if (!scan.complete) return false;
  const TextDecoded* decoded = readStraight ? &straight : nullptr;

  size_t want = static_cast<size_t>(std::max(scan.header.peakCount, 0));
  RampArray& first = scan.arrays[0];
  RampArray& second = scan.arrays[1];

  // A scan without peaks may have empty arrays, or none; arrays that hold
  // anything must hold exactly the announced peaks.
  if (want == 0) {
    for (RampArray& array : scan.arrays) {
      const bool isStraight = readStraight && &array == &first;
      const bool blank = isStraight ? straightBlank : blankText(array.text);
      if (array.present && !blank && !arrayBytes(file, array, 0, 1, &file->decoded, isStraight ? decoded : nullptr))
        return false;
    }
  } else if (!first.present || (first.content != RampArray::pairs && !second.present)) {
    file->error = "the scan announces " + std::to_string(want) + " peaks and holds no " +
                  (first.present ? "intensity" : "peak") + " array";
    return false;
  }

  if (want > 0 && first.present && first.content == RampArray::pairs) {
    if (!arrayBytes(file, first, want, 2, &file->decoded, decoded)) return false;
    arrays->pairs = want;
    arrays->mzBytes = arrays->intensityBytes = file->decoded.data();
    arrays->mzPrecision = arrays->intensityPrecision = first.precision;
    arrays->mzBig = arrays->intensityBig = first.bigEndian;
    arrays->stride = 2;
    arrays->mzFirst = first.intensityFirst ? 1 : 0;
    arrays->intensityFirst = first.intensityFirst ? 0 : 1;
  } else if (want > 0 && first.present && second.present) {
    if (!arrayBytes(file, first, want, 1, &file->decoded, decoded)) return false;
    if (!arrayBytes(file, second, want, 1, &file->decodedSecond)) return false;
    arrays->pairs = want;
    arrays->mzBytes = file->decoded.data();
    arrays->intensityBytes = file->decodedSecond.data();
    arrays->mzPrecision = first.precision;
    arrays->intensityPrecision = second.precision;
    arrays->mzBig = first.bigEndian;
    arrays->intensityBig = second.bigEndian;
  }
  return true;
}

}  // namespace

double* readPeaks(RAMPFILE* file, ramp_fileoffset_t offset, int* pairCount) {
  if (pairCount != nullptr) *pairCount = 0;
  if (file == nullptr) return nullptr;
  PeakArrays arrays;
  if (!decodePeaks(file, offset, &arrays)) return nullptr;
  const size_t pairs = arrays.pairs;
  auto* peaks = static_cast<double*>(std::malloc((pairs + 1) * 2 * sizeof(double)));
  if (peaks == nullptr) {
    file->error = "out of memory for the peaks";
    return nullptr;
  }
  for (size_t i = 0; i < pairs; ++i) {
    peaks[2 * i] = arrays.mz(i);
    peaks[2 * i + 1] = arrays.intensity(i);
  }
  peaks[2 * pairs] = -1;
  peaks[2 * pairs + 1] = -1;
  if (pairCount != nullptr) *pairCount = static_cast<int>(pairs);
  return peaks;
}

bool rampReadPeaks(RAMPFILE* file, ramp_fileoffset_t offset, std::vector<Peak_T>* peaks) {
  peaks->clear();
  if (file == nullptr) return false;
  PeakArrays arrays;
  if (!decodePeaks(file, offset, &arrays)) return false;
  peaks->resize(arrays.pairs);
  Peak_T* out = peaks->data();
  for (size_t i = 0; i < arrays.pairs; ++i) {
    out[i].mz = arrays.mz(i);
    out[i].intensity = static_cast<float>(arrays.intensity(i));
  }
  return true;
}
