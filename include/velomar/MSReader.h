// The one reader and writer of spectrum files. A reader reads one input file at a
// time, one scan per call; writes and appends open and close their file within
// the call. The reader is a facade: the open file is one input object of its
// kind (spectra/input/), and the writers lay scans out as each call asks
// (spectra/write/):
//   MSReader.cpp     settings, format recognition, opening, progress, routing
//   FileWriting.cpp  writeFile, appendFile and the public record functions
#ifndef VELOMAR_MSREADER_H
#define VELOMAR_MSREADER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MSObject.h"
#include "ReaderMessages.h"
#include "ReaderTypes.h"
#include "Spectrum.h"

class ByteSource;
class ScanInput;
class WorkerPool;
struct EncodedWindow;
enum class ScanLayout;
struct WriteSettings;
struct MzmlOutput;

// The SHA-1 of a file's bytes as 40 lower-case hexadecimal digits; empty when
// the file cannot be read.
std::string sha1OfFile(const char* fileName);

class MSReader {
 public:
  MSReader();
  ~MSReader();
  MSReader(const MSReader&) = delete;
  MSReader& operator=(const MSReader&) = delete;

  // Settings: each stores its argument.
  void setPrecision(int intensity, int mz);
  void setPrecisionInt(int intensity);
  void setPrecisionMZ(int mz);
  void setCompression(bool c);
  // PeakCompression::standard by default (ReaderTypes.h).
  void setPeakCompression(PeakCompression how);
  void setHighResMGF(bool h);
  // Off by default. On: the spectra handed to the writers carry seconds, so ms2,
  // bms2 and cms2 outputs (which carry minutes) get their retention times / 60,
  // and MGF's RTINSECONDS the value itself. Off: MGF gets the value x 60.
  void setRTimeInSeconds(bool seconds);
  // Empty by default: MGF titles begin with "test". A name: they begin with it
  // ("run7.1500.1500.2 0 35.5000"), and every block carries SCANS=<scan number>.
  void setMgfRunName(const std::string& name);
  // 1 by default. More: the writers deflate the peaks of a cms1/cms2 batch, and
  // make the lines of an ms1/ms2 or MGF batch, on that many threads (the calling
  // one among them); the bytes written are the same for any number. Sequential
  // reads of the inputs that can may decode scans ahead on the same threads;
  // the scans, messages and progress are the same for any number.
  void setThreads(int n);
  // mzML output: the peak arrays deflated with zlib (off by default), and the
  // file the scans come from, which the output names as its source with its
  // format and SHA-1 (none by default). checksum: the source's SHA-1 when the
  // caller knows it (sha1OfFile), so that writers of one source read it once;
  // empty: the writer computes it when it finishes the file.
  void setMzmlZlib(bool on);
  void setMzmlSource(const char* fileName, MSFileFormat format, const std::string& checksum = "");
  // The source's SHA-1 given after writeFile, up to finishOutput: for a caller
  // that computes it while the file is written.
  void setMzmlSourceChecksum(const std::string& checksum);
  void setFilter(MSSpectrumType type);                // replaces the filter
  void setFilter(std::vector<MSSpectrumType>& types);  // appends to the filter
  const std::vector<MSSpectrumType>& getFilter() const { return filter; }
  // Thermo RAW settings: accepted and ignored, there is no RAW reader here.
  void setAverageRaw(bool average, int width, long cutoff);
  void setLabel(bool label);
  void setRawFilter(char* filter);

  // The header lines of the open input; empty lines when it has none.
  MSHeader* getHeader();
  MSSpectrumType getFileType();
  // Highest scan number of the open mzXML/mzData index, or -1 when none is open.
  int getLastScan();
  // Progress through the input in whole percent, 0 to 100; -1 with no input.
  int getPercent();

  // Recognises a file by its name's ending, else by its first word. Never fails:
  // every problem ends in unknownFormat (with a message where one applies).
  MSFileFormat checkFileFormat(const char* fileName);
  // Opens a text (textMode) or binary scan file as the input, replacing the one
  // open before. 0 when opened, 1 when the file cannot be opened (then there is
  // no input).
  int openFile(const char* fileName, bool textMode);
  // Closes the input, whatever its kind.
  void closeFile();
  // One move of the bisection over a text file; true while the search may go on.
  bool findSpectrum(int direction);

  // Reading one scan. wantedScan 0 asks for the next scan, any other value for that
  // scan number; a null fileName continues with the open file. A named file
  // replaces the open input, whatever its kind. A read that finds no scan leaves
  // spec with scan number 0.
  bool readFile(const char* fileName, Spectrum& spec, int wantedScan = 0);
  bool readFile(const char* fileName, MSFileFormat format, Spectrum& spec, int wantedScan = 0);
  bool readFile(const char* fileName, bool textMode, Spectrum& spec, int wantedScan = 0);
  // What the last read left behind: ReadState::indexCorrupted after a scan asked
  // by number was found under another number (the read returned false, after a
  // message on standard error). The caller decides what to do; Pelorin ends
  // with status 1.
  ReadState lastReadState() const { return readState; }
  // Off by default: what the input says while it reads is printed at once. On:
  // kept until takeMessages, for a caller that prints elsewhere than it reads.
  void holdMessages(bool on) { messages.hold(on); }
  ReaderMessages takeMessages() { return messages.take(); }

  // Writing. Nothing is returned; lastWriteOK() tells whether the last write or
  // append reached its file completely (it is false after a refused format too).
  void writeFile(const char* fileName, MSFileFormat format, MSObject& obj, char* unused = nullptr);
  void writeFile(const char* fileName, bool textMode, MSObject& obj);
  void appendFile(char* fileName, MSObject& obj);
  void appendFile(char* fileName, Spectrum& spec);
  void appendFile(char* fileName, bool textMode, MSObject& obj);
  void appendFile(char* fileName, bool textMode, Spectrum& spec);
  // Appends in the given format whatever the name says, so that a name the
  // caller accepted (such as one without a dot) receives its scans.
  void appendFile(const char* fileName, MSFileFormat format, MSObject& obj);
  bool lastWriteOK() const { return writeOK; }
  // An mzML file is started by writeFile and grows by appendFile (to the same
  // name, by this writer); it becomes valid mzML when it is finished: with the
  // spectrum count, the index and its checksum. finishOutput does that, and so
  // do a writeFile to another mzML file and the destructor. lastWriteOK() tells
  // whether the file was finished whole; a failure is reported as writes are.
  // Nothing to do when no mzML file is open.
  void finishOutput();

  // One scan's records. Text: S, I and Z lines; binary: the scan record with its
  // Z and EZ states. Return false when the stream reports a write error.
  bool writeSpecHeader(FILE* file, bool textMode, Spectrum& spec);
  // Text peak lines.
  bool writeTextSpec(FILE* file, Spectrum& spec);
  bool writeBinarySpec(FILE* file, Spectrum& spec);
  bool writeCompressSpec(FILE* file, Spectrum& spec);
  // Binary reading in the version of the last binary file recognised or opened;
  // readSpecHeader returns false when the record is missing or cut off.
  bool readSpecHeader(FILE* file, MSScanInfo& info);
  bool readCompressSpec(FILE* file, MSScanInfo& info, Spectrum& spec);

 private:
  // Reads from an input that is not a text or binary scan file (kInputRoutes).
  bool readRoutedInput(const char* fileName, MSFileFormat format, Spectrum& spec, int wantedScan);
  // The layouts of the write calls that name a text mode or a format.
  ScanLayout layoutOfMode(bool textMode) const;
  ScanLayout mgfLayout() const;
  WriteSettings writeSettings() const;
  // Writes the whole file (header and scans) in the given layout; records the outcome.
  void writeWholeFile(const char* fileName, ScanLayout layout, MSObject& obj);

  ReaderMessages messages;           // the inputs print through it; it outlives them
  std::unique_ptr<ScanInput> input;  // the open input, or none
  MSHeader noHeader;                 // what getHeader shows without an input
  MSSpectrumType fileType;
  MSFileFormat lastReadFormat;
  ReadState readState;
  std::vector<MSSpectrumType> filter;

  // Shared by reading and writing, as the public settings have always been:
  int fileVersion;     // the version of binary records that readSpecHeader reads
  int binaryFileType;  // the type word that a binary writeFile by text mode writes
  bool compressed;     // binary files opened or written by text mode have zlib peaks
  PeakCompression peakCompression;

  int intensityPrecision;
  int mzPrecision;
  bool highResMGF;
  bool rTimeInSeconds;
  std::string mgfRunName;
  int threads;
  std::unique_ptr<WorkerPool> pool;  // threads - 1 helpers, kept from batch to batch
  std::unique_ptr<EncodedWindow> window;  // what the pool encodes into, kept with it
  bool writeOK;
  bool mzmlZlib;
  std::string mzmlSourceName;
  std::string mzmlSourceChecksum;
  MSFileFormat mzmlSourceFormat;
  std::unique_ptr<MzmlOutput> mzmlOutput;  // the mzML file being written, until finished
  // The file whose head checkFileFormat read, still open, for the openFile of
  // the same name that follows: a data file is opened once.
  std::unique_ptr<ByteSource> headSource;
  std::string headName;
  void writeMzml(const char* fileName, MSObject& obj);
  void appendMzml(const char* fileName, MSObject& obj);
};

#endif
