/*
 * Keeps one scan in memory: its peaks, two lists of charge states and the single values beside
 * them. A text reader resets the record with clear and then appends peaks and states as it meets
 * their lines; the writers read them back by index or through getPeaks. The four public sorts
 * reorder the peaks in place through one helper and differ only in the comparator. Adding, erasing
 * or sorting peaks leaves stored values such as tic and bpi as they were.
 */
#include "Spectrum.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

// clear leaves scanID and rawFilter alone, so both are set here; getRawFilter needs the terminator
// to measure an empty filter.
Spectrum::Spectrum() : scanID(0) {
  rawFilter[0] = '\0';
  clear();
}

Spectrum::Spectrum(const Spectrum& other) = default;

// Defaulted like the copy constructor, so that a new field is copied by both.
Spectrum& Spectrum::operator=(const Spectrum& other) = default;

// Being noexcept lets a growing std::vector of spectra move its elements instead of copying every
// peak list.
Spectrum::Spectrum(Spectrum&& other) noexcept = default;
Spectrum& Spectrum::operator=(Spectrum&& other) noexcept = default;

void Spectrum::clear() {
  peaks.clear();
  ezStates.clear();
  zStates.clear();
  charge = 0;
  rTime = 0;
  scanNumber = 0;
  endScanNumber = 0;
  msLevel = 2;
  mz = 0;
  // Callers that reuse a record must save the type first and set it again, as readTextScan does.
  fileType = Unspecified;
  activationMethod = UnknownActivation;
  ionInjectionTime = 0;
  bpi = 0;
  conversionA = 0;
  conversionB = 0;
  tic = 0;
  bpm = 0;
  isolationWidth = 0;
  centroid = true;
  nativeId.clear();
}

// The element accessors do not check the index, and a later add may reallocate the vector and
// invalidate the reference.
Peak_T& Spectrum::at(const int& i) { return peaks[i]; }
Peak_T& Spectrum::at(const unsigned int& i) { return peaks[i]; }
Peak_T& Spectrum::operator[](const int& i) { return peaks[i]; }
ZState& Spectrum::atZ(const int& i) { return zStates[i]; }
ZState& Spectrum::atZ(const unsigned int& i) { return zStates[i]; }
EZState& Spectrum::atEZ(const int& i) { return ezStates[i]; }
EZState& Spectrum::atEZ(const unsigned int& i) { return ezStates[i]; }

int Spectrum::size() { return static_cast<int>(peaks.size()); }
int Spectrum::sizeZ() { return static_cast<int>(zStates.size()); }
int Spectrum::sizeEZ() { return static_cast<int>(ezStates.size()); }

void Spectrum::add(Peak_T& p) { peaks.push_back(p); }
void Spectrum::add(double m, float intensity) { peaks.push_back(Peak_T{m, intensity}); }
void Spectrum::addZState(ZState& z) { zStates.push_back(z); }
void Spectrum::addZState(int z, double mPlusH) { zStates.push_back(ZState{z, mPlusH}); }
void Spectrum::addEZState(EZState& z) { ezStates.push_back(z); }
void Spectrum::addEZState(int z, double mPlusH, float precursorRTime, float precursorArea) {
  ezStates.push_back(EZState{z, mPlusH, precursorRTime, precursorArea});
}

void Spectrum::erase(unsigned int i) { peaks.erase(peaks.begin() + i); }
// Both ends are included, hence the + 1: erase(2, 4) removes three peaks. It needs i <= j <
// size().
void Spectrum::erase(unsigned int i, unsigned int j) {
  peaks.erase(peaks.begin() + i, peaks.begin() + j + 1);
}
void Spectrum::eraseZ(unsigned int i) { zStates.erase(zStates.begin() + i); }
void Spectrum::eraseZ(unsigned int i, unsigned int j) {
  zStates.erase(zStates.begin() + i, zStates.begin() + j + 1);
}
void Spectrum::eraseEZ(unsigned int i) { ezStates.erase(ezStates.begin() + i); }
void Spectrum::eraseEZ(unsigned int i, unsigned int j) {
  ezStates.erase(ezStates.begin() + i, ezStates.begin() + j + 1);
}

// Points at the live vector, so changes made through it change the spectrum.
std::vector<Peak_T>* Spectrum::getPeaks() { return &peaks; }

// Taking the list by value means a spectrum's own peaks can be passed in: the copy exists before
// clear empties the original.
void Spectrum::setPeaks(std::vector<Peak_T> newPeaks) {
  peaks.clear();
  peaks.insert(peaks.end(), newPeaks.begin(), newPeaks.end());
}

// Adds up the current peaks in single precision and neither reads nor updates tic.
float Spectrum::getTotalIntensity() {
  float total = 0;
  for (const Peak_T& p : peaks) total += p.intensity;
  return total;
}

// qsort is what the file formats' users expect: equal keys keep no particular order.
static void sortPeaks(std::vector<Peak_T>& peaks, int (*compare)(const void*, const void*)) {
  // data() may be null for an empty vector, which qsort should not be handed.
  if (peaks.empty()) return;
  std::qsort(peaks.data(), peaks.size(), sizeof(Peak_T), compare);
}

void Spectrum::sortMZ() { sortPeaks(peaks, compareMZ); }
void Spectrum::sortMZRev() { sortPeaks(peaks, compareMZRev); }
void Spectrum::sortIntensity() { sortPeaks(peaks, compareIntensity); }
void Spectrum::sortIntensityRev() { sortPeaks(peaks, compareIntensityRev); }

int Spectrum::compareMZ(const void* p1, const void* p2) {
  const Peak_T* a = static_cast<const Peak_T*>(p1);
  const Peak_T* b = static_cast<const Peak_T*>(p2);
  if (a->mz < b->mz) return -1;
  if (a->mz > b->mz) return 1;
  return 0;
}

int Spectrum::compareMZRev(const void* p1, const void* p2) {
  const Peak_T* a = static_cast<const Peak_T*>(p1);
  const Peak_T* b = static_cast<const Peak_T*>(p2);
  if (a->mz > b->mz) return -1;
  if (a->mz < b->mz) return 1;
  return 0;
}

int Spectrum::compareIntensity(const void* p1, const void* p2) {
  const Peak_T* a = static_cast<const Peak_T*>(p1);
  const Peak_T* b = static_cast<const Peak_T*>(p2);
  if (a->intensity < b->intensity) return -1;
  if (a->intensity > b->intensity) return 1;
  return 0;
}

int Spectrum::compareIntensityRev(const void* p1, const void* p2) {
  const Peak_T* a = static_cast<const Peak_T*>(p1);
  const Peak_T* b = static_cast<const Peak_T*>(p2);
  if (a->intensity > b->intensity) return -1;
  if (a->intensity < b->intensity) return 1;
  return 0;
}

// Null or overlong text leaves the stored filter unchanged.
void Spectrum::setRawFilter(char* text) {
  if (text == nullptr) return;
  if (std::strlen(text) > 256) {
    std::cout << "Error - RAW filter larger than 256 characters." << std::endl;
    return;
  }
  std::strcpy(rawFilter, text);
}

// length excludes the terminator, so buf must hold length + 1 bytes: a 10-character filter passes
// with length 10 and writes 11 bytes.
bool Spectrum::getRawFilter(char* buf, int length) {
  if (buf == nullptr) return false;
  size_t stored = std::strlen(rawFilter);
  if (length < 0 || stored > static_cast<size_t>(length)) {
    std::cout << "Buffer too small to retrieve RAW filter. " << length << " " << stored
              << std::endl;
    return false;
  }
  std::memcpy(buf, rawFilter, stored + 1);
  return true;
}

void Spectrum::printMe() {
  std::cout << "Scan Number: " << scanNumber << std::endl;
  std::cout << "Mass to charge: " << mz << std::endl;
  std::cout << "S Charge: " << charge << std::endl;
  std::cout << "RT: " << rTime << std::endl;
  // std::fixed and the precision stay set on std::cout after the return.
  std::cout << std::fixed;
  for (const Peak_T& p : peaks) {
    std::cout.precision(10);
    std::cout << p.mz << "  " << static_cast<double>(p.intensity) << std::endl;
  }
}
