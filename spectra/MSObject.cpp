#include "MSObject.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "io/HeaderBlock.h"

// A zero first character marks a free line, which addLine relies on.
void clearHeaderLines(MSHeader& h) { std::memset(h.lines, 0, sizeof(h.lines)); }

void copyHeaderLines(MSHeader& to, const MSHeader& from) {
  copyHeaderBlock(&to.lines[0][0], &from.lines[0][0]);
}

MSObject::MSObject() : fileType(Unspecified) { clearHeaderLines(header); }

// spareRoom is not copied, as it holds only unused memory.
MSObject::MSObject(const MSObject& other)
    : spectra(other.spectra), label(other.label), fileType(other.fileType) {
  copyHeaderLines(header, other.header);
}

MSObject& MSObject::operator=(const MSObject& other) {
  if (this == &other) return *this;
  spectra = other.spectra;
  label = other.label;
  fileType = other.fileType;
  copyHeaderLines(header, other.header);
  return *this;
}

void MSObject::add(Spectrum& s) { spectra.push_back(s); }
void MSObject::add(Spectrum&& s) {
  const size_t peakCount = s.getPeaks()->size();
  if (spareSpectra.empty()) {
    spectra.push_back(std::move(s));
    s.clear();
  } else {
    // A spectrum kept by clearKeepingRoom takes the contents, and s its lists
    // with their room, so that the states and peaks of the scans after it need
    // no memory of their own. s keeps its scan ID and filter, as a moved-from
    // spectrum does.
    spectra.push_back(std::move(spareSpectra.back()));
    spareSpectra.pop_back();
    Spectrum& stored = spectra.back();
    std::swap(stored, s);
    s.clear();
    s.setScanID(stored.getScanID());
    char filter[257];
    if (stored.getRawFilter(filter, static_cast<int>(sizeof filter))) s.setRawFilter(filter);
  }
  // Refilled next, most likely with as many peaks: room for them saves the
  // regrowing a copy would not have needed.
  s.getPeaks()->reserve(peakCount);
}

int MSObject::size() { return static_cast<int>(spectra.size()); }

Spectrum& MSObject::at(unsigned int i) {
  // A negative int passed in becomes a huge unsigned value and is refused here too.
  if (i >= spectra.size()) throw std::out_of_range("MSObject::at: spectrum index out of range");
  return spectra[i];
}

Peak_T& MSObject::at(unsigned int i, unsigned int j) { return at(i).at(j); }

// The label and file type survive.
void MSObject::clear() {
  spectra.clear();
  clearHeaderLines(header);
}

void MSObject::clearKeepingRoom() {
  // The room of an unusually large peak list is given back, as clear() does.
  constexpr size_t kKeptPeaks = 1 << 16;
  for (Spectrum& s : spectra)
    if (s.getPeaks()->capacity() > kKeptPeaks) std::vector<Peak_T>().swap(*s.getPeaks());
  // A batch refilled as often as it is emptied has lent all its spare spectra:
  // the lists trade places instead of the spectra moving one by one.
  if (spareSpectra.empty()) {
    spareSpectra.swap(spectra);
  } else {
    for (Spectrum& s : spectra) spareSpectra.push_back(std::move(s));
  }
  clear();
}

MSHeader& MSObject::getHeader() { return header; }

void MSObject::setHeader(const MSHeader& h) { copyHeaderLines(header, h); }

static bool addLine(MSHeader& header, const char* text, size_t length) {
  // 127 characters and the closing zero fill 128 bytes.
  if (length > 127) return false;
  for (int i = 0; i < 16; i++) {
    // The first free line is used; once all 16 are taken, the text is refused.
    if (header.lines[i][0] != '\0') continue;
    std::memcpy(header.lines[i], text, length);
    header.lines[i][length] = '\0';
    return true;
  }
  return false;
}

bool MSObject::addToHeader(char* text) {
  return text != nullptr && addLine(header, text, std::strlen(text));
}

bool MSObject::addToHeader(std::string text) {
  // Measured by the string's length; copied up to its first zero character.
  if (text.size() > 127) return false;
  return addLine(header, text.c_str(), std::strlen(text.c_str()));
}
