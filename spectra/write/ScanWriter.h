// Internal to Velomar: writing scans to an open stream, laid out as the caller
// says. Every function returns false when the stream reports a write error.
#ifndef VELOMAR_WRITE_SCANWRITER_H
#define VELOMAR_WRITE_SCANWRITER_H

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MSObject.h"
#include "Spectrum.h"

class WorkerPool;
struct EncodedWindow;

// How the scans of a file are laid out.
enum class ScanLayout { text, binary, compressed, mgf, highResMgf };

// The writer settings of an MSReader that shape the written text.
struct WriteSettings {
  int intensityPrecision = 1;
  int mzPrecision = 4;
  bool rTimeInSeconds = false;  // the spectra carry seconds (MSReader::setRTimeInSeconds)
  std::string mgfRunName;       // MGF titles' first field and SCANS lines (MSReader::setMgfRunName)
  int threads = 1;              // threads that encode a batch (MSReader::setThreads)
  bool fastCompression = false; // PeakCompression::fast: libdeflate, not zlib's bytes
  WorkerPool* pool = nullptr;   // the writer's kept threads, when threads is above 1
  EncodedWindow* window = nullptr;  // the writer's encoding buffers, kept with the pool
};

// A scan encoded apart from its writing.
struct EncodedScan {
  std::vector<unsigned char> peaks;  // compressed peak streams
  std::string text;                  // ms1/ms2 or MGF lines
  bool ok = true;
  bool atItsPlace = false;  // not encoded: writeScan writes it when its turn comes
};

// The scans of a window, kept by a writer from batch to batch so that encoding
// allocates nothing once the buffers have grown to the scans' size.
struct EncodedWindow {
  std::vector<EncodedScan> scans;
};

// The retention time as ms2, bms2 and cms2 files carry it (minutes), and as MGF's
// RTINSECONDS carries it, from a spectrum's value; in double precision.
double rTimeInMinutes(float rTime, const WriteSettings& settings);
double rTimeInSeconds(float rTime, const WriteSettings& settings);

// The file header: H lines (text), the type and version words and the header
// block (binary; binaryFileType is the file's type word), or the MGF comment
// lines.
bool writeFileHeader(FILE* file, ScanLayout layout, const MSHeader& header, int binaryFileType);
// One scan: its records and its peaks.
bool writeScan(FILE* file, ScanLayout layout, Spectrum& spec, const WriteSettings& settings);
// Scans 0 to count - 1 in order, stopping at the first failure. With
// settings.threads above 1, the peaks of compressed scans are deflated, and the
// lines of text and MGF scans made, by that many threads a window at a time;
// the bytes are the same as writeScan's.
bool writeScans(FILE* file, ScanLayout layout, int count, const std::function<Spectrum&(int)>& scanAt,
                const WriteSettings& settings);

// The pieces, for MSReader's public record functions.
bool writeTextFileHeader(FILE* file, const MSHeader& header);  // H lines
bool writeBinaryFileHeader(FILE* file, int binaryFileType, const MSHeader& header);
bool writeMgfFileHeader(FILE* file, bool highRes);
bool writeTextScanHeader(FILE* file, Spectrum& spec, const WriteSettings& settings);  // S, I and Z lines
bool writePeakLines(FILE* file, Spectrum& spec, const WriteSettings& settings);
// The record with its Z and EZ states.
bool writeBinaryScanHeader(FILE* file, Spectrum& spec, const WriteSettings& settings);
bool writeBinaryPeaks(FILE* file, Spectrum& spec);
bool writeCompressedPeaks(FILE* file, Spectrum& spec, const WriteSettings& settings);
bool writeMgfScan(FILE* file, Spectrum& spec, const WriteSettings& settings, bool highRes);

// The costly part of a scan as bytes, apart from the writing: the compressed
// peak streams (false when the deflater refuses), which several threads can
// make at once, each with a deflate state of its own kept for the thread's life,
// and the MGF blocks (empty for a scan that gets none).
bool encodeCompressedPeaks(Spectrum& spec, const WriteSettings& settings, std::vector<unsigned char>& out);
bool writeEncodedPeaks(FILE* file, const std::vector<unsigned char>& encoded);
void encodeMgfScan(Spectrum& spec, const WriteSettings& settings, bool highRes, std::string& out);
bool writeMgfText(FILE* file, const std::string& blocks);
// The S, I and Z lines of a text scan.
void appendTextScanHeader(std::string& out, Spectrum& spec, const WriteSettings& settings);

// Encoded texts handed to the stream's file in one system call for about a
// megabyte of them, without the copy into the stream's buffer, in the order
// added and after what the stream holds. Each text must stay as it is until
// flush(). Not usable for a stream without a file descriptor.
class GatheredText {
 public:
  explicit GatheredText(FILE* file);
  bool usable() const { return descriptor >= 0; }
  // False when a write failed.
  bool add(const std::string& text);
  bool flush();

 private:
  FILE* file;
  int descriptor;
  std::vector<std::pair<const char*, size_t>> pieces;
  size_t bytes = 0;
};

#endif
