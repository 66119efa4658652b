// Internal to Velomar: the expat handlers that walk an mzML file. One parser
// serves three passes:
//   stream    the whole file from its start, suspended after every spectrum,
//             so that reading in file order is one pass;
//   fragment  one spectrum element from its position on (reading by number);
//   index     the whole file, noting where each spectrum starts.
// Chromatograms, and everything but the first scan and precursor of a spectrum,
// are walked over without being kept; of the precursor's selected ions after
// the first only the m/z and charge are kept.
#ifndef VELOMAR_INPUT_MZMLPARSE_H
#define VELOMAR_INPUT_MZMLPARSE_H

#include <expat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Spectrum.h"
#include "input/MzmlFeed.h"
#include "input/MzmlSpectrum.h"
#include "xml/XmlLimits.h"

struct MzmlIndexEntry {
  int64_t offset;  // of the spectrum's start tag
  int64_t index;   // its index attribute, -1 when missing
  std::string id;
};

enum class MzmlPass { stream, fragment, index };

constexpr size_t kMzmlMostDepth = kXmlMostDepth;

struct MzmlParser {
  XML_Parser parser = nullptr;
  MzmlPass pass = MzmlPass::stream;
  MzmlParamGroups* groups = nullptr;             // filled in a stream pass, read by all
  MzmlSpectrum* spectrum = nullptr;              // stream and fragment passes
  std::vector<MzmlIndexEntry>* entries = nullptr;  // index pass
  const std::vector<MSSpectrumType>* filter = nullptr;  // null: every level is wanted
  MzmlFeed feed;     // what the parser is given, and where in the file it lies
  // The quick scanner (MzmlQuickScan.h) calls the handlers instead of expat.
  bool quick = false;
  int64_t quickTagAt = 0;
  int64_t quickTagEnd = 0;

  // What the pass found.
  std::string rootName;       // the document element
  bool suspendAtFirstSpectrum = false;
  bool atFirstSpectrum = false;  // suspended at the first spectrum's start tag
  bool spectrumDone = false;     // a whole spectrum element was parsed
  bool listEnded = false;        // </spectrumList>: no spectrum follows
  int64_t spectrumCount = -1;    // the spectrum list's count attribute, -1 when none
  bool stopped = false;          // stopped by a handler, not by an error
  int64_t parsedTo = 0;          // file position past the last spectrum parsed
  // A fragment pass met the start of another spectrum inside the one it
  // parses (the first is not closed): its file position, else -1.
  int64_t nestedAt = -1;
  // Elements nest deeper than kMzmlMostDepth: where, else -1. Such nesting is
  // no mzML and would take memory without bound.
  int64_t tooDeepAt = -1;

  // Walking state.
  std::vector<unsigned char> kinds;
  int scans = 0;
  int precursors = 0;
  int selectedIons = 0;
  struct Ion {  // the selectedIon after the first being read
    double mz = 0;
    bool hasMz = false;
    int charge = 0;
  } ion;
  MzmlArray array;               // terms of the binaryDataArray being read
  std::string* text = nullptr;   // where binary text goes, null to drop it
  MzmlArray* textArray = nullptr;  // the array whose text that is
  size_t textCap = 0;            // the longest text the announced values can need
  std::string groupId;
};

// Creates or resets p.parser for a pass over source from position on,
// reusing the parser when it exists. False when expat has no memory.
bool mzmlBeginPass(MzmlParser& p, MzmlPass pass, ByteSource* source, int64_t position, size_t firstChunk);
// Runs the pass until a handler pauses or stops it, the data end or the XML breaks.
MzmlFed mzmlRun(MzmlParser& p, bool resume);
// The file position the parser has reached.
int64_t mzmlPosition(MzmlParser& p);
void mzmlFreeParser(MzmlParser& p);

// The handlers, for the quick scanner: tagAt is the file position of a start
// tag, tagEnd the one just past an end tag.
void mzmlStartElement(MzmlParser& p, const char* name, const char** attrs, int64_t tagAt);
void mzmlEndElement(MzmlParser& p, const char* name, int64_t tagEnd);
void mzmlCharacters(MzmlParser& p, const char* text, size_t length);

// The element name without a namespace prefix.
const char* mzmlLocalName(const char* name);

#endif
