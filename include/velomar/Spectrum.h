// One scan: its peaks, the charge states proposed for its precursor and the
// scan attributes the spectrum file formats carry. Copies are deep.
#ifndef VELOMAR_SPECTRUM_H
#define VELOMAR_SPECTRUM_H

#include <string>
#include <vector>

struct Peak_T {
  double mz;
  float intensity;
};

struct ZState {
  int charge;
  double mPlusH;
};

struct EZState {
  int charge;
  double mPlusH;
  float precursorRTime;
  float precursorArea;
};

// The values are stored in files and compared by readers and filters.
enum MSSpectrumType {
  MS1 = 0,
  MS2 = 1,
  MS3 = 2,
  ZS = 3,
  UZS = 4,
  OtherPrecursorScan = 6,
  Unspecified = 8
};

enum MSActivation {
  CID = 0,
  ECD = 1,
  ETD = 2,
  PQD = 3,
  HCD = 4,
  UnknownActivation = 5
};

class Spectrum {
 public:
  Spectrum();
  Spectrum(const Spectrum& other);
  Spectrum& operator=(const Spectrum& other);
  // A moved-from spectrum has empty lists; clear() or a read makes it whole again.
  Spectrum(Spectrum&& other) noexcept;
  Spectrum& operator=(Spectrum&& other) noexcept;
  ~Spectrum() = default;

  // Resets every field except scanID and rawFilter; the peak list keeps its capacity.
  void clear();

  // Element access. Indexes are not checked: they must lie below the list's size.
  Peak_T& at(const int& i);
  Peak_T& at(const unsigned int& i);
  Peak_T& operator[](const int& i);
  ZState& atZ(const int& i);
  ZState& atZ(const unsigned int& i);
  EZState& atEZ(const int& i);
  EZState& atEZ(const unsigned int& i);

  int size();
  int sizeZ();
  int sizeEZ();

  void add(Peak_T& p);
  void add(double mz, float intensity);
  void addZState(ZState& z);
  void addZState(int charge, double mPlusH);
  void addEZState(EZState& z);
  void addEZState(int charge, double mPlusH, float precursorRTime, float precursorArea);

  // Unchecked; a range removes i through j, both included.
  void erase(unsigned int i);
  void erase(unsigned int i, unsigned int j);
  void eraseZ(unsigned int i);
  void eraseZ(unsigned int i, unsigned int j);
  void eraseEZ(unsigned int i);
  void eraseEZ(unsigned int i, unsigned int j);

  // The spectrum's own list, not a copy.
  std::vector<Peak_T>* getPeaks();
  void setPeaks(std::vector<Peak_T> peaks);
  float getTotalIntensity();

  void sortMZ();
  void sortMZRev();
  void sortIntensity();
  void sortIntensityRev();
  static int compareMZ(const void* p1, const void* p2);
  static int compareMZRev(const void* p1, const void* p2);
  static int compareIntensity(const void* p1, const void* p2);
  static int compareIntensityRev(const void* p1, const void* p2);

  int getCharge() { return charge; }
  void setCharge(int z) { charge = z; }
  float getRTime() { return rTime; }
  void setRTime(float t) { rTime = t; }
  int getScanNumber(bool second = false) { return second ? endScanNumber : scanNumber; }
  void setScanNumber(int n, bool second = false) { (second ? endScanNumber : scanNumber) = n; }
  int getMsLevel() { return msLevel; }
  void setMsLevel(int level) { msLevel = level; }
  double getMZ() { return mz; }
  void setMZ(double m) { mz = m; }
  MSSpectrumType getFileType() { return fileType; }
  void setFileType(MSSpectrumType t) { fileType = t; }
  MSActivation getActivationMethod() { return activationMethod; }
  void setActivationMethod(MSActivation m) { activationMethod = m; }
  int getScanID() { return scanID; }
  void setScanID(int id) { scanID = id; }
  float getIonInjectionTime() { return ionInjectionTime; }
  void setIonInjectionTime(float t) { ionInjectionTime = t; }
  float getBPI() { return bpi; }
  void setBPI(float f) { bpi = f; }
  double getConversionA() { return conversionA; }
  void setConversionA(double d) { conversionA = d; }
  double getConversionB() { return conversionB; }
  void setConversionB(double d) { conversionB = d; }
  double getTIC() { return tic; }
  void setTIC(double d) { tic = d; }
  double getBPM() { return bpm; }
  void setBPM(double d) { bpm = d; }
  // Full width in m/z of the precursor's isolation window; 0 when the file gives none.
  double getIsolationWidth() { return isolationWidth; }
  void setIsolationWidth(double w) { isolationWidth = w; }
  // The file's own id of the scan (an mzML spectrum's id, such as
  // "controllerType=0 controllerNumber=1 scan=19"); empty for a file that gives none.
  const std::string& getNativeId() const { return nativeId; }
  void setNativeId(const std::string& id) { nativeId = id; }
  // False when the file says the peaks are a profile; true (centroids) when it
  // says so or says nothing, as the text and binary formats never do.
  bool isCentroid() const { return centroid; }
  void setCentroid(bool c) { centroid = c; }

  // Refuses, with a message on standard output, a text longer than 256 characters.
  void setRawFilter(char* text);
  // Copies the filter and its terminator into buf (length + 1 bytes); false, with a
  // message, when the stored text is longer than length.
  bool getRawFilter(char* buf, int length);

  // Writes the scan to standard output and leaves it in fixed-point notation.
  void printMe();

 private:
  std::vector<Peak_T> peaks;
  std::vector<EZState> ezStates;
  std::vector<ZState> zStates;
  int charge;
  float rTime;
  int scanNumber;
  int endScanNumber;
  int msLevel;
  double mz;
  MSSpectrumType fileType;
  MSActivation activationMethod;
  int scanID;
  float ionInjectionTime;
  float bpi;
  double conversionA;
  double conversionB;
  double tic;
  double bpm;
  double isolationWidth;
  bool centroid;
  std::string nativeId;
  char rawFilter[257];
};

#endif
