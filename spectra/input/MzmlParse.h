// Internal to Velomar: the expat handlers that walk an mzML file. One parser
// serves three passes:
//   stream    the whole file from its start, suspended after every spectrum,
//             so that reading in file order is one pass;
//   fragment  one spectrum element from its position on (reading by number);
//   index     the whole file, noting where each spectrum starts.
// Chromatograms, and everything but the first scan, precursor and selected ion
// of a spectrum, are walked over without being kept.
#ifndef VELOMAR_INPUT_MZMLPARSE_H
#define VELOMAR_INPUT_MZMLPARSE_H

#include <expat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Spectrum.h"
#include "input/MzmlSpectrum.h"

struct MzmlIndexEntry {
  int64_t offset;  // of the spectrum's start tag
  int64_t index;   // its index attribute, -1 when missing
  std::string id;
};

enum class MzmlPass { stream, fragment, index };

struct MzmlParser {
  XML_Parser parser = nullptr;
  MzmlPass pass = MzmlPass::stream;
  MzmlParamGroups* groups = nullptr;             // filled in a stream pass, read by all
  MzmlSpectrum* spectrum = nullptr;              // stream and fragment passes
  std::vector<MzmlIndexEntry>* entries = nullptr;  // index pass
  const std::vector<MSSpectrumType>* filter = nullptr;  // null: every level is wanted
  int64_t base = 0;  // file position of the first byte fed

  // What the pass found.
  std::string rootName;       // the document element
  bool suspendAtFirstSpectrum = false;
  bool atFirstSpectrum = false;  // suspended at the first spectrum's start tag
  bool spectrumDone = false;     // a whole spectrum element was parsed
  bool listEnded = false;        // </spectrumList>: no spectrum follows
  bool stopped = false;          // stopped by a handler, not by an error
  int64_t parsedTo = 0;          // file position past the last spectrum parsed

  // Walking state.
  std::vector<unsigned char> kinds;
  int scans = 0;
  int precursors = 0;
  int selectedIons = 0;
  MzmlArray array;               // terms of the binaryDataArray being read
  std::string* text = nullptr;   // where binary text goes, null to drop it
  std::string groupId;
};

// Creates or resets p.parser for a pass, reusing it when it exists.
bool mzmlBeginPass(MzmlParser& p, MzmlPass pass, int64_t base);
void mzmlFreeParser(MzmlParser& p);

// The element name without a namespace prefix.
const char* mzmlLocalName(const char* name);

// MS levels 1 to 3 have a scan type; any other level passes no filter.
bool mzmlLevelPasses(const std::vector<MSSpectrumType>& filter, int msLevel);

#endif
