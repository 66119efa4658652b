// What the feature-file readers (featureXML, Dinosaur and Biosaur2 tables)
// share: the feature as a finder reports it, the strict number reading, the
// reporting of unusable rows, and line reading in large blocks.
#ifndef PELORIN_FEATUREINPUT_H
#define PELORIN_FEATUREINPUT_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "features/PersistPep.h"

// One feature as a feature finder reports it, times in the finder's unit. A
// finder has already joined the feature's scans, so it becomes one persistent
// feature as it stands.
struct FoundFeature {
  int charge = 0;
  double monoMass = 0;  // neutral monoisotopic mass
  double basePeak = 0;  // m/z of the most abundant isotope
  double firstRTime = 0;
  double bestRTime = 0;
  double lastRTime = 0;
  double bestIntensity = 0;
  double summedIntensity = 0;
  int numScans = 0;  // 0 when the finder does not say
};

// The persistent feature of a found one; timeScale converts its times to the
// data file's time unit.
realPep toPersistentFeature(const FoundFeature& found, double timeScale);

// A field read as a number: the whole text (blanks around it allowed) must be
// one finite decimal number. On failure, why says what is wrong with it; an
// empty field, text, NaN or infinity is never taken as a value.
bool readRealField(std::string_view text, double& out, std::string& why);
// A whole number of at least least (a charge: 1; a count: 0), written as an
// integer or as a real with no fraction ("2", "2.0").
bool readWholeField(std::string_view text, int least, int& out, std::string& why);

// Whether the store can hold a found feature as it is: a charge of at most
// 100, as in DV files, a finite mass, and intensities and times (after
// timeScale) within single precision, which the store keeps. Otherwise field and why name the
// first value that is beyond it.
bool featureFitsStore(const FoundFeature& found, double timeScale, std::string& field, std::string& why);

// Tells the user about rows or features that cannot be used, naming the
// file, the place and the column; a long run of them is cut short so that a
// wrong file does not flood the output. Messages are held until finish(), so
// that a reading abandoned and begun again prints nothing twice.
class FeatureProblems {
 public:
  explicit FeatureProblems(std::string fileName) : fileName(std::move(fileName)) {}
  // "<file>: <where>: <field>: <why>; <what> skipped."
  void skip(const std::string& where, const std::string& field, const std::string& why, const char* what);
  // A problem with the file as a whole: "<file>: <text>".
  void say(const std::string& text);
  // Prints the messages, the count of those held back, and "No usable
  // feature in <file>." when usable is 0.
  void finish(size_t usable);
  size_t skipped() const { return skippedCount; }
  const std::vector<std::string>& heldMessages() const { return held; }

  static constexpr size_t kShownSkips = 20;

 private:
  std::string fileName;
  size_t skippedCount = 0;
  std::vector<std::string> held;
};

// Reads a file line by line through one large buffer; a line is handed out
// without its line end (LF or CR LF). Lines may be longer than the buffer.
class LineReader {
 public:
  explicit LineReader(FILE* file) : file(file), buffer(kBlockSize) {}
  bool next(std::string_view& line);
  bool failed() const { return readError; }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  FILE* file;
  std::vector<char> buffer;
  size_t pos = 0;
  size_t end = 0;
  bool fileDone = false;
  bool readError = false;
};

#endif
