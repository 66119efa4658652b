// A collection of scans with the header lines of the file they belong to.
#ifndef VELOMAR_MSOBJECT_H
#define VELOMAR_MSOBJECT_H

#include <string>
#include <vector>

#include "Spectrum.h"

// 16 header lines of 128 characters in one block; the binary formats store it as is.
struct MSHeader {
  char lines[16][128];
};

class MSObject {
 public:
  MSObject();
  MSObject(const MSObject& other);
  MSObject& operator=(const MSObject& other);
  ~MSObject() = default;

  // Stores a deep copy: the caller may reuse its spectrum at once.
  void add(Spectrum& s);
  // Takes the spectrum's contents without copying its peaks and leaves it
  // cleared (as clear() does): for a caller that refills it anyway.
  void add(Spectrum&& s);
  int size();
  // Throws std::out_of_range for an index not below size().
  Spectrum& at(unsigned int i);
  // Only the spectrum index is checked.
  Peak_T& at(unsigned int i, unsigned int j);
  // Empties the spectra and the header lines.
  void clear();
  // The same, but keeps the room of the spectra's peak and state lists for the
  // spectra added next by move: a batch filled and emptied over and over
  // allocates its lists once instead of for every spectrum.
  void clearKeepingRoom();

  MSHeader& getHeader();
  void setHeader(const MSHeader& h);
  // Puts the text in the first empty line; false when it is longer than 127
  // characters or every line is taken.
  bool addToHeader(char* text);
  bool addToHeader(std::string text);

 private:
  std::vector<Spectrum> spectra;
  std::vector<Spectrum> spareSpectra;  // from clearKeepingRoom, for add(Spectrum&&)
  std::string label;
  MSHeader header;
  MSSpectrumType fileType;
};

// Copies each line up to its terminator; the bytes behind it become zeros.
void copyHeaderLines(MSHeader& to, const MSHeader& from);
void clearHeaderLines(MSHeader& h);

#endif
