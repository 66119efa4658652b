// One pass of expat over one scan element (mzXML scan or mzData spectrum),
// collecting its header values and, for the peaks, its binary arrays as text.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "RampFile.h"
#include "xml/XmlLimits.h"

namespace {

// A precursor m/z longer than this is no number; the rest of its text is not kept.
constexpr size_t kKeptTextCap = 256;

struct ScanParse {
  RAMPFILE* file;
  XML_Parser parser;
  RampScan* scan;
  bool headerOnly;
  bool stop = false;
  bool rootSeen = false;
  bool notAScan = false;
  std::string badValue;  // why the scan was refused, when a value made no sense
  int depth = 0;
  // Peak text read straight from the file (see beginText).
  int64_t offset = 0;
  bool rawText = false;
  std::vector<RampSkip>* skips = nullptr;
  bool again = false;      // a text was read: parse again without it
  bool rawFailed = false;  // the text holds markup: parse again with expat reading it
  bool cutOff = false;
  RampArray* collecting = nullptr;
  // Read by rampReadPlainMarkup rather than expat.
  bool plain = false;
  int64_t plainTagEnd = -1;
  // mzXML
  bool precursorSeen = false;
  bool inPrecursorMz = false;
  std::string precursorText;
  // mzData
  bool inSpectrumInstrument = false;
  int precursorCount = 0;
  bool inFirstPrecursor = false;
  bool mzSeen = false;
  bool chargeSeen = false;
  bool mzLengthSeen = false;
  int arrayKind = -1;  // 0 inside mzArrayBinary, 1 inside intenArrayBinary
};

const char* attribute(const XML_Char** attrs, const char* name) {
  for (int i = 0; attrs[i] != nullptr; i += 2) {
    if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
  }
  return nullptr;
}

// A count or level that must fit an int; 0 when absent or unreadable.
int intAttribute(const XML_Char** attrs, const char* name) {
  const char* text = attribute(attrs, name);
  int64_t value = 0;
  if (text == nullptr || !parseIntValue(text, &value)) return 0;
  if (value < 0) return 0;
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void stopPass(ScanParse* p) {
  p->stop = true;
  if (!p->plain) XML_StopParser(p->parser, XML_FALSE);
}

void finish(ScanParse* p) {
  p->scan->complete = true;
  stopPass(p);
}

void refuse(ScanParse* p, const std::string& why) {
  p->badValue = why;
  stopPass(p);
}

// A precursor m/z is a positive number, or 0 where a writer knew none; anything
// else is marked NaN for the reader to report.
double precursorValue(const char* text) {
  double mz = 0;
  if (text != nullptr && parseDoubleValue(text, &mz) && mz >= 0) return mz == 0 ? 0 : mz;
  return std::nan("");
}

// Nesting beyond any scan format is damage, and each open element costs expat memory.
bool tooDeep(ScanParse* p, int depth) {
  if (static_cast<size_t>(depth) < kXmlMostDepth) return false;
  refuse(p, "its elements nest deeper than " + std::to_string(kXmlMostDepth));
  return true;
}

using RawText = RampRawText;

void appendText(void* text, const char* piece, size_t length) { static_cast<std::string*>(text)->append(piece, length); }

RawText readRawText(RAMPFILE* file, int64_t start, std::string* text, int64_t* end, size_t maxLength) {
  text->clear();
  return rampReadRawText(file, start, appendText, text, end, maxLength);
}

// The values a scan's arrays hold, as its header announces them: mzXML's pairs
// (two values a peak), or mzData's arrays of one value a peak.
int64_t announcedValues(const RampScan& scan, const RampArray& array) {
  const int64_t peaks = std::max<int64_t>(scan.header.peakCount, array.length);
  return array.content == RampArray::pairs ? 2 * peaks : peaks;
}

std::string tooLongText(const RampScan& scan) {
  return "a peak array's text is longer than the " + std::to_string(std::max(scan.header.peakCount, 0)) +
         " announced peaks can need";
}

// The file position just past the start tag being reported.
int64_t tagEnd(ScanParse* p) {
  if (p->plain) return p->offset + p->plainTagEnd;
  int64_t index = XML_GetCurrentByteIndex(p->parser);
  int count = XML_GetCurrentByteCount(p->parser);
  if (count <= 0) return -1;
  return rampFilePosition(p->offset, p->skips, index + count - 1) + 1;
}

bool emptyElement(RAMPFILE* file, int64_t end) {
  const char* data = nullptr;
  return rampView(file, end - 2, &data) >= 1 && data[0] == '/';
}

// An array's text is read straight from the file and the pass is begun again
// with that stretch left out, so that expat does not tokenize megabytes of
// base64; an array whose text holds markup is left to expat.
void beginText(ScanParse* p, RampArray* target) {
  int64_t start = p->rawText ? tagEnd(p) : -1;
  if (start < 0) {
    p->collecting = target;
    return;
  }
  RAMPFILE* file = p->file;
  if (emptyElement(file, start)) return;
  for (const RampSkip& skip : *p->skips) {
    if (skip.start == start) return;  // read by an earlier pass
  }
  int64_t end = 0;
  RawText result = readRawText(file, start, &target->text, &end, peakTextCap(announcedValues(*p->scan, *target)));
  if (result == RawText::cutOff) {
    p->cutOff = true;
  } else if (result == RawText::tooLong) {
    target->text.clear();
    p->badValue = tooLongText(*p->scan);
  } else if (result == RawText::markup) {
    p->rawFailed = true;
  } else {
    RampSkip skip{start, end - start};
    auto at = std::lower_bound(p->skips->begin(), p->skips->end(), skip,
                               [](const RampSkip& a, const RampSkip& b) { return a.start < b.start; });
    p->skips->insert(at, skip);
    p->again = true;
  }
  stopPass(p);
}

// Everything the scan needs comes before the end of its peak arrays, so the pass
// ends there: damage after the arrays (a broken closing tag, say) costs nothing.
void peaksDone(ScanParse* p) {
  const RampArray& first = p->scan->arrays[0];
  const RampArray& second = p->scan->arrays[1];
  if (first.present && (first.content == RampArray::pairs || second.present)) finish(p);
}

// The root start tag: the scan number must be a positive int.
bool startRoot(ScanParse* p, const XML_Char* name, const XML_Char** attrs, const char* rootName,
               const char* numberName) {
  p->rootSeen = true;
  if (std::strcmp(name, rootName) != 0) {
    p->notAScan = true;
    stopPass(p);
    return false;
  }
  const char* text = attribute(attrs, numberName);
  int64_t number = 0;
  if (text == nullptr || !parseIntValue(text, &number) || number < 1 || number > INT_MAX) {
    refuse(p, std::string("the ") + rootName + " element has no valid " + numberName);
    return false;
  }
  p->scan->header.scanNumber = static_cast<int>(number);
  p->scan->startNumber = static_cast<int>(number);
  return true;
}

void XMLCALL mzXMLStart(void* userData, const XML_Char* name, const XML_Char** attrs) {
  auto* p = static_cast<ScanParse*>(userData);
  ScanHeaderStruct& h = p->scan->header;
  int depth = p->depth++;
  if (tooDeep(p, depth)) return;
  if (depth == 0) {
    if (!startRoot(p, name, attrs, "scan", "num")) return;
    h.msLevel = intAttribute(attrs, "msLevel");
    h.peakCount = intAttribute(attrs, "peaksCount");
    const char* centroided = attribute(attrs, "centroided");
    h.profile = centroided != nullptr && (std::strcmp(centroided, "0") == 0 || std::strcmp(centroided, "false") == 0);
    const char* rt = attribute(attrs, "retentionTime");
    if (rt != nullptr && !parseDuration(rt, &h.retentionTime)) h.retentionTime = 0;
    return;
  }
  if (std::strcmp(name, "scan") == 0) {
    // A nested scan begins, at whatever depth: this scan's own values came
    // before it. Reading on would parse every later scan once per scan.
    finish(p);
    return;
  }
  if (depth != 1) return;
  if (std::strcmp(name, "precursorMz") == 0 && !p->precursorSeen) {
    p->inPrecursorMz = true;
    p->precursorText.clear();
    h.precursorCharge = intAttribute(attrs, "precursorCharge");
    const char* width = attribute(attrs, "windowWideness");
    double value = 0;
    if (width != nullptr && parseDoubleValue(width, &value) && value > 0) h.isolationWidth = value;
    const char* method = attribute(attrs, "activationMethod");
    if (method != nullptr) {
      std::strncpy(h.activationMethod, method, kRampActivationLength - 1);
      h.activationMethod[kRampActivationLength - 1] = '\0';
    }
  } else if (std::strcmp(name, "peaks") == 0) {
    const char* content = attribute(attrs, "contentType");
    RampArray* target = nullptr;
    RampArray::Content kind = RampArray::pairs;
    if (content == nullptr || std::strcmp(content, "m/z-int") == 0) {
      target = &p->scan->arrays[0];
    } else if (std::strcmp(content, "m/z") == 0) {
      target = &p->scan->arrays[0];
      kind = RampArray::mzOnly;
    } else if (std::strcmp(content, "intensity") == 0) {
      target = &p->scan->arrays[1];
      kind = RampArray::intensityOnly;
    }
    // Other content (S/N, charge, ...) carries no peaks; only the first array of a kind counts.
    if (target == nullptr || target->present) {
      if (p->headerOnly) finish(p);
      return;
    }
    target->present = true;
    target->content = kind;
    const char* order = attribute(attrs, "pairOrder");
    target->intensityFirst = order != nullptr && std::strcmp(order, "int-m/z") == 0;
    const char* precision = attribute(attrs, "precision");
    int64_t bits = 32;
    if (precision != nullptr && !parseIntValue(precision, &bits)) bits = 0;
    target->precision = bits == 32 || bits == 64 ? static_cast<int>(bits) : 0;
    const char* byteOrder = attribute(attrs, "byteOrder");
    target->bigEndian = byteOrder == nullptr || std::strcmp(byteOrder, "little") != 0;
    const char* compression = attribute(attrs, "compressionType");
    target->zlib = compression != nullptr && std::strcmp(compression, "zlib") == 0;
    if (p->headerOnly) {
      // The header ends here; readPeaks takes up the text from this point.
      if (kind == RampArray::pairs) {
        int64_t start = tagEnd(p);
        p->scan->pendingText = start >= 0 && emptyElement(p->file, start) ? -2 : start;
      }
      finish(p);
      return;
    }
    beginText(p, target);
  }
}

void XMLCALL mzXMLEnd(void* userData, const XML_Char* name) {
  auto* p = static_cast<ScanParse*>(userData);
  int depth = --p->depth;
  if (depth == 0) {
    finish(p);
  } else if (depth == 1 && p->inPrecursorMz && std::strcmp(name, "precursorMz") == 0) {
    p->inPrecursorMz = false;
    p->precursorSeen = true;
    p->scan->header.precursorMz = precursorValue(p->precursorText.c_str());
    if (p->precursorText.size() >= kKeptTextCap) p->scan->textCapped = true;
  } else if (depth == 1 && std::strcmp(name, "peaks") == 0) {
    p->collecting = nullptr;
    peaksDone(p);
  }
}

void XMLCALL mzDataStart(void* userData, const XML_Char* name, const XML_Char** attrs) {
  auto* p = static_cast<ScanParse*>(userData);
  ScanHeaderStruct& h = p->scan->header;
  int depth = p->depth++;
  if (tooDeep(p, depth)) return;
  if (depth == 0) {
    startRoot(p, name, attrs, "spectrum", "id");
    return;
  }
  if (std::strcmp(name, "spectrum") == 0) {
    // A spectrum inside this one ends it, as a nested mzXML scan does.
    finish(p);
  } else if (std::strcmp(name, "spectrumInstrument") == 0) {
    p->inSpectrumInstrument = true;
    h.msLevel = intAttribute(attrs, "msLevel");
  } else if (std::strcmp(name, "precursor") == 0) {
    p->inFirstPrecursor = ++p->precursorCount == 1;
  } else if (std::strcmp(name, "acqSpecification") == 0) {
    const char* type = attribute(attrs, "spectrumType");
    h.profile = type != nullptr && std::strcmp(type, "continuous") == 0;
  } else if (std::strcmp(name, "cvParam") == 0) {
    const char* param = attribute(attrs, "name");
    const char* text = attribute(attrs, "value");
    if (param != nullptr && p->inFirstPrecursor && !p->inSpectrumInstrument && !p->mzSeen &&
        std::strcmp(param, "MassToChargeRatio") == 0) {
      h.precursorMz = precursorValue(text);
      p->mzSeen = true;
      return;
    }
    double value = 0;
    if (param == nullptr || text == nullptr || !parseDoubleValue(text, &value)) return;
    if (p->inSpectrumInstrument) {
      if (std::strcmp(param, "TimeInMinutes") == 0) h.retentionTime = value * 60.0;
      if (std::strcmp(param, "TimeInSeconds") == 0) h.retentionTime = value;
    } else if (p->inFirstPrecursor) {
      if (std::strcmp(param, "ChargeState") == 0 && !p->chargeSeen) {
        h.precursorCharge = value > 0 && value < INT_MAX ? static_cast<int>(value) : 0;
        p->chargeSeen = true;
      }
    }
  } else if (std::strcmp(name, "mzArrayBinary") == 0) {
    p->arrayKind = 0;
  } else if (std::strcmp(name, "intenArrayBinary") == 0) {
    p->arrayKind = 1;
  } else if (std::strcmp(name, "data") == 0 && p->arrayKind >= 0) {
    RampArray* target = &p->scan->arrays[p->arrayKind];
    const char* lengthText = attribute(attrs, "length");
    int64_t length = -1;
    if (lengthText != nullptr && (!parseIntValue(lengthText, &length) || length < 0)) length = -1;
    if (p->arrayKind == 0 && !p->mzLengthSeen) {
      p->mzLengthSeen = true;
      h.peakCount = length < 0 ? 0 : (length > INT_MAX ? INT_MAX : static_cast<int>(length));
      if (p->headerOnly) {
        finish(p);
        return;
      }
    }
    if (target->present) return;
    target->present = true;
    target->content = p->arrayKind == 0 ? RampArray::mzOnly : RampArray::intensityOnly;
    target->length = length;
    const char* precision = attribute(attrs, "precision");
    int64_t bits = 0;
    if (precision == nullptr || !parseIntValue(precision, &bits)) bits = 0;
    target->precision = bits == 32 || bits == 64 ? static_cast<int>(bits) : 0;
    const char* endian = attribute(attrs, "endian");
    target->bigEndian = endian != nullptr && std::strcmp(endian, "big") == 0;
    target->zlib = false;
    beginText(p, target);
  }
}

void XMLCALL mzDataEnd(void* userData, const XML_Char* name) {
  auto* p = static_cast<ScanParse*>(userData);
  int depth = --p->depth;
  if (depth == 0) {
    finish(p);
  } else if (std::strcmp(name, "spectrumInstrument") == 0) {
    p->inSpectrumInstrument = false;
  } else if (std::strcmp(name, "precursor") == 0) {
    p->inFirstPrecursor = false;
  } else if (std::strcmp(name, "mzArrayBinary") == 0 || std::strcmp(name, "intenArrayBinary") == 0) {
    p->arrayKind = -1;
  } else if (std::strcmp(name, "data") == 0 && p->arrayKind >= 0) {
    p->collecting = nullptr;
    peaksDone(p);
  }
}

void XMLCALL collectText(void* userData, const XML_Char* text, int length) {
  auto* p = static_cast<ScanParse*>(userData);
  if (p->collecting != nullptr) {
    if (p->collecting->text.size() + static_cast<size_t>(length) >
        peakTextCap(announcedValues(*p->scan, *p->collecting))) {
      p->collecting->text.clear();
      p->collecting = nullptr;
      refuse(p, tooLongText(*p->scan));
      return;
    }
    p->collecting->text.append(text, static_cast<size_t>(length));
  } else if (p->inPrecursorMz) {
    // A number: anything longer than this is not one.
    if (p->precursorText.size() < kKeptTextCap) p->precursorText.append(text, static_cast<size_t>(length));
  }
}

// Text as the plain reader finds it; a text that is kept must come as expat
// would give it.
bool plainText(void* userData, const char* text, size_t length) {
  auto* p = static_cast<ScanParse*>(userData);
  const bool kept = p->collecting != nullptr || p->inPrecursorMz;
  if (kept && (length > 200 || std::memchr(text, '\r', length) != nullptr)) return false;
  collectText(userData, text, static_cast<int>(length));
  return true;
}

// The header pass over an mzXML scan by the plain reader; false, with the scan
// as it was, when the scan is left to expat.
bool plainHeaderPass(RAMPFILE* file, int64_t offset, ScanParse* p) {
  const char* data = nullptr;
  const size_t length = rampView(file, offset, &data);
  if (length == 0) return false;
  RampScan& scan = file->scan;
  const RampArray arrays[2] = {scan.arrays[0], scan.arrays[1]};
  scan.complete = false;
  scan.header = ScanHeaderStruct{};
  scan.header.scanNumber = -1;
  file->error.clear();
  *p = ScanParse{};
  p->file = file;
  p->scan = &scan;
  p->headerOnly = true;
  p->offset = offset;
  p->skips = &file->skips;
  p->plain = true;
  const RampPlainHandlers handlers{mzXMLStart, mzXMLEnd, plainText, p, &p->stop, &p->plainTagEnd};
  if (rampReadPlainMarkup(data, length, handlers, &file->plainScratch)) return true;
  scan.startNumber = 0;
  scan.pendingText = -1;
  scan.arrays[0] = arrays[0];
  scan.arrays[1] = arrays[1];
  return false;
}

}  // namespace

void rampParseScan(RAMPFILE* file, int64_t offset, bool headerOnly) {
  RampScan& scan = file->scan;
  // The peaks of the scan whose header was just read: its text alone is left to read.
  if (!headerOnly && scan.headerPass && scan.offset == offset && scan.complete && scan.pendingText != -1) {
    scan.headerPass = false;
    int64_t end = 0;
    if (scan.pendingText == -2) {
      scan.arrays[0].text.clear();
      return;
    }
    if (readRawText(file, scan.pendingText, &scan.arrays[0].text, &end,
                    peakTextCap(announcedValues(scan, scan.arrays[0]))) == RawText::ok)
      return;
  }
  scan.offset = offset;
  scan.startNumber = 0;
  scan.textCapped = false;
  scan.headerPass = headerOnly;
  scan.pendingText = -1;
  auto resetArrays = [&scan]() {
    for (RampArray& array : scan.arrays) {
      array.present = false;
      array.text.clear();
      array.length = -1;
    }
  };
  resetArrays();
  file->skips.clear();
  bool rawText = !headerOnly;
  ScanParse p{};
  RampFeed result = RampFeed::stopped;
  const bool plainRead = headerOnly && file->format == RampFormat::mzXML && plainHeaderPass(file, offset, &p);
  // One pass per peak array read straight from the file, and one to finish.
  for (int pass = 0; !plainRead; ++pass) {
    scan.complete = false;
    scan.header = ScanHeaderStruct{};
    scan.header.scanNumber = -1;
    file->error.clear();
    p = ScanParse{};
    p.file = file;
    p.scan = &scan;
    p.headerOnly = headerOnly;
    p.offset = offset;
    p.rawText = rawText && pass < 8;
    p.skips = &file->skips;
    p.parser = rampResetParser(file, &p);
    if (p.parser == nullptr) {
      file->error = "out of memory";
      return;
    }
    if (file->format == RampFormat::mzXML) {
      XML_SetElementHandler(p.parser, mzXMLStart, mzXMLEnd);
    } else {
      XML_SetElementHandler(p.parser, mzDataStart, mzDataEnd);
    }
    XML_SetCharacterDataHandler(p.parser, collectText);
    result = rampFeed(file, offset, &p.stop, &file->skips);
    if (p.again) continue;
    if (p.rawFailed) {
      rawText = false;
      file->skips.clear();
      resetArrays();
      continue;
    }
    if (p.cutOff) result = RampFeed::endOfFile;
    break;
  }

  if (scan.complete) {
    file->error.clear();
    return;
  }
  scan.header = ScanHeaderStruct{};
  std::string where = " at byte " + std::to_string(offset);
  if (!p.rootSeen || p.notAScan) {
    scan.header.scanNumber = 0;
    file->error = "no scan starts" + where;
    return;
  }
  scan.header.scanNumber = -1;
  if (!p.badValue.empty()) {
    file->error = p.badValue;
  } else if (result == RampFeed::endOfFile) {
    file->error = "the scan is cut off by the end of the file";
  } else if (result == RampFeed::readError) {
    file->error = "cannot read the file: " + file->error;
  }
  // Otherwise error already holds expat's reason and where it arose.
}

int rampLastScanNumber(RAMPFILE* file) { return file == nullptr ? 0 : file->scan.startNumber; }

bool rampLastHeaderWasCapped(RAMPFILE* file) { return file != nullptr && file->scan.textCapped; }

void readHeader(RAMPFILE* file, ramp_fileoffset_t offset, ScanHeaderStruct* header) {
  *header = ScanHeaderStruct{};
  header->scanNumber = -1;
  if (file == nullptr) return;
  file->error.clear();
  if (offset < 1) return;
  rampParseScan(file, offset, true);
  *header = file->scan.header;
}

