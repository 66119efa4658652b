// The scan index: read from the file's own index when it matches the file, else
// built by one pass of expat over the whole file.
#include <string.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "RampFile.h"
#include "xml/IndexEntry.h"
#include "xml/XmlLimits.h"

namespace {

typedef std::vector<std::pair<int64_t, int64_t>> ScanPositions;  // scan number, file position

// An index text read whole for the plain reader at most: 64 MB holds some
// two million entries.
constexpr int64_t kPlainIndexBytes = int64_t{64} << 20;

// Scan numbers may be sparse, but an index array is allocated up to the highest
// one: a number far above what the file's scans could use is left out.
int64_t highestAllowed(size_t scanCount) {
  int64_t cap = std::max<int64_t>(int64_t{1} << 20, static_cast<int64_t>(scanCount) * 16);
  return std::min<int64_t>(cap, INT_MAX - 1);
}

struct IndexParse {
  XML_Parser parser;
  ScanPositions* positions;
  int depth = 0;
  bool rootIsIndex = false;
  bool inOffset = false;
  int64_t id = 0;
  std::string text;
  bool stop = false;
};

void XMLCALL indexStart(void* userData, const XML_Char* name, const XML_Char** attrs) {
  auto* p = static_cast<IndexParse*>(userData);
  int depth = p->depth++;
  if (depth == 0) {
    p->rootIsIndex = std::strcmp(name, "index") == 0;
    if (!p->rootIsIndex) {
      p->stop = true;
      XML_StopParser(p->parser, XML_FALSE);
    }
    return;
  }
  if (depth == 1 && std::strcmp(name, "offset") == 0) {
    p->inOffset = true;
    p->text.clear();
    p->id = 0;
    for (int i = 0; attrs[i] != nullptr; i += 2) {
      if (std::strcmp(attrs[i], "id") == 0 && !parseIntValue(attrs[i + 1], &p->id)) p->id = 0;
    }
  }
}

void XMLCALL indexEnd(void* userData, const XML_Char*) {
  auto* p = static_cast<IndexParse*>(userData);
  int depth = --p->depth;
  if (depth == 0) {
    p->stop = true;
    XML_StopParser(p->parser, XML_FALSE);
  } else if (depth == 1 && p->inOffset) {
    p->inOffset = false;
    int64_t position = 0;
    if (!parseIntValue(p->text.c_str(), &position)) position = -1;
    p->positions->emplace_back(p->id, position);
  }
}

void XMLCALL indexText(void* userData, const XML_Char* text, int length) {
  auto* p = static_cast<IndexParse*>(userData);
  if (p->inOffset && p->text.size() < 64) p->text.append(text, static_cast<size_t>(length));
}

// True when a scan element with this number starts at position.
bool scanStartsAt(RAMPFILE* file, int64_t position, int64_t number) {
  return indexEntryPointsAt(*file->source, position, IndexEntryClaim{"scan", "num", false, true},
                            std::to_string(number));
}

// The index read with the plain tokenizer, as expat reads it below: the
// offset entries that the index element holds, each with its id and its text.
// False, with positions as they were, for anything the tokenizer leaves to
// expat and for an index cut off, which are then left to expat.
bool plainIndex(const char* data, size_t length, ScanPositions* positions, PlainMarkupScratch* scratch) {
  PlainMarkup markup(data, length, *scratch);
  const size_t before = positions->size();
  bool inOffset = false;
  int64_t id = 0;
  std::string text;
  for (bool first = true;; first = false) {
    const PlainMarkup::Token token = markup.next();
    if (token == PlainMarkup::needMore || token == PlainMarkup::refused ||
        (first && (token != PlainMarkup::startTag || std::strcmp(markup.name(), "index") != 0))) {
      positions->resize(before);
      return false;
    }
    if (token == PlainMarkup::text) {
      if (inOffset && text.size() < 64) text.append(markup.textData(), markup.textLength());
      continue;
    }
    const bool start = token == PlainMarkup::startTag;
    if (start && markup.depth() == (markup.selfClosing() ? 1u : 2u) && std::strcmp(markup.name(), "offset") == 0) {
      inOffset = true;
      text.clear();
      id = 0;
      const char** attrs = markup.attributes();
      for (int i = 0; attrs[i] != nullptr; i += 2) {
        if (std::strcmp(attrs[i], "id") == 0 && !parseIntValue(attrs[i + 1], &id)) id = 0;
      }
    }
    if (start && !markup.selfClosing()) continue;
    // An element ends: the entry, when it is one, and the index, when that is it.
    if (markup.depth() == 0) return true;
    if (markup.depth() == 1 && inOffset) {
      inOffset = false;
      int64_t position = 0;
      if (!parseIntValue(text.c_str(), &position)) position = -1;
      positions->emplace_back(id, position);
    }
  }
}

// The file's own index, when it is where indexOffset says, is complete and its
// first and last scans are where it says: a file whose line ends were changed
// after writing fails the first test, and is then indexed by scanning instead.
bool fileIndex(RAMPFILE* file, int64_t indexOffset, ScanPositions* positions) {
  if (indexOffset <= 0 || indexOffset >= file->size) return false;
  // The index must begin right at indexOffset, not merely somewhere after it.
  const char* data = nullptr;
  if (rampView(file, indexOffset, &data) < 6 || std::memcmp(data, "<index", 6) != 0) return false;
  // The index ends the file but for a few lines; one that reaches further is left to expat.
  const int64_t tail = std::min<int64_t>(file->size - indexOffset, kPlainIndexBytes);
  std::string text(static_cast<size_t>(tail), '\0');
  const bool plain = file->source->read(indexOffset, &text[0], text.size()) == tail &&
                     plainIndex(text.data(), text.size(), positions, &file->plainScratch);
  if (!plain) {
    IndexParse p{};
    p.positions = positions;
    p.parser = rampResetParser(file, &p);
    if (p.parser == nullptr) return false;
    XML_SetElementHandler(p.parser, indexStart, indexEnd);
    XML_SetCharacterDataHandler(p.parser, indexText);
    RampFeed result = rampFeed(file, indexOffset, &p.stop);
    if (result != RampFeed::stopped || !p.rootIsIndex || p.depth != 0) return false;
  }
  if (positions->empty()) return false;
  // An index that lacks a scan's entry would lose that scan.
  if (file->scanCount >= 0 && static_cast<int64_t>(positions->size()) < file->scanCount) return false;
  int64_t cap = highestAllowed(positions->size());
  for (const auto& entry : *positions) {
    if (entry.first < 1 || entry.first > cap || entry.second < 1 || entry.second >= file->size) {
      return false;
    }
  }
  // An index that names a scan twice hides the scan of some other number.
  std::vector<int64_t> numbers;
  numbers.reserve(positions->size());
  for (const auto& entry : *positions) numbers.push_back(entry.first);
  std::sort(numbers.begin(), numbers.end());
  if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) return false;
  auto [lowest, highest] = std::minmax_element(positions->begin(), positions->end());
  return scanStartsAt(file, lowest->second, lowest->first) &&
         scanStartsAt(file, highest->second, highest->first);
}

struct ScanSearch {
  XML_Parser parser;
  const char* element;
  const char* numberName;
  int64_t base;
  ScanPositions* positions;
  size_t unnumbered;
  size_t depth;
  bool tooDeep;
  bool rootClosed;  // the element the pass began with has ended
};

void XMLCALL searchStart(void* userData, const XML_Char* name, const XML_Char** attrs) {
  auto* s = static_cast<ScanSearch*>(userData);
  if (++s->depth > kXmlMostDepth) {
    s->tooDeep = true;
    XML_StopParser(s->parser, XML_FALSE);
    return;
  }
  if (std::strcmp(name, s->element) != 0) return;
  int64_t number = 0;
  for (int i = 0; attrs[i] != nullptr; i += 2) {
    if (std::strcmp(attrs[i], s->numberName) == 0) {
      if (!parseIntValue(attrs[i + 1], &number)) number = 0;
      break;
    }
  }
  if (number >= 1 && number <= INT_MAX - 1) {
    s->positions->emplace_back(number, s->base + XML_GetCurrentByteIndex(s->parser));
  } else {
    ++s->unnumbered;
  }
}

void XMLCALL searchEnd(void* userData, const XML_Char*) {
  auto* s = static_cast<ScanSearch*>(userData);
  if (--s->depth == 0) s->rootClosed = true;
}

// The file position of the first start tag of element at or after from, -1 when none.
int64_t nextStartTag(RAMPFILE* file, int64_t from, const char* element) {
  // Through the handle's window, which moves forward only: a gzip file is
  // then inflated once, not again from an access point for every search.
  const std::string tag = std::string("<") + element;
  for (int64_t at = from;;) {
    const char* data = nullptr;
    const size_t length = rampView(file, at, &data);
    if (length <= tag.size()) return -1;
    const char* const end = data + length;
    for (const char* p = data; p + tag.size() < end;) {
      const void* hit = memmem(p, static_cast<size_t>(end - p), tag.data(), tag.size());
      if (hit == nullptr) break;
      const char* h = static_cast<const char*>(hit);
      if (h + tag.size() >= end) break;
      const char c = h[tag.size()];
      if (c == ' ' || c == '>' || c == '\t' || c == '\n' || c == '\r') return at + (h - data);
      p = h + 1;
    }
    at += static_cast<int64_t>(length - tag.size());
  }
}

// One pass over the file, noting where every scan element starts. Where the
// XML breaks, the pass goes on with the next scan start tag after the break,
// parsed as a fragment of its own, so that damage costs the scans it touches
// and no more; problems are described in error.
void searchFile(RAMPFILE* file, ScanPositions* positions, std::string* error) {
  ScanSearch s{};
  bool mzXML = file->format == RampFormat::mzXML;
  s.element = mzXML ? "scan" : "spectrum";
  s.numberName = mzXML ? "num" : "id";
  s.positions = positions;
  constexpr int kChunk = 1 << 22;
  int64_t from = file->contentStart;
  bool whole = true;  // parsing the document, not a fragment after damage
  size_t resumes = 0;
  for (;;) {
    s.parser = rampResetParser(file, &s);
    if (s.parser == nullptr) return;
    s.base = from;
    s.depth = 0;
    s.tooDeep = false;
    s.rootClosed = false;
    XML_SetElementHandler(s.parser, searchStart, searchEnd);
    int64_t position = from;
    int64_t brokenAt = -1;
    std::string why;
    // A fragment after damage is mostly one scan: it is read through the
    // handle's window (see nextStartTag), in pieces that start small.
    size_t piece = 16384;
    for (;;) {
      int64_t got = 0;
      XML_Status status = XML_STATUS_OK;
      if (whole) {
        void* buffer = XML_GetBuffer(s.parser, kChunk);
        if (buffer == nullptr) break;
        got = std::max<int64_t>(file->source->read(position, static_cast<char*>(buffer), kChunk), 0);
        status = XML_ParseBuffer(s.parser, static_cast<int>(got), got == 0);
      } else {
        const char* data = "";
        got = static_cast<int64_t>(std::min(rampView(file, position, &data), piece));
        piece = std::min<size_t>(piece * 2, kChunk);
        status = XML_Parse(s.parser, got > 0 ? data : "", static_cast<int>(got), got == 0);
      }
      position += got;
      bool last = got == 0;
      if (status != XML_STATUS_OK) {
        brokenAt = s.base + XML_GetCurrentByteIndex(s.parser);
        why = s.tooDeep ? "elements nest deeper than " + std::to_string(kXmlMostDepth)
                        : std::string(XML_ErrorString(XML_GetErrorCode(s.parser)));
        break;
      }
      if (last) break;
    }
    if (brokenAt < 0) break;
    // A fragment ends where the element it began with ends; what follows is
    // the next fragment, not damage.
    const bool fragmentEnded = !whole && s.rootClosed;
    int64_t next = nextStartTag(file, std::max(brokenAt, from + 1), s.element);
    // The first stretches of damage are named; a file broken everywhere is not named scan by scan.
    if (!fragmentEnded && ++resumes <= 3) {
      if (!error->empty()) *error += "; ";
      *error += why + " at byte " + std::to_string(brokenAt) +
                (next < 0 ? ": no scan after it is indexed"
                          : ": indexing goes on with the scan at byte " + std::to_string(next));
    }
    if (next < 0) break;
    from = next;
    whole = false;
  }
  if (resumes > 3) *error += "; and " + std::to_string(resumes - 3) + " more places where the XML breaks";
  if (s.unnumbered > 0) {
    if (!error->empty()) *error += "; ";
    *error += std::to_string(s.unnumbered) + " scan(s) without a valid number left out of the index";
  }
}

}  // namespace

ramp_fileoffset_t getIndexOffset(RAMPFILE* file) {
  if (file == nullptr || file->format != RampFormat::mzXML) return -1;
  // indexOffset sits after the index, near the end, followed by little more than a checksum.
  constexpr int64_t kTail = 4096;
  int64_t start = std::max<int64_t>(0, file->size - kTail);
  std::string tail(static_cast<size_t>(file->size - start), '\0');
  int64_t got = file->source->read(start, &tail[0], tail.size());
  if (got <= 0) return -1;
  tail.resize(static_cast<size_t>(got));
  const std::string tag = "<indexOffset>";
  size_t at = tail.rfind(tag);
  if (at == std::string::npos) return -1;
  size_t end = tail.find('<', at + tag.size());
  if (end == std::string::npos) return -1;
  int64_t offset = 0;
  std::string number = tail.substr(at + tag.size(), end - at - tag.size());
  if (!parseIntValue(number.c_str(), &offset) || offset <= 0) return -1;
  return offset;
}

ramp_fileoffset_t* readIndex(RAMPFILE* file, ramp_fileoffset_t indexOffset, int* lastScan) {
  *lastScan = 0;
  if (file == nullptr) return nullptr;
  file->error.clear();
  ScanPositions positions;
  std::string problems;
  file->indexScanned = false;
  if (file->format != RampFormat::mzXML || !fileIndex(file, indexOffset, &positions)) {
    positions.clear();
    searchFile(file, &positions, &problems);
    file->indexScanned = true;
  }
  int64_t cap = highestAllowed(positions.size());
  int64_t highest = 0;
  size_t dropped = 0;
  for (const auto& entry : positions) {
    if (entry.first > cap) {
      ++dropped;
    } else {
      highest = std::max(highest, entry.first);
    }
  }
  size_t length = static_cast<size_t>(highest) + 2;
  auto* offsets = static_cast<ramp_fileoffset_t*>(std::malloc(length * sizeof(ramp_fileoffset_t)));
  if (offsets == nullptr) {
    file->error = "out of memory for the scan index";
    return nullptr;
  }
  std::fill(offsets, offsets + length, ramp_fileoffset_t{-1});
  // A number written twice keeps its first scan; the others are named.
  size_t repeated = 0;
  std::pair<int64_t, int64_t> firstRepeated{0, 0};
  for (const auto& entry : positions) {
    if (entry.first > cap) continue;
    if (offsets[entry.first] != -1) {
      if (repeated++ == 0) firstRepeated = entry;
      continue;
    }
    offsets[entry.first] = entry.second;
  }
  if (repeated > 0) {
    if (!problems.empty()) problems += "; ";
    problems += std::to_string(repeated) + " scan(s) left out of the index: a scan number met before (first scan " +
                std::to_string(firstRepeated.first) + " at byte " + std::to_string(firstRepeated.second) + ")";
  }
  if (dropped > 0) {
    if (!problems.empty()) problems += "; ";
    problems += std::to_string(dropped) + " scan(s) left out of the index: scan number above " +
                std::to_string(cap);
  }
  file->error = problems;
  *lastScan = static_cast<int>(highest);
  return offsets;
}

bool rampIndexWasScanned(RAMPFILE* file) { return file != nullptr && file->indexScanned; }
