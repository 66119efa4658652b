#include "input/MzmlInput.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Mass.h"
#include "input/MzmlQuickScan.h"
#include "input/Plausible.h"
#include "io/Base64.h"
#include "io/NumberParse.h"
#include "io/ParallelWork.h"
#include "xml/IndexEntry.h"
#include "xml/PlainMarkup.h"

namespace {

constexpr size_t kStreamChunk = 1 << 20;
constexpr size_t kFirstFragmentChunk = 16384;
constexpr size_t kTail = 4096;
constexpr size_t kWindow = 1 << 20;
// A plain file's window grows by more at a time: what it holds ahead of the
// reader is what is decoded ahead on threads, and each round of that costs
// waking them. (A gzip file's stays at kWindow, which keeps its reads, and so
// what it says of damage and its progress, where they were.)
constexpr size_t kPlainWindow = size_t{8} << 20;
// A spectrum longer than this is left to expat, which streams it.
constexpr size_t kMaxElement = size_t{64} << 20;
// Less of the window than this ahead of the reader is not decoded ahead,
// unless it holds the rest of the file.
constexpr size_t kLeastBlock = 64 << 10;

// The number of the item key=N among the blank-separated words of id, -1 when
// there is none.
int64_t idItem(const std::string& id, const char* key) {
  size_t keyLength = std::strlen(key);
  size_t i = 0;
  while (i < id.size()) {
    while (i < id.size() && id[i] == ' ') ++i;
    size_t end = id.find(' ', i);
    if (end == std::string::npos) end = id.size();
    // The word must begin with the whole key, then '=', then at least one character: in
    // "controllerNumber=1 scan=15" the key scan gives 15, and a word such as "prescan=3" does not
    // match.
    if (end - i > keyLength + 1 && id.compare(i, keyLength, key) == 0 && id[i + keyLength] == '=') {
      int64_t value = 0;
      size_t digits = i + keyLength + 1;
      // Stopping once value passes INT_MAX keeps the multiplication far from overflowing int64_t,
      // however many digits the id holds.
      for (; digits < end && id[digits] >= '0' && id[digits] <= '9' && value <= INT_MAX; ++digits) {
        value = value * 10 + (id[digits] - '0');
      }
      // Digits must fill the word to its end, so "scan=12a" is passed over and the search goes on
      // with the next word.
      if (digits == end && value <= INT_MAX) return value;
    }
    i = end;
  }
  return -1;
}

struct RootProbe {
  std::string name;
  std::string id;
};

// The name and id of the first element in bytes, empty when none is there.
RootProbe firstElement(const char* bytes, size_t length) {
  RootProbe probe;
  size_t skip = length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  firstStartTag(bytes + skip, length - skip, "id", true, &probe.name, &probe.id);
  return probe;
}

// The result is shorter than length at the end of the file and empty when the read fails, so
// callers must look at its size.
std::vector<char> readBytes(ByteSource& source, int64_t position, size_t length) {
  std::vector<char> bytes(length);
  int64_t got = source.read(position, bytes.data(), length);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

bool isMzmlRoot(const std::string& name) { return name == "indexedmzML" || name == "mzML"; }

// Collects the entries of the spectrum index. The result counts only when done is set, meaning
// that </indexList> was reached, and bad is not.
struct IndexListParse {
  XML_Parser parser = nullptr;
  std::vector<std::pair<std::string, int64_t>>* offsets = nullptr;
  bool inSpectrumIndex = false;
  bool inOffset = false;
  bool bad = false;
  bool done = false;
  std::string idRef;
  std::string text;
};

void XMLCALL indexListStart(void* userData, const XML_Char* fullName, const XML_Char** attrs) {
  auto* p = static_cast<IndexListParse*>(userData);
  const char* name = mzmlLocalName(fullName);
  if (std::strcmp(name, "index") == 0) {
    // Reset at each index element, so that the offsets of an index with another name, such as one
    // for chromatograms, are not collected.
    p->inSpectrumIndex = false;
    for (int i = 0; attrs[i] != nullptr; i += 2) {
      if (std::strcmp(attrs[i], "name") == 0) p->inSpectrumIndex = std::strcmp(attrs[i + 1], "spectrum") == 0;
    }
  } else if (std::strcmp(name, "offset") == 0 && p->inSpectrumIndex) {
    p->inOffset = true;
    p->idRef.clear();
    p->text.clear();
    for (int i = 0; attrs[i] != nullptr; i += 2) {
      if (std::strcmp(attrs[i], "idRef") == 0) p->idRef = attrs[i + 1];
    }
  }
}

void XMLCALL indexListEnd(void* userData, const XML_Char* fullName) {
  auto* p = static_cast<IndexListParse*>(userData);
  const char* name = mzmlLocalName(fullName);
  if (std::strcmp(name, "offset") == 0 && p->inOffset) {
    p->inOffset = false;
    int64_t position = 0;
    if (!parseIntValue(p->text.c_str(), &position) || position < 0) p->bad = true;
    p->offsets->emplace_back(p->idRef, position);
  } else if (std::strcmp(name, "indexList") == 0) {
    p->done = true;
    XML_StopParser(p->parser, XML_FALSE);
  }
}

void XMLCALL indexListText(void* userData, const XML_Char* text, int length) {
  auto* p = static_cast<IndexListParse*>(userData);
  // Expat may deliver one text in several calls, hence the append. Once 64 bytes are held, further
  // pieces are dropped, which bounds what a damaged offset can collect.
  if (p->inOffset && p->text.size() < 64) p->text.append(text, static_cast<size_t>(length));
}

// How far a spectrum of this many announced peaks can reach: its arrays (two,
// and a few others some writers add) and its markup. -1: not known.
size_t elementReach(int64_t peaks) {
  if (peaks < 0) return kMaxElement;
  return std::min(kMaxElement, 4 * peakTextCap(peaks) + kWindow);
}

// After XML that breaks, the spectra that follow, found by their start tags
// (a read by number parses each and checks its id): every "<spectrum" start
// tag from `from` on, a block at a time.
void indexStartTags(ByteSource& source, int64_t from, std::vector<MzmlIndexEntry>* found) {
  // Blocks one after the other, so that a gzip file is inflated once; a tag cut
  // by a block's end is read apart.
  constexpr size_t kBlock = 1 << 20;
  constexpr size_t kTag = 4096;
  std::vector<char> block(kBlock);
  std::vector<char> cut(kTag);
  PlainMarkupScratch scratch;
  auto take = [&](int64_t position, const char* tag, size_t tagLength) {
    PlainMarkup markup(tag, tagLength, scratch);
    if (markup.next() == PlainMarkup::startTag && std::strcmp(markup.name(), "spectrum") == 0) {
      MzmlIndexEntry entry{position, -1, ""};
      const char** attrs = markup.attributes();
      for (size_t k = 0; attrs[k] != nullptr; k += 2) {
        if (std::strcmp(attrs[k], "id") == 0) entry.id = attrs[k + 1];
        if (std::strcmp(attrs[k], "index") == 0 && !parseIntValue(attrs[k + 1], &entry.index)) entry.index = -1;
      }
      found->push_back(entry);
    }
  };
  auto takeApart = [&](int64_t position) {
    const int64_t got = source.read(position, cut.data(), kTag);
    if (got > 0) take(position, cut.data(), static_cast<size_t>(got));
  };
  char junction[16];
  for (int64_t at = from;; at += static_cast<int64_t>(kBlock)) {
    const int64_t got = source.read(at, block.data(), block.size());
    if (got <= 0) return;
    const size_t size = static_cast<size_t>(got);
    // A tag that begins in the block before and goes on in this one.
    if (at > from && size >= 8) {
      std::memcpy(junction + 8, block.data(), 8);
      const void* hit = memmem(junction, 16, "<spectrum", 9);
      if (hit != nullptr && static_cast<const char*>(hit) < junction + 8)
        takeApart(at - 8 + (static_cast<const char*>(hit) - junction));
    }
    if (size >= 8) std::memcpy(junction, block.data() + size - 8, 8);
    for (size_t i = 0; i < size;) {
      const void* hit = memmem(block.data() + i, size - i, "<spectrum", 9);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const char*>(hit) - block.data());
      if (size - i < kTag && size == kBlock) {
        takeApart(at + static_cast<int64_t>(i));
      } else {
        take(at + static_cast<int64_t>(i), block.data() + i, size - i);
      }
      ++i;
    }
    if (size < kBlock) return;
  }
}

// A fragment pass that the handlers ended at damage: a spectrum beginning
// inside the one parsed (which is then read from there), or nesting too deep.
bool cutShort(const MzmlParser& p, int64_t* next, std::string* why) {
  if (p.nestedAt >= 0) {
    *why = "it is not closed before the spectrum at byte " + std::to_string(p.nestedAt);
    *next = p.nestedAt;
    return true;
  }
  if (p.tooDeepAt >= 0) {
    *why = "its elements nest deeper than " + std::to_string(kMzmlMostDepth) + " at byte " + std::to_string(p.tooDeepAt);
    *next = -1;
    return true;
  }
  return false;
}

}  // namespace

// Tried in this order: "scan=15" gives 15, "index=4" gives 5 because that count starts at 0, and
// "spectrum=7" gives 7. Otherwise the index passed in decides, so 0 gives 1, and a negative one
// gives 0. A "scan=0" does not count as a number and falls through to the next choice.
int mzmlScanNumber(const std::string& id, int64_t index) {
  int64_t scan = idItem(id, "scan");
  if (scan >= 1) return static_cast<int>(scan);
  int64_t item = idItem(id, "index");
  if (item >= 0 && item < INT_MAX) return static_cast<int>(item + 1);
  item = idItem(id, "spectrum");
  if (item >= 1) return static_cast<int>(item);
  if (index >= 0 && index < INT_MAX) return static_cast<int>(index + 1);
  return 0;
}

bool isMzmlFile(const char* fileName) {
  std::unique_ptr<ByteSource> source = openByteSource(fileName);
  if (source == nullptr) return false;
  std::vector<char> head = readBytes(*source, 0, 65536);
  return isMzmlRoot(firstElement(head.data(), head.size()).name);
}

std::string xmlRootName(const char* bytes, size_t length) { return firstElement(bytes, length).name; }

MzmlInput::~MzmlInput() {
  mzmlFreeParser(streamParser);
  mzmlFreeParser(fragmentParser);
}

void MzmlInput::report(const std::string& what) const {
  messages.print(stderr, "ERROR: Failure reading %s: %s\n", fileName.c_str(), what.c_str());
}

void MzmlInput::reportScan(int scanNumber, const std::string& what) {
  messages.print(stderr, "ERROR: Failure reading scan %d of %s: %s\n", scanNumber, fileName.c_str(), what.c_str());
  // The advice on converting the file is printed once per input, however many scans run into the
  // same compression.
  if (!adviceGiven && what.find("MS-Numpress") != std::string::npos) {
    adviceGiven = true;
    messages.print(stderr,
                   "Convert the file without MS-Numpress compression and read the result, for example with "
                   "msconvert %s --mzML (leaving out the --numpress options), or with OpenMS FileConverter.\n",
                   fileName.c_str());
  }
}

std::unique_ptr<ScanInput> MzmlInput::open(const char* fileName, const InputSettings& settings) {
  std::unique_ptr<MzmlInput> input(new MzmlInput(*settings.filter, *settings.messages));
  if (!input->openFile(fileName)) {
    settings.messages->print(stderr, "ERROR: Failure reading input file %s: %s\n", fileName != nullptr ? fileName : "",
                             input->error().c_str());
    return nullptr;
  }
  return input;
}

bool MzmlInput::openFile(const char* name) {
  twins.clear();
  source = openByteSource(name, &why, &messages);
  if (source == nullptr) return false;
  windowStep = source->compressed() ? kWindow : kPlainWindow;
  windowStart = 0;
  windowLength = 0;
  fileName = name;
  groups.clear();
  index = Index();
  cursor = 0;
  streaming = true;
  streamEnded = false;
  spectraStreamed = 0;
  readInOrder.clear();
  spectrum.reset();
  if (ahead != nullptr) ahead->clear();
  taken = nullptr;

  std::vector<char> head = readBytes(*source, 0, 3);
  int64_t start = head.size() == 3 && std::memcmp(head.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  contentStart = start;
  streamParser.groups = &groups;
  streamParser.spectrum = &spectrum;
  streamParser.filter = nullptr;
  if (!mzmlBeginPass(streamParser, MzmlPass::stream, source.get(), start, 65536)) {
    why = "out of memory";
    source.reset();
    return false;
  }
  // The head, up to the first spectrum: the parameter groups that spectra refer to.
  streamParser.suspendAtFirstSpectrum = true;
  MzmlFed fed = mzmlRun(streamParser, false);
  if (!isMzmlRoot(streamParser.rootName)) {
    why = fed == MzmlFed::readError ? source->error() : "not an mzML file";
    source.reset();
    return false;
  }
  spectrumCount = streamParser.spectrumCount;
  // Room for every number up front; a count that lies costs no more than memory for it.
  if (spectrumCount > 0) {
    try {
      readInOrder.reserve(static_cast<size_t>(std::min<int64_t>(spectrumCount, int64_t{1} << 20)));
    } catch (...) {
    }
  }
  if (fed == MzmlFed::suspended && streamParser.atFirstSpectrum) {
    // The spectra are read from here on by parseSpectrum, not by this parser.
    streamPos = spectrum.offset;
    mzmlFreeParser(streamParser);
    return true;
  }
  streamEnded = true;
  if (streamParser.tooDeepAt >= 0) {
    report("its elements nest deeper than " + std::to_string(kMzmlMostDepth) + " at byte " +
           std::to_string(streamParser.tooDeepAt) + "; no spectrum is read");
  } else if (xmlBroken(fed) || fed == MzmlFed::readError) {
    report(problem(streamParser, fed) + "; no spectrum is read");
  }
  mzmlFreeParser(streamParser);
  return true;
}

std::string MzmlInput::problem(MzmlParser& p, MzmlFed fed) const {
  if (fed == MzmlFed::readError) return source->error();
  return p.feed.errorText(p.parser);
}

bool MzmlInput::windowFrom(int64_t at) {
  int64_t windowEnd = windowStart + static_cast<int64_t>(windowLength);
  if (at < windowStart || at > windowEnd) {
    windowStart = at;
    windowLength = 0;
  } else if (at - windowStart > static_cast<int64_t>(std::max(windowStep, windowLength / 2))) {
    // What lies before at is not needed again: keep the window small, moving
    // no more than what was read since.
    size_t drop = static_cast<size_t>(at - windowStart);
    std::memmove(window.data(), window.data() + drop, windowLength - drop);
    windowLength -= drop;
    windowStart = at;
  }
  return true;
}

int64_t MzmlInput::readForWindow(int64_t position, char* buffer, size_t length) {
  constexpr size_t kPiece = 256 << 10;
  if (pool == nullptr || source->compressed() || length < 2 * kPiece) return source->read(position, buffer, length);
  const size_t pieces = std::min(pool->threads(), length / kPiece);
  try {
    while (twins.size() < pieces) {
      std::unique_ptr<ByteSource> twin = source->twin();
      if (twin == nullptr) return source->read(position, buffer, length);
      twins.push_back(std::move(twin));
    }
  } catch (...) {  // no memory for another: read at once
    return source->read(position, buffer, length);
  }
  const size_t each = (length + pieces - 1) / pieces;
  std::atomic<bool> whole{true};
  pool->forEach(pieces, [&](size_t i) {
    const size_t from = i * each;
    const size_t n = std::min(each, length - from);
    if (twins[i]->read(position + static_cast<int64_t>(from), buffer + from, n) != static_cast<int64_t>(n)) whole = false;
  });
  // The end of the file, or an error, in the range: the source says how much there is.
  return whole ? static_cast<int64_t>(length) : source->read(position, buffer, length);
}

bool MzmlInput::windowGrow(bool doubling) {
  if (windowLength >= kMaxElement) return false;
  // Doubling: a long spectrum is scanned again only a few times.
  size_t more = doubling ? std::max(windowStep, windowLength) : windowStep;
  if (window.size() < windowLength + more) window.resize(windowLength + more);
  int64_t got = readForWindow(windowStart + static_cast<int64_t>(windowLength), window.data() + windowLength, more);
  if (got <= 0) return false;
  windowLength += static_cast<size_t>(got);
  return true;
}

int64_t MzmlInput::findInFile(int64_t from, const char* pattern, size_t within) {
  const size_t patternLength = std::strlen(pattern);
  windowFrom(from);
  size_t searched = 0;  // bytes from `from` on already searched
  for (;;) {
    size_t begin = static_cast<size_t>(from - windowStart);
    if (windowLength > begin + searched) {
      const char* base = window.data() + begin;
      const void* hit = memmem(base + searched, windowLength - begin - searched, pattern, patternLength);
      if (hit != nullptr) return from + (static_cast<const char*>(hit) - base);
      searched = windowLength - begin >= patternLength ? windowLength - begin - patternLength + 1 : 0;
    }
    if (searched >= within) return -2;
    if (!windowGrow(false)) return windowLength >= kMaxElement ? -2 : -1;
  }
}

// Null when fewer than length bytes can be had from at on. The pointer holds until the window next
// moves or grows.
const char* MzmlInput::bytesAt(int64_t at, size_t length) {
  windowFrom(at);
  while (windowLength - static_cast<size_t>(at - windowStart) < length) {
    if (!windowGrow(false)) return nullptr;
  }
  return window.data() + (at - windowStart);
}

void MzmlInput::readAheadOn(WorkerPool* threads) {
  pool = threads;
  ahead.reset();
  twins.clear();
  taken = nullptr;
  if (source != nullptr) source->inflateAhead(threads != nullptr);
}

bool MzmlInput::takeAhead(int64_t offset, int64_t* next) {
  if (pool == nullptr) return false;
  // parseSpectrum's first step, which it then repeats to no effect.
  const char* data = bytesAt(offset, 1);
  if (data == nullptr) return false;
  const size_t held = windowLength - static_cast<size_t>(offset - windowStart);
  if (ahead == nullptr || !ahead->covers(offset, filter)) {
    // Only what the window holds is decoded: the reads of the file stay those
    // of reading without threads. A window about to be refilled is left to
    // parseSpectrum, whose refill brings the next block.
    const bool toTheEnd = source->size() == windowStart + static_cast<int64_t>(windowLength);
    if (held < kLeastBlock && !toTheEnd) return false;
    try {
      if (ahead == nullptr) ahead.reset(new MzmlReadAhead(*pool, groups));
      ahead->decode(data, held, offset, filter);
    } catch (...) {  // no memory for it: read without
      if (ahead != nullptr) ahead->clear();
      return false;
    }
  }
  MzmlAheadSpectrum* found = ahead->at(offset);
  // parseSpectrum's quick scan of the window would read this element whole in
  // one go, as the thread did, with the same result.
  if (found == nullptr || !found->clean || found->length > held) return false;
  std::swap(spectrum, found->spectrum);
  taken = found;
  *next = offset + static_cast<int64_t>(found->length);
  return true;
}

bool MzmlInput::parseSpectrum(int64_t offset, int64_t* next, std::string* failure, bool* notThere) {
  *notThere = false;
  taken = nullptr;
  for (MzmlParser* p : {&fragmentParser}) {
    p->groups = &groups;
    p->spectrum = &spectrum;
    p->filter = &filter;
  }
  // The quick scanner first, over as much of the file as the window holds.
  for (const char* data = bytesAt(offset, 1); data != nullptr;) {
    size_t length = 0;
    size_t available = windowLength - static_cast<size_t>(offset - windowStart);
    MzmlQuick quick = mzmlQuickScan(fragmentParser, quickBuffers, data, available, offset, &length);
    if (quick == MzmlQuick::done) {
      *next = offset + static_cast<int64_t>(length);
      return true;
    }
    if (cutShort(fragmentParser, next, failure)) return false;
    // A spectrum longer than its announced peaks can need is left to expat, which streams it.
    const size_t held = windowLength - static_cast<size_t>(offset - windowStart);
    if (quick == MzmlQuick::gaveUp ||
        (spectrum.offset == offset && held > elementReach(spectrum.defaultArrayLength)) || !windowGrow(true))
      break;
    data = window.data() + (offset - windowStart);
  }
  // The end is looked for as far as the spectrum's announced peaks can reach.
  const size_t reach = elementReach(spectrum.offset == offset ? spectrum.defaultArrayLength : -1);
  int64_t endTag = findInFile(offset, "</spectrum>", reach);
  fragmentParser.feed.setTextLimit(std::min(reach, size_t{16} << 20));
  if (!mzmlBeginPass(fragmentParser, MzmlPass::fragment, source.get(), offset, kFirstFragmentChunk)) {
    *failure = "out of memory";
    return false;
  }
  MzmlFed fed = mzmlRun(fragmentParser, false);
  if (fragmentParser.spectrumDone && fragmentParser.rootName == "spectrum") {
    *next = fragmentParser.parsedTo;
    return true;
  }
  if (cutShort(fragmentParser, next, failure)) return false;
  *notThere = fragmentParser.rootName != "spectrum" && fed != MzmlFed::readError;
  *failure = problem(fragmentParser, fed);
  // A damaged spectrum whose end is known is passed over; reading goes on after it.
  *next = endTag >= 0 ? endTag + static_cast<int64_t>(std::strlen("</spectrum>")) : -1;
  return false;
}

bool MzmlInput::streamNext() {
  taken = nullptr;
  while (!streamEnded) {
    // Between spectra: blanks, comments, the next spectrum or the end of the list.
    const char* head = bytesAt(streamPos, 16);
    while (head != nullptr && (*head == ' ' || *head == '\t' || *head == '\n' || *head == '\r')) {
      // Where bytesAt would neither move nor grow the window, it is the next byte.
      const int64_t at = ++streamPos;
      if (at - windowStart <= static_cast<int64_t>(std::max(windowStep, windowLength / 2)) &&
          windowStart + static_cast<int64_t>(windowLength) - at >= 16) {
        ++head;
      } else {
        head = bytesAt(at, 16);
      }
    }
    if (head == nullptr) {
      streamEnded = true;
      report("the file ends inside its spectrum list");
      return false;
    }
    if (std::memcmp(head, "</spectrumList", 14) == 0) {
      streamEnded = true;
      return false;
    }
    bool openComment = false;
    if (std::memcmp(head, "<!--", 4) == 0) {
      int64_t close = findInFile(streamPos, "-->");
      if (close >= 0) {
        streamPos = close + 3;
        continue;
      }
      openComment = true;  // what follows is commented out
      head = bytesAt(streamPos, 16);  // the search moved the window
      if (head == nullptr) continue;
    }
    std::string failure = "no spectrum starts at byte " + std::to_string(streamPos);
    int64_t next = -1;
    bool notThere = true;
    bool isSpectrum = std::memcmp(head, "<spectrum", 9) == 0 && (head[9] == ' ' || head[9] == '>' || head[9] == '/' ||
                                                                  head[9] == '\t' || head[9] == '\n' || head[9] == '\r');
    if (isSpectrum && (takeAhead(streamPos, &next) || parseSpectrum(streamPos, &next, &failure, &notThere))) {
      streamPos = next;
      ++spectraStreamed;
      return true;
    }
    if (isSpectrum && next > 0) {
      // The spectrum is damaged but ends where it should: the next one is read.
      ++spectraStreamed;
      int64_t spectrumIndex = spectrum.index >= 0 ? spectrum.index : spectraStreamed - 1;
      reportScan(spectrum.offset == streamPos ? mzmlScanNumber(spectrum.id, spectrumIndex) : 0, failure);
      streamPos = next;
      continue;
    }
    streamEnded = true;
    int64_t damage = streamPos;
    // The file's own index, when it checks out, leads past the damage; a pass
    // would stop at the same place, so only the file's index helps.
    if (index.from == IndexSource::none && loadFileIndex()) {
      index.from = IndexSource::fileIndex;
      buildLookup();
    }
    if (index.from == IndexSource::fileIndex) {
      streaming = false;
      const std::vector<Entry>& entries = index.entries;
      cursor = static_cast<size_t>(std::upper_bound(entries.begin(), entries.end(), damage,
                                                    [](int64_t at, const Entry& e) { return at < e.offset; }) -
                                   entries.begin());
      report(failure + "; reading goes on with the next spectrum in the file's index");
    } else if (int64_t resume = openComment ? -1 : nextSpectrumStart(damage + 1); resume > 0) {
      // Damage ends where the next spectrum begins: the spectra after it are read.
      report(failure + "; reading goes on with the spectrum at byte " + std::to_string(resume));
      streamEnded = false;
      streamPos = resume;
    } else {
      report(failure + "; no spectrum after it is read");
    }
  }
  return false;
}

int64_t MzmlInput::nextSpectrumStart(int64_t from) {
  for (;;) {
    // A window at a time, so that damage of any length is passed over.
    int64_t at = findInFile(from, "<spectrum", kWindow);
    if (at == -2) {
      from = windowStart + static_cast<int64_t>(windowLength) - 9;
      continue;
    }
    if (at < 0) return -1;
    const char* tag = bytesAt(at, 10);
    if (tag == nullptr) return -1;
    const char c = tag[9];
    if (c == ' ' || c == '>' || c == '\t' || c == '\n' || c == '\r') return at;
    from = at + 1;
  }
}

bool MzmlInput::parseAt(size_t position, bool quiet) {
  const Entry& entry = index.entries[position];
  int64_t next = -1;
  bool notThere = false;
  std::string failure;
  if (parseSpectrum(entry.offset, &next, &failure, &notThere)) return true;
  if (quiet) return false;
  if (notThere) {
    reportScan(entry.scanNumber, "no spectrum starts at byte " + std::to_string(entry.offset) + ", where the index puts it");
  } else {
    reportScan(entry.scanNumber, failure);
  }
  return false;
}

bool MzmlInput::loadFileIndex() const {
  int64_t size = sizeOfSource(*source);  // a gzip file's by a pass of the fast inflater
  if (size <= 0) return false;
  int64_t tailStart = std::max<int64_t>(0, size - static_cast<int64_t>(kTail));
  std::vector<char> tail = readBytes(*source, tailStart, kTail);
  std::string text(tail.begin(), tail.end());
  const std::string tag = "<indexListOffset>";
  size_t at = text.rfind(tag);
  if (at == std::string::npos) return false;
  size_t end = text.find('<', at + tag.size());
  int64_t listOffset = 0;
  if (end == std::string::npos || !parseIntValue(text.substr(at + tag.size(), end - at - tag.size()).c_str(), &listOffset) ||
      listOffset <= 0 || listOffset >= size) {
    return false;
  }
  std::vector<std::pair<std::string, int64_t>> offsets;
  IndexListParse list;
  list.parser = XML_ParserCreate("ISO-8859-1");
  list.offsets = &offsets;
  if (list.parser == nullptr) return false;
  XML_SetUserData(list.parser, &list);
  XML_SetElementHandler(list.parser, indexListStart, indexListEnd);
  XML_SetCharacterDataHandler(list.parser, indexListText);
  std::vector<char> bytes = readBytes(*source, listOffset, static_cast<size_t>(size - listOffset));
  // Some writers point at the line end before the tag.
  size_t lead = 0;
  while (lead < bytes.size() && lead < 4 && (bytes[lead] == '\n' || bytes[lead] == '\r' || bytes[lead] == ' ')) ++lead;
  bool startsThere = bytes.size() > lead + 10 && std::memcmp(bytes.data() + lead, "<indexList", 10) == 0;
  if (startsThere) XML_Parse(list.parser, bytes.data() + lead, static_cast<int>(bytes.size() - lead), XML_FALSE);
  XML_ParserFree(list.parser);
  if (!startsThere || !list.done || list.bad || offsets.empty()) return false;
  // An index that lacks entries would hide those spectra from reading by number.
  if (spectrumCount >= 0 && static_cast<int64_t>(offsets.size()) < spectrumCount) return false;

  // The first and last entries must point at spectra with their ids.
  for (const auto* probe : {&offsets.front(), &offsets.back()}) {
    if (!indexEntryPointsAt(*source, probe->second, IndexEntryClaim{"spectrum", "id", true, false}, probe->first))
      return false;
  }
  std::vector<Entry>& entries = index.entries;
  entries.clear();
  for (size_t i = 0; i < offsets.size(); ++i) {
    entries.push_back(Entry{offsets[i].second, mzmlScanNumber(offsets[i].first, static_cast<int64_t>(i)),
                            offsets[i].first});
  }
  // Reading in file order walks the entries by position.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  return true;
}

void MzmlInput::indexByPass() const {
  std::vector<MzmlIndexEntry> found;
  MzmlParamGroups unused;  // the groups were read with the head
  MzmlParser pass;
  pass.groups = &unused;
  pass.entries = &found;
  if (mzmlBeginPass(pass, MzmlPass::index, source.get(), contentStart, kStreamChunk)) {
    MzmlFed fed = mzmlRun(pass, false);
    if (xmlBroken(fed) || fed == MzmlFed::readError) {
      const size_t before = found.size();
      if (xmlBroken(fed)) indexStartTags(*source, mzmlPosition(pass), &found);
      report(problem(pass, fed) + (found.size() > before ? "; the spectra after it are indexed by their start tags"
                                                          : "; spectra after it cannot be read by scan number"));
    }
  }
  mzmlFreeParser(pass);
  index.entries.clear();
  for (size_t i = 0; i < found.size(); ++i) {
    int64_t position = found[i].index >= 0 ? found[i].index : static_cast<int64_t>(i);
    index.entries.push_back(Entry{found[i].offset, mzmlScanNumber(found[i].id, position), found[i].id});
  }
}

// Runs once: from is set even when the pass finds nothing, so an empty file is not parsed again on
// each call.
void MzmlInput::ensureIndex() const {
  if (index.from != IndexSource::none) return;
  if (loadFileIndex()) {
    index.from = IndexSource::fileIndex;
  } else {
    indexByPass();
    index.from = IndexSource::pass;
  }
  buildLookup();
}

// Must follow any change of entries, as the pairs hold positions in it. Scan numbers 5, 3, 5 give
// (3,1), (5,0), (5,2), and a search for 5 lands on position 0.
void MzmlInput::buildLookup() const {
  index.byScanNumber.clear();
  index.highestScan = 0;
  for (size_t i = 0; i < index.entries.size(); ++i) {
    index.byScanNumber.emplace_back(index.entries[i].scanNumber, i);
    index.highestScan = std::max(index.highestScan, index.entries[i].scanNumber);
  }
  // Stable: of equal numbers the first in the file is found.
  std::stable_sort(index.byScanNumber.begin(), index.byScanNumber.end(),
                   [](const std::pair<int, size_t>& a, const std::pair<int, size_t>& b) { return a.first < b.first; });
}

// The first call may parse the whole file, when it has no usable index of its own.
int MzmlInput::lastScan() const {
  if (source == nullptr) return -1;
  ensureIndex();
  return index.highestScan;
}

// Progress is counted in bytes while streaming and in index entries afterwards, so the figure can
// jump when the reading changes over. An ended stream or an empty index counts as fully read.
int MzmlInput::percent() const {
  if (source == nullptr) return 0;
  double fraction = 1;
  if (streaming) {
    if (!streamEnded) fraction = source->fractionRead(streamPos);
  } else if (!index.entries.empty()) {
    fraction = static_cast<double>(cursor) / static_cast<double>(index.entries.size());
  }
  return percentOf(fraction);
}

bool MzmlInput::deliver(Spectrum& spec, int scanNumber) {
  struct Forget {
    MzmlSpectrum& s;
    ~Forget() { s.forgetInPlaceTexts(); }
  } forget{spectrum};
  spec.clear();
  const MzmlSpectrum& s = spectrum;
  spec.setNativeId(s.id);
  if (!s.problem.empty()) {
    reportScan(scanNumber, s.problem);
    return false;
  }
  if (!levelPasses(filter, s.msLevel)) return false;
  spec.setMsLevel(s.msLevel);
  spec.setScanNumber(scanNumber, false);
  spec.setScanNumber(scanNumber, true);
  spec.setRTime(retentionTimeAsFloat(s.retentionTime));
  spec.setActivationMethod(s.activation);
  if (s.msLevel > 1) {
    double mz = s.precursorMz();
    spec.setIsolationWidth(s.isolationWidth());
    if (!mzmlPrecursorUsable(s)) {
      // Damage or a made-up value: the scan is kept without it.
      messages.print(stderr,
                     "ERROR: Scan %d of %s: its precursor m/z %g is not a number from 0 to 10000000; the scan is kept "
                     "without precursor m/z and charge\n",
                     scanNumber, fileName.c_str(), mz);
    } else {
      spec.setMZ(mz);
      for (int z : s.charges) spec.addZState(z, z * mz - (z - 1) * kProtonMass);
      // One state per further selected ion, from its own m/z (one outside the
      // range of a precursor m/z says nothing of the precursor and is left out).
      for (const MzmlSpectrum::Ion& ion : s.moreIons) {
        if (ion.mz >= 0 && mzInRange(ion.mz)) spec.addZState(ion.charge, ion.charge * ion.mz - (ion.charge - 1) * kProtonMass);
      }
    }
  }
  if (!s.filterString.empty()) {
    std::string filterText = s.filterString.substr(0, 256);
    spec.setRawFilter(&filterText[0]);
  }
  std::string failure;
  if (taken != nullptr && taken->peaksRead) {
    // Decoded ahead, with nothing to say.
    mzmlAddPeaks(s, buffers, spec, &failure, &taken->peaks);
    return true;
  }
  if (!mzmlAddPeaks(s, buffers, spec, &failure)) {
    reportScan(scanNumber, failure);
    spec.clear();
    return false;
  }
  reportNegativeMz(messages, *spec.getPeaks(), scanNumber, fileName.c_str());
  return true;
}

// Called before deliver, so a spectrum that the filter later rejects still claims its number.
// Reads by number do not come through here and may return the same scan repeatedly.
bool MzmlInput::firstOfItsNumber(int scanNumber) {
  if (readInOrder.insert(scanNumber).second) return true;
  reportScan(scanNumber, "a second spectrum with this number (" + spectrum.id + ") is left out");
  return false;
}

bool MzmlInput::readScan(Spectrum& spec, int wantedScan) {
  spec.clear();
  if (source == nullptr) return false;
  if (wantedScan != 0) {
    ensureIndex();
    // A file index that misleads here (the file was changed after it was
    // written) gives way to indexing by a pass, once.
    const std::vector<Entry>& entries = index.entries;
    for (int attempt = 0;; ++attempt) {
      bool mayRetry = attempt == 0 && index.from == IndexSource::fileIndex;
      const auto& byScanNumber = index.byScanNumber;
      auto found = std::lower_bound(byScanNumber.begin(), byScanNumber.end(), wantedScan,
                                    [](const std::pair<int, size_t>& e, int n) { return e.first < n; });
      if (found == byScanNumber.end() || found->first != wantedScan) return false;
      size_t position = found->second;
      streaming = false;
      cursor = position + 1;
      bool parsed = parseAt(position, mayRetry);
      if (parsed && spectrum.id == entries[position].id) {
        int64_t spectrumIndex = spectrum.index >= 0 ? spectrum.index : static_cast<int64_t>(position);
        return deliver(spec, mzmlScanNumber(spectrum.id, spectrumIndex));
      }
      if (!mayRetry) {
        if (parsed) reportScan(wantedScan, "the spectrum at byte " + std::to_string(entries[position].offset) +
                                               " is " + spectrum.id + ", not the one the index names");
        return false;
      }
      indexByPass();
      index.from = IndexSource::pass;
      buildLookup();
    }
  }
  if (streaming) {
    while (streamNext()) {
      int64_t spectrumIndex = spectrum.index >= 0 ? spectrum.index : spectraStreamed - 1;
      int scanNumber = mzmlScanNumber(spectrum.id, spectrumIndex);
      if (!firstOfItsNumber(scanNumber)) continue;
      if (deliver(spec, scanNumber)) return true;
    }
    if (streaming) return false;  // else the index leads past damage
  }
  while (cursor < index.entries.size()) {
    size_t position = cursor++;
    if (!parseAt(position, false)) continue;
    int64_t spectrumIndex = spectrum.index >= 0 ? spectrum.index : static_cast<int64_t>(position);
    int scanNumber = mzmlScanNumber(spectrum.id, spectrumIndex);
    if (!firstOfItsNumber(scanNumber)) continue;
    if (deliver(spec, scanNumber)) return true;
  }
  return false;
}
