// Internal to Velomar: indexed mzML 1.1 output. A file is started with its head,
// grows by batches of spectra, and is finished with the spectrum count, the
// index of every spectrum and the SHA-1 of its own bytes. Until it is finished
// the file is not valid mzML. Every function opens and closes the file within
// the call and returns false when it cannot be written.
#ifndef VELOMAR_WRITE_MZMLWRITER_H
#define VELOMAR_WRITE_MZMLWRITER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MSObject.h"
#include "ReaderTypes.h"
#include "Spectrum.h"
#include "write/ScanWriter.h"

// What the writer is told beside the scans.
struct MzmlSettings {
  bool zlib = false;             // peak arrays deflated; plain by default
  std::string sourceName;        // the file the scans were read from; empty when not known
  MSFileFormat sourceFormat = unknownFormat;
  std::string sourceChecksum;    // its SHA-1 when known; else computed at the end
};

// An mzML file being written.
struct MzmlOutput {
  std::string fileName;
  MSHeader header;  // as the head shows it, for a file that is written again at the end
  MzmlSettings settings;
  int64_t size = 0;        // bytes written so far
  int64_t countAt = -1;    // the spectrum list's count, reserved in the head
  int64_t contentAt = -1;  // the file content terms, reserved in the head
  int64_t sourceSumAt = -1;  // the source file's SHA-1, reserved in the head (when it has a source)
  struct Entry {
    int scanNumber;
    int64_t offset;  // of the spectrum's start tag
  };
  std::vector<Entry> index;
  bool ms1 = false;  // which spectrum types the file holds, for its content terms
  bool msn = false;
};

// The MS level a written spectrum has: the one its file type says (text and
// binary inputs), else its own (XML inputs).
int mzmlLevelOf(Spectrum& spec);

// Creates fileName with the head (header lines become userParams of the file content).
bool startMzml(const char* fileName, const MSHeader& header, const MzmlSettings& mzml, MzmlOutput& out);
// Appends count spectra; with settings.threads above 1 they are encoded on threads.
bool appendMzml(MzmlOutput& out, int count, const std::function<Spectrum&(int)>& scanAt,
                const WriteSettings& settings);
// Writes the end, the index and the checksum, and fills in what the head reserved.
// A file without spectra is written without index (an index holds one entry at least).
bool finishMzml(MzmlOutput& out);

// One spectrum element, as appendMzml writes it at position index of the list.
void encodeMzmlSpectrum(Spectrum& spec, int64_t index, const WriteSettings& settings, const MzmlSettings& mzml,
                        std::string& out);

#endif
