// The velomar Python module: spectrum files into numpy arrays, and spectra into
// files, through the library's public interface alone. Reading and decoding run
// without the GIL, so readers on several threads work at once; what a reader says
// about damage becomes a Python warning.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <velomar/FormatNames.h>
#include <velomar/FormatTable.h>
#include <velomar/MSReader.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Both writeSpectra and convertFile gather this many scans before an append, which bounds the
// scans held in memory and the number of file openings. 1250 scans go out as appends of 500, 500
// and 250.
constexpr int kBatchSize = 500;  // scans a write hands to the library at a time

// What this module reads and writes is what the library's format table says;
// it writes only formats of scans of some MS level (not the charge-state files).
bool readable(MSFileFormat format) { return canRead(format); }
bool writable(MSFileFormat format) { return canWrite(format) && formatRow(format).lowestLevel > 0; }

std::string formatName(MSFileFormat format) { return formatRow(format).name; }

// Keeps the order of the library's format table. The error messages and the module's
// READABLE_FORMATS and WRITABLE_FORMATS all come from here, so a new row in the table reaches
// Python without a change in this module.
std::vector<std::string> formatNames(bool writing) {
  size_t count = 0;
  const FormatRow* rows = formatRows(&count);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; i++) {
    if (writing ? writable(rows[i].format) : readable(rows[i].format)) names.push_back(rows[i].name);
  }
  return names;
}

std::string formatList(bool writing) {
  std::string out;
  for (const std::string& name : formatNames(writing)) out += (out.empty() ? "" : ", ") + name;
  return out;
}

bool isText(MSFileFormat format) { return format == ms1 || format == ms2 || format == zs || format == uzs; }

// Files that hold MS1 and MS/MS scans alike say each scan's level; the others hold
// one kind, which their file type says.
bool givesLevelPerScan(MSFileFormat format) {
  // A row of levels 1 to 3 gives true, and one of 1 to 1 or 2 to 2 gives false. levelOfScan relies
  // on the answer to choose between the scan's own MS level and the file type, and levelOfOutput
  // to choose between all levels and one.
  const FormatRow& row = formatRow(format);
  return row.lowestLevel == 1 && row.highestLevel > 1;
}

// The charge-state and other types map to 0, which equals no level a caller can ask for. Scans of
// these types therefore pass OpenFile::wanted only when the filter level is 0, and convertFile
// skips them.
int levelOfType(MSSpectrumType type) {
  switch (type) {
    case MS1: return 1;
    case MS2: return 2;
    case MS3: return 3;
    default: return 0;
  }
}

// Any value other than 1 and 2 becomes MS3, 0 included. The 0 that stands for every level must
// therefore be handled before the call, as OpenFile::setUp does.
MSSpectrumType typeOfLevel(int level) { return level == 1 ? MS1 : level == 2 ? MS2 : MS3; }

// The level a conversion keeps when none is asked: the one the output format holds,
// or 0 (every level) for a format that holds MS1 and MS/MS scans alike.
int levelOfOutput(MSFileFormat format) {
  return givesLevelPerScan(format) ? 0 : formatRow(format).lowestLevel;
}

// The scan type a spectrum of this level gets in a file of this format: its own
// where the format holds its level, else the format's lowest.
MSSpectrumType typeInFormat(MSFileFormat format, int level) {
  return typeOfLevel(holdsLevel(format, level) ? level : formatRow(format).lowestLevel);
}

// None becomes the internal 0 for every level, while a 0 given explicitly is refused along with 4
// and above. A level that passes here is thus in the range typeOfLevel maps one to one.
int checkedLevel(const py::object& level) {
  if (level.is_none()) return 0;
  const int n = level.cast<int>();
  if (n < 1 || n > 3) throw py::value_error("ms_level must be 1, 2, 3 or None, not " + std::to_string(n));
  return n;
}

// Indexed by the MSActivation value, CID = 0 to HCD = 4, so the order must follow that enum.
// UnknownActivation (5) has no entry; activationName checks the range before indexing and turns it
// into None.
const char* const kActivations[] = {"CID", "ECD", "ETD", "PQD", "HCD"};

py::object activationName(MSActivation a) {
  if (a >= CID && a <= HCD) return py::str(kActivations[a]);
  return py::none();
}

MSActivation activationOf(const py::object& name) {
  if (name.is_none()) return UnknownActivation;
  const std::string text = name.cast<std::string>();
  for (int i = CID; i <= HCD; i++) {
    if (text == kActivations[i]) return static_cast<MSActivation>(i);
  }
  throw py::value_error("activation must be one of CID, ECD, ETD, PQD, HCD or None, not " + text);
}

// The library tells only whether a write succeeded, so this OSError carries a message but no error
// number. It needs the GIL, which is why callers leave their released scope before they test
// lastWriteOK and raise.
[[noreturn]] void raiseWriteError(const std::string& path) {
  PyErr_SetString(PyExc_OSError, ("cannot write " + path).c_str());
  throw py::error_already_set();
}

// The error number comes in as an argument and goes back into errno because
// PyErr_SetFromErrnoWithFilename reads it there. Python picks the exception class from it: ENOENT
// gives FileNotFoundError and EISDIR gives IsADirectoryError.
[[noreturn]] void raiseFileError(int error, const std::string& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  throw py::error_already_set();
}

// An existing regular file (or something that reads like one), else OSError.
void checkReadable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) raiseFileError(errno, path);
  if (S_ISDIR(st.st_mode)) raiseFileError(EISDIR, path);
}

// A handle counts no references, so the one obtained at module initialisation is never given back.
// The class therefore stays alive for warnAll even if the module's attribute is deleted or
// replaced.
py::handle damagedScanWarning;

// Strips a whole run of line-end characters, so "a\r\n" and "a\n\n" both give "a". Reader messages
// and header lines in both directions pass through here.
std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Each message a reader held, as one warning; needs the GIL.
void warnAll(const std::vector<std::string>& messages) {
  for (const std::string& m : messages) {
    // The result is nonzero when the program's warning filters turn the warning into an exception.
    // That exception is then passed on, and the messages after it are not shown.
    if (PyErr_WarnEx(damagedScanWarning.ptr(), m.c_str(), 1) != 0) throw py::error_already_set();
  }
}

// Touches no Python object, so it can run while the GIL is released. The text is kept for a later
// warnAll, and the stream each message was meant for is dropped.
void takeMessages(MSReader& reader, std::vector<std::string>& into) {
  ReaderMessages said = reader.takeMessages();
  for (const auto& m : said.keptMessages()) into.push_back(withoutLineEnd(m.second));
}

// A spectrum as Python sees it: the scan's attributes in a library Spectrum without
// peaks, and the peaks as two numpy arrays.
struct PySpectrum {
  Spectrum head;
  // Kept beside the head's own MS level because, in formats that hold one kind of scan, the level
  // is derived from the file type and not from that field.
  int level = 0;
  bool seconds = false;  // rt is in seconds (else minutes)
  // The two properties hand out these array objects themselves, so a change made in place from
  // Python changes the spectrum. Each array can also be replaced alone, with no comparison of
  // lengths until fillForWriting.
  py::array_t<double> mz;
  py::array_t<float> intensity;
};

// Both peak arrays of a scan in one block of memory (the m/z values, then the
// intensities), which the two numpy arrays share and keep alive.
struct PeakBlock {
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> memory;
  size_t count = 0;

  void resize(size_t n) {
    // One peak takes 8 + 4 bytes, so 1000 peaks ask for 12001. The extra byte keeps the request
    // above zero for a scan without peaks: malloc(0) may return null, which the next line would
    // take for a lack of memory. The block is not initialised, and splitScan fills it.
    memory.reset(std::malloc(n * (sizeof(double) + sizeof(float)) + 1));
    if (memory == nullptr) throw std::bad_alloc();
    count = n;
  }
  double* mz() const { return static_cast<double*>(memory.get()); }
  // The intensities start right after count m/z values, at byte 24 for 3 peaks, so count must be
  // set before this is called. With the doubles first, both parts are suitably aligned.
  float* intensity() const { return reinterpret_cast<float*>(mz() + count); }
};

// One scan as read, before it becomes a Python object (no GIL needed).
struct ReadScan {
  Spectrum head;
  int level = 0;
  PeakBlock peaks;
  std::vector<std::string> saidBefore;  // what the reader said on its way to this scan
};

// Moves the peaks out of spec into a block of their own and keeps the rest.
void splitScan(Spectrum& spec, int level, ReadScan& out) {
  std::vector<Peak_T>& peaks = *spec.getPeaks();
  out.peaks.resize(peaks.size());
  double* mz = out.peaks.mz();
  float* intensity = out.peaks.intensity();
  for (size_t i = 0; i < peaks.size(); i++) {
    mz[i] = peaks[i].mz;
    intensity[i] = peaks[i].intensity;
  }
  peaks.clear();  // keeps the reader's capacity for the next scan
  // Copied after the peaks are cleared, so the head carries the attributes and charge states
  // without a second set of peaks. A move would take the peak list's storage away from spec, which
  // the next read fills again.
  out.head = spec;
  out.level = level;
}

py::object toPython(ReadScan&& scan, bool seconds) {
  PySpectrum s;
  s.head = std::move(scan.head);
  s.level = scan.level;
  s.seconds = seconds;
  const auto count = static_cast<py::ssize_t>(scan.peaks.count);
  double* mz = scan.peaks.mz();
  float* intensity = scan.peaks.intensity();
  // Ownership passes from the block to the capsule here, so the pointers had to be taken before
  // release() empties the block. With the capsule as their base, the arrays use the memory without
  // copying it, and it is freed when the last of them is gone.
  py::capsule owner(scan.peaks.memory.release(), [](void* p) { std::free(p); });
  s.mz = py::array_t<double>(count, mz, owner);
  s.intensity = py::array_t<float>(count, intensity, owner);
  return py::cast(std::move(s));
}

// The library reader over one file, with the level filter this module offers.
struct OpenFile {
  std::string path;
  MSFileFormat format = unknownFormat;
  // Must be set, like path and format, before setUp and the first next: setUp turns the level into
  // the reader's filter, and next tests it again through wanted.
  int level = 0;  // 0: every level
  MSReader reader;
  Spectrum spec;
  bool opened = false;

  // The MS level of the scan in spec: XML files say it per scan, the others per file.
  int levelOfScan() { return givesLevelPerScan(format) ? spec.getMsLevel() : levelOfType(spec.getFileType()); }
  bool wanted() { return level == 0 || levelOfScan() == level; }

  void setUp(int threads) {
    // Without this the reader would print its messages to the process's standard streams. Held,
    // they wait until takeMessages collects them for a Python warning or error.
    reader.holdMessages(true);
    if (threads > 1) reader.setThreads(threads);
    if (level != 0) {
      reader.setFilter(typeOfLevel(level));
    } else {
      std::vector<MSSpectrumType> more{MS2, MS3};
      // The order matters: the single-type overload replaces the filter and the vector overload
      // appends to it. The other way round, only MS1 would remain.
      reader.setFilter(MS1);
      reader.setFilter(more);
    }
  }
  // The next wanted scan into spec (scan number 0 at the end).
  void next() {
    // Only the first read names the file, since naming it again would reopen it and start over at
    // the first scan. If the file cannot be opened, spec has scan number 0 just as at the end of a
    // file; callers tell the two apart by getPercent, which is -1 when there is no input.
    if (!opened) {
      reader.readFile(path.c_str(), format, spec);
      opened = true;
    } else {
      reader.readFile(nullptr, format, spec);
    }
    while (spec.getScanNumber() > 0 && !wanted()) reader.readFile(nullptr, format, spec);
  }
};

MSFileFormat readableFormat(const std::string& path) {
  MSReader probe;
  const MSFileFormat format = probe.checkFileFormat(path.c_str());
  if (!readable(format))
    throw py::value_error("cannot read " + path + ": not a spectrum file of a kind read here (" + formatList(false) +
                          ")");
  return format;
}

// Iteration and lookup by number use two separate library readers, file and random. Iteration
// fills the queue ahead in batches and hands scans out from its front. Guard protects both readers
// and the queue, and whoever holds it must not wait for the GIL: a thread that has the GIL may be
// waiting for guard, and the two would then block each other.
class Reader {
 public:
  Reader(const std::string& path, const py::object& msLevel, int threads) {
    // Checked before format recognition, so that a path that does not exist raises
    // FileNotFoundError and not the ValueError about an unreadable kind.
    checkReadable(path);
    file.path = path;
    file.level = checkedLevel(msLevel);
    file.format = readableFormat(path);
    threadCount = threads;
    file.setUp(threads);
    {
      py::gil_scoped_release release;
      // Reading the first batch here shows whether the file opens, and lets len() work at once for
      // a short file. Guard is not taken, as no other thread can reach the object before its
      // constructor returns.
      readAhead();
    }
    // With no input the first read found no scan, so readAhead has marked the end and moved what
    // the reader said into endMessages, which then completes the error text. A file that opens but
    // holds no scans passes this test and gives an empty iteration.
    if (file.reader.getPercent() < 0) {
      std::string why = "cannot read " + path + " as " + formatName(file.format);
      for (const std::string& m : endMessages) why += "\n" + m;
      throw py::value_error(why);
    }
  }

  py::object next() {
    if (closed) throw py::value_error("read from a closed reader");
    ReadScan scan;
    std::vector<std::string> said;
    bool found = false;
    for (;;) {
      {
        // Held just long enough to take a scan from the queue. The loop comes back here after each
        // batch instead of taking a scan directly, because another thread may have emptied the
        // queue in the meantime.
        std::lock_guard<std::mutex> lock(guard);
        if (!ahead.empty()) {
          scan = std::move(ahead.front());
          ahead.pop_front();
          said.swap(scan.saidBefore);
          found = true;
          break;
        }
        if (ended) {
          // The swap leaves endMessages empty, so these warnings appear once, with the first call
          // that finds the end; later calls only raise StopIteration.
          said.swap(endMessages);
          break;
        }
      }
      // The GIL is released before guard is awaited, and since locals are destroyed in reverse
      // order, guard is unlocked before the GIL is taken back. Swapping the two declarations would
      // allow a deadlock with a thread that waits for guard while it has the GIL.
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> reading(guard);
      // Tested again under the lock, since another thread may have read a batch while this one
      // waited. Without the test the queue would grow by a batch for each waiting thread.
      if (ahead.empty() && !ended) readAhead();
    }
    warnAll(said);
    if (!found) throw py::stop_iteration();
    // Changed outside guard but with the GIL held, as length also has it when it reads the count.
    delivered++;
    return toPython(std::move(scan), givesSeconds(file.format));
  }

  py::object byNumber(int scanNumber) {
    if (closed) throw py::value_error("read from a closed reader");
    // Zero has to be refused here because readFile takes it as a request for the next scan and
    // would deliver one that was not asked for.
    if (scanNumber <= 0) throw py::key_error(py::str(py::int_(scanNumber)));
    std::vector<std::string> messages;
    ReadScan scan;
    bool found;
    bool corrupted;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(guard);
      // A reader of its own, so that reading by number leaves the iteration where it is.
      if (random == nullptr) {
        // Created at the first lookup, so a program that only iterates opens one reader. It gets
        // the same level but a single thread.
        random.reset(new OpenFile);
        random->path = file.path;
        random->format = file.format;
        random->level = file.level;
        random->setUp(1);
      }
      OpenFile& r = *random;
      // A text file is searched from its start each time (a bisection that only
      // moves on); the other kinds look the number up in their index.
      const bool fromStart = !r.opened || isText(r.format);
      r.reader.readFile(fromStart ? r.path.c_str() : nullptr, r.format, r.spec, scanNumber);
      r.opened = true;
      // Read straight after the read it describes, since the state belongs to the reader's last
      // read.
      corrupted = r.reader.lastReadState() == ReadState::indexCorrupted;
      // A scan that exists but has another level than the reader's counts as not found, and the
      // caller gets a KeyError.
      found = r.spec.getScanNumber() == scanNumber && r.wanted();
      takeMessages(r.reader, messages);
      if (found) splitScan(r.spec, r.levelOfScan(), scan);
    }
    // Tested before the warnings are raised, so that the reader's messages become part of this
    // error's text and are not shown a second time.
    if (corrupted) {
      std::string why = "cannot read scan " + std::to_string(scanNumber) + " of " + file.path;
      for (const std::string& m : messages) why += "\n" + m;
      throw py::value_error(why);
    }
    warnAll(messages);
    if (!found) throw py::key_error(py::str(py::int_(scanNumber)));
    return toPython(std::move(scan), givesSeconds(file.format));
  }

  py::ssize_t length() {
    std::lock_guard<std::mutex> lock(guard);
    // The total is known when the end has been met: scans handed out plus those still queued. For
    // 150 small scans the batches are 64, 64 and 22, so len() works from the 129th on, as 129 +
    // 21. After exactly 64 scans the end is not yet known; it is found when a 65th is asked for.
    if (ended && !closed) return static_cast<py::ssize_t>(delivered + static_cast<long>(ahead.size()));
    throw py::type_error("the number of scans of " + file.path + " is known once it has been read through");
  }

  void close() {
    // Lets other Python threads run while this one waits for a read in progress to finish. Scans
    // that were read ahead but not handed out are then discarded, and next and byNumber raise
    // ValueError from then on.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(guard);
    file.reader.closeFile();
    random.reset();
    ahead.clear();
    closed = true;
  }

  const std::string& path() const { return file.path; }
  std::string format() const { return formatName(file.format); }
  py::object level() const { return file.level == 0 ? py::object(py::none()) : py::object(py::int_(file.level)); }
  const char* rtUnit() const { return givesSeconds(file.format) ? "s" : "min"; }
  std::vector<std::string> header() {
    std::vector<std::string> lines;
    const MSHeader* h = file.reader.getHeader();
    for (const auto& line : h->lines) {
      // Each header line is a fixed-size character array, so strnlen stops at its size even if the
      // text fills it without a terminator. Unused lines are left out.
      if (line[0] != '\0') lines.push_back(withoutLineEnd(std::string(line, strnlen(line, sizeof line))));
    }
    return lines;
  }
  int threads() const { return threadCount; }
  bool isClosed() const { return closed; }

 private:
  // Reads the next scans, up to a batch (or the end), so that the GIL is let go
  // once a batch rather than once a scan: readers on several threads would
  // otherwise spend their time handing it to one another. Called without the GIL,
  // with guard held.
  void readAhead() {
    size_t peaks = 0;
    // The peak limit is tested before a scan is read, so the last scan of a batch may go past it.
    // With scans of 100,000 peaks a batch ends after three of them, at 300,000; with small scans
    // it ends at 64.
    for (size_t n = 0; n < kAheadScans && peaks < kAheadPeaks && !ended; n++) {
      file.next();
      ReadScan scan;
      // Taken before the end is tested, so that each message travels with the scan that followed
      // it and the warning appears when that scan is handed out. With no scan following, the
      // messages go to endMessages.
      takeMessages(file.reader, scan.saidBefore);
      if (file.spec.getScanNumber() <= 0) {
        ended = true;
        endMessages = std::move(scan.saidBefore);
        break;
      }
      splitScan(file.spec, file.levelOfScan(), scan);
      peaks += scan.peaks.count;
      ahead.push_back(std::move(scan));
    }
  }

  static constexpr size_t kAheadScans = 64;
  // 262,144 peaks at 12 bytes each, 8 for the m/z and 4 for the intensity, make 3,145,728 bytes.
  static constexpr size_t kAheadPeaks = 1 << 18;  // about 3 MB of peaks read ahead at most

  OpenFile file;
  std::unique_ptr<OpenFile> random;
  std::deque<ReadScan> ahead;            // read, not yet handed out
  std::vector<std::string> endMessages;  // what the reader said after its last scan
  // Set by readAhead and not cleared again. It says that the file has nothing more to read, while
  // the queue may still hold scans to hand out.
  bool ended = false;
  bool closed = false;
  long delivered = 0;
  int threadCount = 1;
  std::mutex guard;  // one read at a time, whichever thread asks
};

std::vector<std::string> headerLines(const py::object& header) {
  std::vector<std::string> lines;
  if (header.is_none()) return lines;
  for (py::handle line : header) lines.push_back(py::cast<std::string>(line));
  return lines;
}

// A spectrum for a writer: the Python spectrum's attributes and peaks, with its
// time in the unit the file's writer was given.
void fillForWriting(PySpectrum& s, bool fileSeconds, MSSpectrumType type, Spectrum& out) {
  // Works on a copy, so the caller's spectrum keeps its own time, unit and type and can be written
  // again to another file.
  out = s.head;
  float rt = s.head.getRTime();
  // Converted only when the units differ: 90 s becomes 1.5 for a file in minutes, and 1.5 min
  // becomes 90 for one in seconds. A time already in the file's unit is not touched, which avoids
  // rounding.
  if (s.seconds != fileSeconds) rt = s.seconds ? rt / 60.0f : rt * 60.0f;
  out.setRTime(rt);
  out.setFileType(type);
  // The c_style flag guarantees contiguous values, which the plain pointers below depend on. An
  // array that already has the right type and layout is used as it is, without a copy.
  auto mz = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(s.mz);
  auto intensity = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(s.intensity);
  if (!mz || !intensity) throw py::error_already_set();
  // The lengths are compared here because Python code may replace mz and intensity one after the
  // other, and between the two assignments they may differ.
  if (mz.ndim() != 1 || intensity.ndim() != 1 || mz.size() != intensity.size())
    throw py::value_error("scan " + std::to_string(s.head.getScanNumber()) +
                          ": mz and intensity must be one-dimensional and of the same length");
  std::vector<Peak_T> peaks(static_cast<size_t>(mz.size()));
  const double* m = mz.data();
  const float* v = intensity.data();
  for (size_t i = 0; i < peaks.size(); i++) peaks[i] = Peak_T{m[i], v[i]};
  *out.getPeaks() = std::move(peaks);
}

MSFileFormat writableFormat(const std::string& path) {
  // Decided from the name alone, since the output need not exist yet. It runs before the file is
  // created, so a refused name leaves nothing on disk.
  const MSFileFormat format = formatOfNameToken(path.c_str());
  if (!writable(format))
    throw py::value_error("cannot write " + path + ": its name ends in no format written here (" + formatList(true) +
                          ")");
  return format;
}

void setHeader(MSObject& batch, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // Any line end the caller gave is removed before one is added, so "H\tx" and "H\tx\r\n" are
    // stored alike with a single newline.
    if (!batch.addToHeader(withoutLineEnd(line) + "\n")) throw py::value_error("a header holds at most 16 lines of 126 characters");
  }
}

long writeSpectra(const std::string& path, const py::iterable& spectra, const py::object& header, bool mzmlZlib) {
  const MSFileFormat format = writableFormat(path);
  MSReader writer;
  writer.setMzmlZlib(mzmlZlib);
  MSObject batch;
  setHeader(batch, headerLines(header));
  {
    py::gil_scoped_release release;
    // Written with no scans in the batch: this creates the file with its header, and the scans
    // then follow through appendFile. An output that cannot be created is thus reported before the
    // first spectrum is taken from the iterable.
    writer.writeFile(path.c_str(), format, batch);
  }
  if (!writer.lastWriteOK()) raiseWriteError(path);
  batch.clear();
  bool unitChosen = false;
  bool seconds = false;
  long written = 0;
  // The batch holds library objects only, so it can be written without the GIL. The inner scope
  // ends before the outcome is tested, because raising the error needs the GIL again.
  auto flush = [&]() {
    {
      py::gil_scoped_release release;
      writer.appendFile(path.c_str(), format, batch);
      batch.clear();
    }
    if (!writer.lastWriteOK()) raiseWriteError(path);
  };
  Spectrum spec;
  for (py::handle item : spectra) {
    if (!py::isinstance<PySpectrum>(item))
      throw py::type_error("write takes velomar.Spectrum objects, not " +
                           std::string(py::str(py::type::handle_of(item).attr("__name__"))));
    PySpectrum& s = py::cast<PySpectrum&>(item);
    if (!unitChosen) {
      // The first spectrum's unit is the file's: a file read and written again
      // keeps its times exactly.
      seconds = s.seconds;
      // Has to precede the first append that carries scans. Later spectra in the other unit are
      // converted to this one by fillForWriting.
      writer.setRTimeInSeconds(seconds);
      unitChosen = true;
    }
    fillForWriting(s, seconds, typeInFormat(format, s.level), spec);
    // The move leaves spec with empty lists, which is fine because fillForWriting assigns all of
    // it anew for the next spectrum.
    batch.add(std::move(spec));
    written++;
    if (batch.size() >= kBatchSize) flush();
  }
  // Writes the remainder, such as the last 250 of 1250 spectra. After an exact multiple of the
  // batch size it runs with an empty batch.
  flush();
  {
    py::gil_scoped_release release;
    // Completes an mzML file with its count, index and checksum; other formats have nothing to do
    // here. Called explicitly, not left to the destructor, so that a failure can still be reported
    // to Python.
    writer.finishOutput();
  }
  if (!writer.lastWriteOK()) raiseWriteError(path);
  return written;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a == b) return true;
  // Device and inode identify the file itself, so a link or another spelling of the path is
  // recognised. If the output does not exist yet, stat fails and the answer is false.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

long convertFile(const std::string& src, const std::string& dst, const py::object& msLevel, int threads,
                 bool mzmlZlib) {
  const MSFileFormat outFormat = writableFormat(dst);
  checkReadable(src);
  // Must come before the writer starts, since creating the output would overwrite the scans still
  // to be read.
  if (sameFile(src, dst)) throw py::value_error(dst + " is the input file; choose another output name");
  OpenFile in;
  in.path = src;
  in.format = readableFormat(src);
  in.level = checkedLevel(msLevel);
  // Without a requested level, an output that holds one kind of scan takes only its own level,
  // while one that holds MS1 and MS/MS alike keeps 0 and takes them all.
  if (in.level == 0) in.level = levelOfOutput(outFormat);
  in.setUp(threads);
  std::vector<std::string> messages;
  long written = 0;
  bool opened = true;
  bool corrupted = false;
  bool writeOK = true;
  {
    // The whole conversion runs without the GIL, so nothing in this block may touch a Python
    // object or raise a Python error. Outcomes are noted in opened, writeOK and corrupted, and
    // turned into exceptions after the block.
    py::gil_scoped_release release;
    // The first read opens the input, so it comes before getHeader and before the writer exists.
    // An input that does not open therefore leaves the output untouched.
    in.next();
    opened = in.reader.getPercent() >= 0;
    if (opened) {
      MSReader writer;
      writer.setRTimeInSeconds(givesSeconds(in.format));
      writer.setMzmlZlib(mzmlZlib);
      writer.setMzmlSource(src.c_str(), in.format);
      MSObject batch;
      batch.setHeader(*in.reader.getHeader());
      writer.writeFile(dst.c_str(), outFormat, batch);
      writeOK = writer.lastWriteOK();
      batch.clear();
      while (writeOK && in.spec.getScanNumber() > 0) {
        const int scanLevel = in.levelOfScan();
        if (scanLevel < 1 || scanLevel > 3) {  // every level: the scans of a level
          in.next();
          continue;
        }
        in.spec.setFileType(typeOfLevel(scanLevel));
        // The level was read and the file type set before this line because the move empties the
        // spectrum; the next read then fills it again.
        batch.add(std::move(in.spec));
        written++;
        if (batch.size() >= kBatchSize) {
          writer.appendFile(dst.c_str(), outFormat, batch);
          writeOK = writer.lastWriteOK();
          batch.clearKeepingRoom();
        }
        in.next();
        // Leaving the loop does not discard the work so far: the batch gathered up to here is
        // still appended and the output finished before the ValueError is raised.
        if (in.reader.lastReadState() == ReadState::indexCorrupted) {
          corrupted = true;
          break;
        }
      }
      if (writeOK) {
        writer.appendFile(dst.c_str(), outFormat, batch);
        writeOK = writer.lastWriteOK();
      }
      if (writeOK) {
        writer.finishOutput();
        writeOK = writer.lastWriteOK();
      }
    }
    takeMessages(in.reader, messages);
  }
  if (!opened) throw py::value_error("cannot read " + src + " as " + formatName(in.format));
  if (!writeOK) raiseWriteError(dst);
  if (corrupted) throw py::value_error("the index of " + src + " does not match the file");
  // Reached only when the conversion succeeded. After any of the errors above, the collected
  // messages are not turned into warnings.
  warnAll(messages);
  return written;
}

// Every scan of a file read as a C++ program reads it with MSReader, and nothing
// handed to Python: the floor a Python reader is measured against. Returns the
// scans and the peaks read.
std::pair<long, long> readAllNative(const std::string& path, int threads) {
  checkReadable(path);
  OpenFile in;
  in.path = path;
  in.format = readableFormat(path);
  in.setUp(threads);
  long scans = 0;
  long peaks = 0;
  {
    py::gil_scoped_release release;
    for (in.next(); in.spec.getScanNumber() > 0; in.next()) {
      scans++;
      peaks += in.spec.size();
      // Taken and dropped, so that messages held by the reader do not pile up over a long file.
      in.reader.takeMessages();
    }
  }
  return {scans, peaks};
}

std::vector<std::pair<int, double>> chargesOf(Spectrum& s) {
  // The list is built anew at each access, so appending to it in Python does not change the
  // spectrum; the whole property has to be assigned.
  std::vector<std::pair<int, double>> out;
  for (int i = 0; i < s.sizeZ(); i++) out.emplace_back(s.atZ(i).charge, s.atZ(i).mPlusH);
  return out;
}

std::vector<std::tuple<int, double, float, float>> ezStatesOf(Spectrum& s) {
  std::vector<std::tuple<int, double, float, float>> out;
  for (int i = 0; i < s.sizeEZ(); i++) {
    const EZState& e = s.atEZ(i);
    out.emplace_back(e.charge, e.mPlusH, e.precursorRTime, e.precursorArea);
  }
  return out;
}

std::string filterOf(Spectrum& s) {
  // getRawFilter writes up to length + 1 bytes, so a length of 257 needs 258. The longest filter a
  // spectrum stores is 256 characters and fits.
  char text[258];
  if (!s.getRawFilter(text, 257)) return std::string();
  return text;
}

bool secondsOfUnit(const std::string& unit) {
  if (unit == "s") return true;
  if (unit == "min") return false;
  throw py::value_error("rt_unit must be \"s\" or \"min\", not \"" + unit + "\"");
}

PySpectrum makeSpectrum(int scan, const py::object& mz, const py::object& intensity, int msLevel, double rt,
                        const std::string& rtUnit, double precursorMZ, const std::vector<std::pair<int, double>>& charges,
                        const py::object& activation, const std::string& filter, int endScan, bool centroid) {
  PySpectrum s;
  if (scan <= 0) throw py::value_error("scan must be 1 or more");
  // Zero is allowed here, unlike in checkedLevel, and means that the level is not known;
  // typeInFormat then chooses the type when the spectrum is written.
  if (msLevel < 0 || msLevel > 3) throw py::value_error("ms_level must be 0 to 3");
  s.head.setScanNumber(scan);
  // The default end_scan of 0 makes the scan stand for itself alone, with both numbers equal.
  s.head.setScanNumber(endScan > 0 ? endScan : scan, true);
  s.level = msLevel;
  s.head.setMsLevel(msLevel);
  s.seconds = secondsOfUnit(rtUnit);
  s.head.setRTime(static_cast<float>(rt));
  s.head.setMZ(precursorMZ);
  for (const auto& z : charges) s.head.addZState(z.first, z.second);
  s.head.setActivationMethod(activationOf(activation));
  s.head.setCentroid(centroid);
  // Checked first because setRawFilter would refuse a longer text only with a message on standard
  // output, and the caller would get a spectrum without its filter.
  if (filter.size() > 256) throw py::value_error("filter holds at most 256 characters");
  std::string text = filter;
  s.head.setRawFilter(&text[0]);
  // An array that is already contiguous float64 is kept, not copied, so later changes to it by the
  // caller show in the spectrum. Other input is converted into a new array.
  s.mz = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(mz);
  s.intensity = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(intensity);
  if (!s.mz || !s.intensity) throw py::error_already_set();
  if (s.mz.ndim() != 1 || s.intensity.ndim() != 1 || s.mz.size() != s.intensity.size())
    throw py::value_error("mz and intensity must be one-dimensional and of the same length");
  return s;
}

}  // namespace

PYBIND11_MODULE(_velomar, m) {
  m.doc() = "Spectrum files into numpy arrays and back, through the Velomar library.";

  damagedScanWarning = PyErr_NewExceptionWithDoc(
      "velomar.DamagedScanWarning",
      "A scan that could not be read, or a value of it that was left out; the message is the reader's.",
      PyExc_UserWarning, nullptr);
  m.attr("DamagedScanWarning") = damagedScanWarning;

  py::class_<PySpectrum>(m, "Spectrum",
                         "One scan: its attributes, and its peaks as numpy arrays (mz float64, intensity float32).")
      .def(py::init(&makeSpectrum), py::arg("scan"), py::arg("mz"), py::arg("intensity"), py::kw_only(),
           py::arg("ms_level") = 2, py::arg("rt") = 0.0, py::arg("rt_unit") = "min", py::arg("precursor_mz") = 0.0,
           py::arg("charges") = std::vector<std::pair<int, double>>(), py::arg("activation") = py::none(),
           py::arg("filter") = "", py::arg("end_scan") = 0, py::arg("centroid") = true,
           "A spectrum to write. mz and intensity are converted to float64 and float32.")
      .def_property_readonly(
          "scan", [](PySpectrum& s) { return s.head.getScanNumber(); }, "Scan number.")
      .def_property_readonly(
          "end_scan", [](PySpectrum& s) { return s.head.getScanNumber(true); },
          "Last scan number of a scan that stands for several (else the scan number).")
      .def_property_readonly(
          "ms_level", [](PySpectrum& s) { return s.level; }, "MS level: 1, 2 or 3; 0 when the file does not say.")
      .def_property_readonly(
          "rt", [](PySpectrum& s) { return static_cast<double>(s.head.getRTime()); },
          "Retention time, in rt_unit.")
      .def_property_readonly(
          "rt_unit", [](PySpectrum& s) { return s.seconds ? "s" : "min"; },
          "\"s\" (mzXML, mzData, mzML) or \"min\" (the other formats).")
      .def_property_readonly(
          "rt_seconds",
          [](PySpectrum& s) {
            const double t = s.head.getRTime();
            return s.seconds ? t : t * 60.0;
          },
          "Retention time in seconds.")
      .def_property_readonly(
          "rt_minutes",
          [](PySpectrum& s) {
            const double t = s.head.getRTime();
            return s.seconds ? t / 60.0 : t;
          },
          "Retention time in minutes.")
      .def_property(
          "precursor_mz", [](PySpectrum& s) { return s.head.getMZ(); },
          [](PySpectrum& s, double mz) { s.head.setMZ(mz); }, "Precursor m/z; 0 when the scan has none.")
      .def_property(
          "charges", [](PySpectrum& s) { return chargesOf(s.head); },
          [](PySpectrum& s, const std::vector<std::pair<int, double>>& charges) {
            while (s.head.sizeZ() > 0) s.head.eraseZ(0);
            // The argument was converted to a vector before the old states were erased, so a list
            // of the wrong form raises an error and leaves the charges as they were.
            for (const auto& z : charges) s.head.addZState(z.first, z.second);
          },
          "Charge states proposed for the precursor: a list of (charge, M+H).")
      .def_property_readonly(
          "ez_states", [](PySpectrum& s) { return ezStatesOf(s.head); },
          "Charge states with their precursor's elution: a list of (charge, M+H, rt, area).")
      .def_property_readonly(
          "activation", [](PySpectrum& s) { return activationName(s.head.getActivationMethod()); },
          "Activation method: \"CID\", \"ECD\", \"ETD\", \"PQD\", \"HCD\", or None when not known.")
      .def_property_readonly(
          "filter", [](PySpectrum& s) { return filterOf(s.head); }, "The instrument's filter line; empty when none.")
      .def_property_readonly(
          "tic", [](PySpectrum& s) { return s.head.getTIC(); }, "Total ion current, as the file gives it.")
      .def_property_readonly(
          "bpi", [](PySpectrum& s) { return static_cast<double>(s.head.getBPI()); }, "Base peak intensity.")
      .def_property_readonly(
          "bpm", [](PySpectrum& s) { return s.head.getBPM(); }, "Base peak m/z.")
      .def_property_readonly(
          "ion_injection_time", [](PySpectrum& s) { return static_cast<double>(s.head.getIonInjectionTime()); },
          "Ion injection time.")
      .def_property_readonly(
          "isolation_width", [](PySpectrum& s) { return s.head.getIsolationWidth(); },
          "Full width in m/z of the isolation window; 0 when the file gives none.")
      .def_property(
          "centroid", [](PySpectrum& s) { return s.head.isCentroid(); },
          [](PySpectrum& s, bool centroid) { s.head.setCentroid(centroid); },
          "False when the file says the peaks are a profile; True (centroids) otherwise. mzML "
          "outputs write it as centroid or profile spectrum.")
      .def_property(
          "mz", [](PySpectrum& s) { return s.mz; },
          [](PySpectrum& s, const py::object& a) {
            auto v = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
            if (!v) throw py::error_already_set();
            // Assigned only after the conversion succeeded, so a failed one leaves the old array
            // in place.
            s.mz = v;
          },
          "Peak m/z values (numpy float64).")
      .def_property(
          "intensity", [](PySpectrum& s) { return s.intensity; },
          [](PySpectrum& s, const py::object& a) {
            auto v = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
            if (!v) throw py::error_already_set();
            s.intensity = v;
          },
          "Peak intensities (numpy float32).")
      .def("__len__", [](PySpectrum& s) { return s.mz.size(); }, "Number of peaks.")
      .def("__repr__", [](PySpectrum& s) {
        return "<velomar.Spectrum scan " + std::to_string(s.head.getScanNumber()) + ", MS" +
               std::to_string(s.level) + ", " + std::to_string(s.mz.size()) + " peaks>";
      });

  py::class_<Reader>(m, "Reader",
                     "An open spectrum file: iterate it for its spectra in file order, or reader[scan] for one.")
      .def(py::init<const std::string&, const py::object&, int>(), py::arg("path"), py::arg("ms_level") = py::none(),
           py::arg("threads") = 1)
      .def("__iter__", [](Reader& r) -> Reader& { return r; })
      .def("__next__", &Reader::next)
      .def("__getitem__", &Reader::byNumber, py::arg("scan"),
           "The scan of this number (KeyError when the file has none at the reader's level).")
      .def("__len__", &Reader::length,
           "The number of spectra, known once the reader has read to the end of the file (at once for a file of a few\n"
           "scans, as it reads ahead); TypeError before.")
      .def("__enter__", [](Reader& r) -> Reader& { return r; })
      .def("__exit__", [](Reader& r, const py::args&) { r.close(); })
      .def("close", &Reader::close, "Closes the file; reading after raises ValueError.")
      .def_property_readonly("path", &Reader::path)
      .def_property_readonly("format", &Reader::format, "The file's format: \"ms2\", \"mzXML\", \"mzML\", ...")
      .def_property_readonly("ms_level", &Reader::level, "The MS level read, or None for every level.")
      .def_property_readonly("rt_unit", &Reader::rtUnit, "The unit of the file's retention times: \"s\" or \"min\".")
      .def_property_readonly("header", &Reader::header, "The file's header lines (ms1/ms2 H lines, binary headers).")
      .def_property_readonly("threads", &Reader::threads)
      .def_property_readonly("closed", &Reader::isClosed)
      .def("__repr__", [](Reader& r) { return "<velomar.Reader " + r.format() + " " + r.path() + ">"; });

  m.def("write", &writeSpectra, py::arg("path"), py::arg("spectra"), py::arg("header") = py::none(),
        py::arg("mzml_zlib") = false,
        "Writes the spectra to a new file of the format its name ends in; returns how many were written.");
  m.def("convert", &convertFile, py::arg("src"), py::arg("dst"), py::arg("ms_level") = py::none(), py::arg("threads") = 1,
        py::arg("mzml_zlib") = false,
        "Converts the scans of one level of src into dst; returns how many were written.");
  m.def("_read_all_native", &readAllNative, py::arg("path"), py::arg("threads") = 1);
  m.attr("READABLE_FORMATS") = py::tuple(py::cast(formatNames(false)));
  m.attr("WRITABLE_FORMATS") = py::tuple(py::cast(formatNames(true)));
}
