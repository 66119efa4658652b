// Internal to Velomar: what one pass of expat over an mzML spectrum element
// collects, before the peaks are decoded, and the parameter groups that the
// spectra refer to.
#ifndef VELOMAR_INPUT_MZMLSPECTRUM_H
#define VELOMAR_INPUT_MZMLSPECTRUM_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Spectrum.h"

struct MzmlParam {
  std::string accession;
  std::string value;
  std::string unit;  // unitAccession, empty when none
};

// referenceableParamGroup id -> its parameters, from the head of the file.
typedef std::unordered_map<std::string, std::vector<MzmlParam>> MzmlParamGroups;

// One binaryDataArray as written: its terms and its base64 text.
struct MzmlArray {
  enum Content { other, mz, intensity };
  enum Type { unknownType, float32, float64, int32, int64, otherType };
  Content content = other;
  Type type = unknownType;
  bool zlib = false;
  // A compression this reader does not decode (MS-Numpress): its term, for the message.
  std::string refusedCompression;
  std::string refusedAccession;
  int64_t length = -1;  // arrayLength, when the array overrides the spectrum's count
  std::string text;
  // Or the text where it lies in the reader's window, not copied (the quick
  // scanner's): valid until the window moves, so the peaks are decoded at once.
  const char* inPlace = nullptr;
  size_t inPlaceLength = 0;

  void reset() { *this = MzmlArray(); }
  const char* textData() const { return inPlace != nullptr ? inPlace : text.data(); }
  size_t textSize() const { return inPlace != nullptr ? inPlaceLength : text.size(); }
};

struct MzmlSpectrum {
  int64_t offset = -1;  // file position of the spectrum's start tag
  std::string id;
  int64_t index = -1;
  int64_t defaultArrayLength = 0;
  int msLevel = 0;
  bool hasRetentionTime = false;
  double retentionTime = 0;  // seconds
  std::string filterString;
  bool hasSelectedMz = false;
  double selectedMz = 0;
  bool hasIsolationTarget = false;
  double isolationTarget = 0;
  double isolationLowerOffset = 0;  // 0 when not given or not a positive number
  double isolationUpperOffset = 0;
  std::vector<int> charges;  // charge state first, then the possible ones
  // The selected ions after the first that give an m/z and a charge (the
  // charge state, else the first possible one): one charge state each.
  struct Ion {
    double mz;
    int charge;
  };
  std::vector<Ion> moreIons;
  double precursorIntensity = 0;
  MSActivation activation = UnknownActivation;
  int activationRank = -1;
  MzmlArray mzArray;
  MzmlArray intensityArray;
  bool peaksWanted = true;  // false: the scan fails the filter, its text is not kept
  std::string problem;      // a value that made no sense, when there is one

  // Keeps the arrays' text buffers, so that the next spectrum reuses them.
  void reset();
  // Once the peaks are decoded (or not wanted): no text points into the window.
  void forgetInPlaceTexts() {
    mzArray.inPlace = intensityArray.inPlace = nullptr;
    mzArray.inPlaceLength = intensityArray.inPlaceLength = 0;
  }
  // The precursor m/z: the selected ion's, else the isolation window's target.
  double precursorMz() const { return hasSelectedMz ? selectedMz : hasIsolationTarget ? isolationTarget : 0; }
  // The window's full width when both offsets are given, else 0.
  double isolationWidth() const {
    return isolationLowerOffset > 0 && isolationUpperOffset > 0 ? isolationLowerOffset + isolationUpperOffset : 0;
  }
};

#endif
