/*
 * Turns the elements, attributes and text of an mzML document into one MzmlSpectrum at a time, or
 * into a list of index entries. The same handlers serve two sources: expat, started by
 * mzmlBeginPass and driven by mzmlRun, and a second scanner that calls mzmlStartElement,
 * mzmlCharacters and mzmlEndElement itself with p.quick set. Both share the MzmlParser, whose
 * stack of kinds says what each open element means, so a cvParam is read according to its parent.
 * Handlers report through flags and positions in that struct (spectrumDone, listEnded, nestedAt,
 * tooDeepAt, parsedTo) and halt through stop(). Bad values do not halt anything: the first one is
 * kept as the spectrum's problem.
 */
#include "input/MzmlParse.h"
#include "input/ScanInput.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>

#include "io/Base64.h"
#include "io/NumberParse.h"

namespace {

// The upper limit for a charge in both places that read one; a larger value is ignored, not
// treated as an error.
constexpr int kMostCharge = 100;

// What an open element means to the handlers, kept on the stack p.kinds. An element of kind other
// passes that kind on to unknown children, so a spectrumList is found however deep its wrappers
// are, while skipped passes on to the whole subtree.
enum Kind : unsigned char {
  other,
  skipped,  // nothing below is kept
  groupList,
  group,
  spectrumList,
  spectrum,
  scanList,
  scan,
  precursorList,
  precursor,
  isolationWindow,
  selectedIonList,
  selectedIon,
  furtherIon,  // a selectedIon after the first: one more charge state
  activation,
  arrayList,
  array,
  binary
};

// PSI-MS terms by their number: "MS:" and seven digits.
constexpr int kMsLevel = 1000511;
constexpr int kScanStartTime = 1000016;
constexpr int kFilterString = 1000512;
constexpr int kIsolationTarget = 1000827;
constexpr int kIsolationLowerOffset = 1000828;
constexpr int kIsolationUpperOffset = 1000829;
constexpr int kSelectedIonMz = 1000744;
constexpr int kChargeState = 1000041;
constexpr int kPossibleChargeState = 1000633;
constexpr int kPeakIntensity = 1000042;
constexpr int kMzArray = 1000514;
constexpr int kIntensityArray = 1000515;
constexpr int kZlibCompression = 1000574;

// One activation term with its method. A spectrum may carry several such terms, and applyParam
// keeps the one with the highest rank.
struct Dissociation {
  int term;
  MSActivation method;
  int rank;  // electron-based methods win over the collisional ones they are paired with
};

const Dissociation kDissociations[] = {
    {1000133, CID, 0}, {1000433, CID, 0}, {1002472, CID, 0}, {1002679, CID, 0},
    {1000422, HCD, 1}, {1002481, HCD, 1}, {1002678, HCD, 1}, {1000599, PQD, 1},
    {1000250, ECD, 2}, {1000598, ETD, 2}, {1002631, ETD, 2},
};

struct Compression {
  int term;
  const char* accession;
  const char* name;
};

// These terms do not stop the parse. arrayTerm only notes the name and accession on the array, so
// that whoever decodes the peaks can name the compression.
const Compression kRefusedCompressions[] = {
    {1002312, "MS:1002312", "MS-Numpress linear prediction"},
    {1002313, "MS:1002313", "MS-Numpress positive integer"},
    {1002314, "MS:1002314", "MS-Numpress short logged float"},
    {1002746, "MS:1002746", "MS-Numpress linear prediction followed by zlib"},
    {1002747, "MS:1002747", "MS-Numpress positive integer followed by zlib"},
    {1002748, "MS:1002748", "MS-Numpress short logged float followed by zlib"},
};

// The number of a PSI-MS accession, -1 for any other text.
int msTerm(const char* accession) {
  if (accession[0] != 'M' || accession[1] != 'S' || accession[2] != ':') return -1;
  int number = 0;
  // A text that is too short fails here on its terminating null, which is not a digit, so nothing
  // past its end is read. "MS:1000511" gives 1000511; seven digits cannot overflow an int.
  for (int i = 3; i < 10; ++i) {
    const char c = accession[i];
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return accession[10] == '\0' ? number : -1;
}

// The three attributes of a cvParam that are read, null when missing.
struct ParamAttributes {
  const char* accession = nullptr;
  const char* value = nullptr;
  const char* unit = nullptr;
};

// The pointers found lead into the parser's own attribute strings, so they hold only during the
// current callback; whatever must last longer has to be copied.
ParamAttributes paramAttributes(const XML_Char** attrs) {
  ParamAttributes found;
  for (int i = 0; attrs[i] != nullptr; i += 2) {
    const char* name = attrs[i];
    // Comparing the first letter spares a strcmp for most other attributes, which matters as this
    // runs for nearly every cvParam below a kept element.
    const char** slot = name[0] == 'a' && std::strcmp(name, "accession") == 0         ? &found.accession
                        : name[0] == 'v' && std::strcmp(name, "value") == 0           ? &found.value
                        : name[0] == 'u' && std::strcmp(name, "unitAccession") == 0 ? &found.unit
                                                                                      : nullptr;
    if (slot != nullptr && *slot == nullptr) *slot = attrs[i + 1];
  }
  return found;
}

const char* attribute(const XML_Char** attrs, const char* name) {
  for (int i = 0; attrs[i] != nullptr; i += 2) {
    if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
  }
  return nullptr;
}

// A missing attribute and one that is no integer both give the fallback, so callers cannot tell
// the two apart.
int64_t integerAttribute(const XML_Char** attrs, const char* name, int64_t fallback) {
  const char* text = attribute(attrs, name);
  int64_t value = 0;
  return text != nullptr && parseIntValue(text, &value) ? value : fallback;
}

// Halts the parse after the current callback. A resumable stop lets mzmlRun continue later from
// the same place; the other kind ends the pass. With p.quick set expat is not running, so only the
// flag is raised, for the scanner that makes the calls to look at.
void stop(MzmlParser& p, bool resumable) {
  p.stopped = true;
  if (p.quick) return;
  XML_StopParser(p.parser, resumable ? XML_TRUE : XML_FALSE);
}

// parseDoubleValue, with a quick way for what writers write, digits with a
// point or not: the correctly rounded value, as strtod gives it.
bool numberValue(const char* text, double* value) {
  // Only an optional minus, digits and an optional fraction take the quick way: "445.12" does,
  // while "1e5", "+3" and ".5" fall through to parseDoubleValue. from_chars must also use up
  // exactly the text that was checked, and a value out of its range falls through as well.
  const char* p = text + (*text == '-' ? 1 : 0);
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p != digits && *p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (p != digits && *p == '\0') {
    double parsed = 0;
    const std::from_chars_result got = std::from_chars(text, p, parsed);
    if (got.ec == std::errc() && got.ptr == p) {
      *value = parsed;
      return true;
    }
  }
  return parseDoubleValue(text, value);
}

// Only the first problem of a spectrum is kept, so the message names the earliest bad value and
// later ones do not overwrite it.
bool readNumber(MzmlSpectrum& s, const char* text, const char* what, double* value) {
  if (numberValue(text, value)) return true;
  if (s.problem.empty()) s.problem = std::string("its ") + what + " \"" + text + "\" is not a number";
  return false;
}

void scanStartTime(MzmlSpectrum& s, const char* value, const char* unit) {
  double time = 0;
  if (!readNumber(s, value, "scan start time", &time)) return;
  // Factors to seconds. A time without a unit counts as seconds; 1.5 with UO:0000031 becomes 90.
  // An unlisted unit becomes the spectrum's problem, since a guessed factor would give a wrong
  // time without notice.
  static const struct {
    const char* accession;
    double seconds;
  } kUnits[] = {{"", 1}, {"UO:0000010", 1}, {"UO:0000031", 60}, {"UO:0000028", 0.001}, {"UO:0000032", 3600}};
  for (const auto& u : kUnits) {
    if (std::strcmp(unit, u.accession) == 0) {
      s.retentionTime = time * u.seconds;
      s.hasRetentionTime = true;
      return;
    }
  }
  if (s.problem.empty()) s.problem = std::string("its scan start time has the unknown unit ") + unit;
}

// Collects the charges of the first selected ion in the order they appear, each once: 2, 3, 2
// gives 2, 3. Text that is no number is a problem, but a number outside 1 to kMostCharge or with a
// fraction, such as 2.5, is merely ignored. The range is tested before the cast to int, which
// would be undefined for a huge value.
void charge(MzmlSpectrum& s, const char* value) {
  double z = 0;
  if (!readNumber(s, value, "charge state", &z)) return;
  // A charge of 0 says nothing; nor does one that no instrument gives.
  if (z >= 1 && z <= kMostCharge && z == static_cast<int>(z)) {
    int c = static_cast<int>(z);
    if (std::find(s.charges.begin(), s.charges.end(), c) == s.charges.end()) s.charges.push_back(c);
  }
}

// Each term sets its own field, so their order does not matter. They must all come before the
// binary element, though, because textTarget copies the description when that element starts.
void arrayTerm(MzmlArray& a, int term) {
  switch (term) {
    case kMzArray: a.content = MzmlArray::mz; return;
    case kIntensityArray: a.content = MzmlArray::intensity; return;
    case kZlibCompression: a.zlib = true; return;
    case 1000521: a.type = MzmlArray::float32; return;
    case 1000523: a.type = MzmlArray::float64; return;
    case 1000519: a.type = MzmlArray::int32; return;
    case 1000522: a.type = MzmlArray::int64; return;
    case 1000520:
    case 1001479: a.type = MzmlArray::otherType; return;
    default: break;
  }
  for (const Compression& c : kRefusedCompressions) {
    if (term == c.term) {
      a.refusedCompression = c.name;
      a.refusedAccession = c.accession;
      return;
    }
  }
}

// Handles one cvParam, given directly or through a parameter group; where is the kind of the
// element that holds it. Inside a group definition the three texts are stored as copies for later
// references, and nothing is interpreted yet, since the meaning depends on where the group is
// used.
void applyParam(MzmlParser& p, Kind where, const char* accession, const char* value, const char* unit) {
  if (where == group) {
    (*p.groups)[p.groupId].push_back(MzmlParam{accession, value, unit});
    return;
  }
  // Group definitions can be read with no spectrum attached to the parser; every other term needs
  // one to write to.
  if (p.spectrum == nullptr) return;
  MzmlSpectrum& s = *p.spectrum;
  const int term = msTerm(accession);
  switch (where) {
    case spectrum:
      if (term == kMsLevel) {
        double level = 0;
        // The range is checked before the cast, which is undefined for a double that does not fit
        // an int.
        if (readNumber(s, value, "MS level", &level) && level >= 0 && level <= INT_MAX) {
          s.msLevel = static_cast<int>(level);
        }
      }
      break;
    case scan:
      if (term == kScanStartTime) {
        scanStartTime(s, value, unit);
      } else if (term == kFilterString) {
        s.filterString = value;
      }
      break;
    case isolationWindow:
      if (term == kIsolationTarget && readNumber(s, value, "isolation window target", &s.isolationTarget)) {
        s.hasIsolationTarget = true;
      } else if (term == kIsolationLowerOffset || term == kIsolationUpperOffset) {
        // Only --co-isolation reads the width: an unreadable offset leaves it
        // unknown rather than refusing the scan.
        double offset = 0;
        if (numberValue(value, &offset) && offset > 0)
          (term == kIsolationLowerOffset ? s.isolationLowerOffset : s.isolationUpperOffset) = offset;
      }
      break;
    case selectedIon:
      if (term == kSelectedIonMz) {
        if (readNumber(s, value, "selected ion m/z", &s.selectedMz)) s.hasSelectedMz = true;
      } else if (term == kChargeState || term == kPossibleChargeState) {
        charge(s, value);
      } else if (term == kPeakIntensity) {
        readNumber(s, value, "precursor intensity", &s.precursorIntensity);
      }
      break;
    case furtherIon:
      if (term == kSelectedIonMz) {
        // The values gather in p.ion because m/z and charge may come in either order; endElement
        // adds the ion to the spectrum once both are known.
        p.ion.hasMz = readNumber(s, value, "selected ion m/z", &p.ion.mz);
      } else if (term == kChargeState || (term == kPossibleChargeState && p.ion.charge == 0)) {
        // The charge state, else the first possible one.
        double z = 0;
        if (readNumber(s, value, "charge state", &z) && z >= 1 && z <= kMostCharge && z == static_cast<int>(z))
          p.ion.charge = static_cast<int>(z);
      }
      break;
    case activation:
      for (const Dissociation& d : kDissociations) {
        // ETD (rank 2) with HCD (rank 1) gives ETD in either order. Among terms of equal rank the
        // first one stays, because the comparison is strict.
        if (term == d.term && d.rank > s.activationRank) {
          s.activation = d.method;
          s.activationRank = d.rank;
        }
      }
      break;
    case array:
      arrayTerm(p.array, term);
      break;
    default:
      break;
  }
}

// The kind of a child element, from its parent's kind and its name.
Kind childKind(MzmlParser& p, Kind parent, const char* name) {
  // Has a side effect: it counts scans, precursors and selected ions, so it must be called just
  // once per element. Only the first scan and the first precursor of a spectrum are read; later
  // ones are skipped with all they contain.
  switch (parent) {
    case skipped:
      return skipped;
    case other:
      if (std::strcmp(name, "referenceableParamGroupList") == 0) return groupList;
      if (std::strcmp(name, "spectrumList") == 0) return spectrumList;
      if (std::strcmp(name, "chromatogramList") == 0) return skipped;
      return other;
    case groupList:
      return std::strcmp(name, "referenceableParamGroup") == 0 ? group : skipped;
    case spectrum:
      if (std::strcmp(name, "scanList") == 0) return scanList;
      if (std::strcmp(name, "precursorList") == 0) return precursorList;
      if (std::strcmp(name, "binaryDataArrayList") == 0) return arrayList;
      return skipped;
    case scanList:
      return std::strcmp(name, "scan") == 0 && p.scans++ == 0 ? scan : skipped;
    case precursorList:
      return std::strcmp(name, "precursor") == 0 && p.precursors++ == 0 ? precursor : skipped;
    case precursor:
      if (std::strcmp(name, "isolationWindow") == 0) return isolationWindow;
      if (std::strcmp(name, "selectedIonList") == 0) return selectedIonList;
      if (std::strcmp(name, "activation") == 0) return activation;
      return skipped;
    case selectedIonList:
      if (std::strcmp(name, "selectedIon") != 0) return skipped;
      return p.selectedIons++ == 0 ? selectedIon : furtherIon;
    case arrayList:
      return std::strcmp(name, "binaryDataArray") == 0 ? array : skipped;
    case array:
      return std::strcmp(name, "binary") == 0 ? binary : skipped;
    default:
      return skipped;
  }
}

// Records where the spectrum starts. The index pass adds an entry and leaves p.spectrum alone; the
// other passes clear the spectrum and fill in its attributes, with an index of -1 when none is
// given.
void beginSpectrum(MzmlParser& p, const XML_Char** attrs) {
  int64_t offset = p.quick ? p.quickTagAt : mzmlPosition(p);
  const char* id = attribute(attrs, "id");
  int64_t index = integerAttribute(attrs, "index", -1);
  if (p.pass == MzmlPass::index) {
    p.entries->push_back(MzmlIndexEntry{offset, index, id != nullptr ? id : ""});
    return;
  }
  MzmlSpectrum& s = *p.spectrum;
  s.reset();
  s.offset = offset;
  s.id = id != nullptr ? id : "";
  s.index = index;
  s.defaultArrayLength = integerAttribute(attrs, "defaultArrayLength", 0);
  // The counts that childKind uses to pick out first elements belong to one spectrum; left over
  // from the last one, they would make its successor's scan and precursor be skipped.
  p.scans = p.precursors = p.selectedIons = 0;
}

// A text is kept only as long as the announced values can need: beyond that
// it is damage, and keeping it would let a small (compressed) file take any
// amount of memory.
void takeTextPiece(MzmlParser& p, std::string* target, const char* piece, size_t length) {
  if (target->size() + length <= p.textCap) {
    target->append(piece, length);
    return;
  }
  MzmlSpectrum& s = *p.spectrum;
  if (s.problem.empty()) {
    s.problem = "a peak array's text is longer than the " + std::to_string(std::max<int64_t>(s.defaultArrayLength, 0)) +
                " announced values can need";
  }
  // The part already kept goes too, and with p.text null the remaining pieces of this text are
  // dropped as they arrive. With a cap of 1000, 900 characters held and a piece of 200, nothing is
  // left.
  target->clear();
  if (p.text == target) p.text = nullptr;
}

// The array's text goes into the spectrum's m/z or intensity array, the first
// of each kind only, and only when the scan passes the filter.
MzmlArray* textTarget(MzmlParser& p) {
  MzmlSpectrum& s = *p.spectrum;
  // peaksWanted is settled when the binaryDataArrayList starts, so the MS level has to be known by
  // then.
  if (!s.peaksWanted) return nullptr;
  MzmlArray* target = p.array.content == MzmlArray::mz          ? &s.mzArray
                      : p.array.content == MzmlArray::intensity ? &s.intensityArray
                                                                : nullptr;
  // A target whose content is already set was claimed by an earlier array of the same kind and
  // must not be overwritten.
  if (target == nullptr || target->content != MzmlArray::other) return nullptr;
  // The string is set aside during the struct copy and put back emptied, so that the memory it
  // grew for earlier spectra is used again.
  std::string text = std::move(target->text);
  *target = p.array;
  target->text = std::move(text);
  target->text.clear();
  return target;
}

// Sorts an element by its parent's kind, acts on it and pushes its own kind. Each path out pushes
// exactly one kind, because endElement pops one for each end tag; a path without a push would
// shift the meaning of all elements that follow.
void XMLCALL startElement(void* userData, const XML_Char* fullName, const XML_Char** attrs) {
  auto& p = *static_cast<MzmlParser*>(userData);
  const char* name = mzmlLocalName(fullName);
  // The first element of a pass. A whole file must begin with one of the two mzML roots, or the
  // pass ends here; a fragment begins with the spectrum itself, so it goes on to the code below.
  if (p.rootName.empty()) {
    p.rootName = name;
    if (p.pass != MzmlPass::fragment) {
      if (std::strcmp(name, "indexedmzML") != 0 && std::strcmp(name, "mzML") != 0) stop(p, false);
      p.kinds.push_back(other);
      return;
    }
  }
  // Limits the stack for input that nests without end; tooDeepAt keeps the place where the parse
  // gave up.
  if (p.kinds.size() >= kMzmlMostDepth) {
    p.tooDeepAt = p.quick ? p.quickTagAt : mzmlPosition(p);
    stop(p, false);
    p.kinds.push_back(skipped);  // for the end of an empty element, which expat still reports
    return;
  }
  Kind parent = p.kinds.empty() ? other : static_cast<Kind>(p.kinds.back());
  // Most elements are cvParams, and most of those are of no interest.
  if (name[0] == 'c' && std::strcmp(name, "cvParam") == 0 && parent != spectrumList) {
    if (parent != skipped && parent != other) {
      const ParamAttributes param = paramAttributes(attrs);
      if (param.accession != nullptr)
        applyParam(p, parent, param.accession, param.value != nullptr ? param.value : "",
                   param.unit != nullptr ? param.unit : "");
    }
    p.kinds.push_back(skipped);
    return;
  }
  if (p.pass == MzmlPass::fragment && !p.kinds.empty() && std::strcmp(name, "spectrum") == 0) {
    // The spectrum being parsed is not closed: its parse ends where the next begins.
    p.nestedAt = p.quick ? p.quickTagAt : mzmlPosition(p);
    stop(p, false);
    p.kinds.push_back(skipped);
    return;
  }
  Kind kind;
  if ((parent == spectrumList || (p.pass == MzmlPass::fragment && p.kinds.empty())) &&
      std::strcmp(name, "spectrum") == 0) {
    // In the index pass the start tag is all that is needed, so the content is skipped; endElement
    // then knows such a spectrum by its spectrumList parent.
    kind = p.pass == MzmlPass::index ? skipped : spectrum;
    beginSpectrum(p, attrs);
    p.kinds.push_back(kind);
    if (p.suspendAtFirstSpectrum) {
      // The pause happens once per request. The kind is already on the stack and the spectrum
      // begun, so a resumed parse goes straight on with the content.
      p.suspendAtFirstSpectrum = false;
      p.atFirstSpectrum = true;
      stop(p, true);
    }
    return;
  }
  if (parent == spectrumList) {
    kind = skipped;
  } else if (std::strcmp(name, "cvParam") == 0) {
    const ParamAttributes param = paramAttributes(attrs);
    if (param.accession != nullptr)
      applyParam(p, parent, param.accession, param.value != nullptr ? param.value : "",
                 param.unit != nullptr ? param.unit : "");
    kind = skipped;
  } else if (std::strcmp(name, "referenceableParamGroupRef") == 0) {
    const char* ref = attribute(attrs, "ref");
    // A reference under a skipped element is not looked up, so an undefined group matters only
    // where its terms would have been used.
    if (ref != nullptr && parent != group && parent != skipped) {
      auto found = p.groups->find(ref);
      if (found != p.groups->end()) {
        // A copy: applying a group's terms never changes the groups, but a
        // reference inside a group definition would, so those are not followed.
        for (const MzmlParam& param : found->second) {
          applyParam(p, parent, param.accession.c_str(), param.value.c_str(), param.unit.c_str());
        }
      } else if (p.spectrum != nullptr && p.spectrum->problem.empty()) {
        p.spectrum->problem = std::string("it refers to the undefined parameter group ") + ref;
      }
    }
    kind = skipped;
  } else {
    kind = childKind(p, parent, name);
  }
  switch (kind) {
    case group: {
      // A second definition with the same id replaces the first, as the list is emptied before its
      // terms are added.
      const char* id = attribute(attrs, "id");
      p.groupId = id != nullptr ? id : "";
      (*p.groups)[p.groupId].clear();
      break;
    }
    case spectrumList:
      p.spectrumCount = integerAttribute(attrs, "count", -1);
      break;
    case furtherIon:
      p.ion = MzmlParser::Ion();
      break;
    case arrayList:
      // The level is tested before any peak text arrives, so a spectrum that fails the filter
      // costs no text storage. Without a filter peaksWanted keeps the value it has.
      if (p.filter != nullptr) p.spectrum->peaksWanted = levelPasses(*p.filter, p.spectrum->msLevel);
      break;
    case array:
      p.array.reset();
      p.array.length = integerAttribute(attrs, "arrayLength", -1);
      // The larger announced length sets the cap: an arrayLength of 800 beats a default of 500,
      // and a missing one (-1) leaves the 500.
      p.textCap = peakTextCap(std::max(p.array.length, p.spectrum != nullptr ? p.spectrum->defaultArrayLength : 0));
      break;
    case binary: {
      // Null when this text is not wanted; with p.text null as well, its character data is
      // dropped.
      p.textArray = textTarget(p);
      std::string* target = p.textArray != nullptr ? &p.textArray->text : nullptr;
      // Read around the parser, the text is whole already; else it comes as character data.
      p.text = !p.quick && p.feed.takeText(XML_GetCurrentByteIndex(p.parser), target) ? nullptr : target;
      // Adds nothing, but applies the length cap to text that takeText has put into the target
      // whole, which never passes through characters().
      if (target != nullptr) takeTextPiece(p, target, nullptr, 0);
      break;
    }
    default:
      break;
  }
  p.kinds.push_back(kind);
}

void XMLCALL endElement(void* userData, const XML_Char*) {
  auto& p = *static_cast<MzmlParser*>(userData);
  if (p.kinds.empty()) return;
  Kind kind = static_cast<Kind>(p.kinds.back());
  p.kinds.pop_back();
  // Without this, white space after the binary element would be added to the peak text.
  if (kind == binary) {
    p.text = nullptr;
  } else if (kind == furtherIon) {
    // An ion that lacks its m/z or a usable charge is left out without a message.
    if (p.ion.hasMz && p.ion.charge > 0 && p.spectrum != nullptr) p.spectrum->moreIons.push_back({p.ion.mz, p.ion.charge});
  } else if (kind == spectrum || (kind == skipped && p.pass == MzmlPass::index && !p.kinds.empty() &&
                                  p.kinds.back() == spectrumList)) {
    // The position just past the end tag, where a search for the next spectrum can start: a tag of
    // 11 bytes at 1000 gives 1011. It is taken in the index pass too, which does not stop here but
    // runs on to the end of the list.
    p.parsedTo = p.quick ? p.quickTagEnd
                         : p.feed.filePosition(XML_GetCurrentByteIndex(p.parser) + XML_GetCurrentByteCount(p.parser));
    if (p.pass != MzmlPass::index) {
      p.spectrumDone = true;
      // Only the stream pass goes on to another spectrum, so only it needs a stop that can be
      // resumed; a fragment is finished.
      stop(p, p.pass == MzmlPass::stream);
    }
  } else if (kind == spectrumList) {
    // Ends the pass in every mode, so what follows the spectrum list, such as chromatograms, is
    // not parsed.
    p.listEnded = true;
    stop(p, false);
  }
}

// Expat may deliver one text in several pieces, none ending in a null, so each is appended by its
// length.
void XMLCALL characters(void* userData, const XML_Char* text, int length) {
  auto& p = *static_cast<MzmlParser*>(userData);
  if (p.text != nullptr) takeTextPiece(p, p.text, text, static_cast<size_t>(length));
}

}  // namespace

// Sets all fields back to their defaults but keeps the memory of the two peak texts, which would
// otherwise be allocated anew for each spectrum.
void MzmlSpectrum::reset() {
  std::string mzText = std::move(mzArray.text);
  std::string intensityText = std::move(intensityArray.text);
  *this = MzmlSpectrum();
  mzArray.text = std::move(mzText);
  mzArray.text.clear();
  intensityArray.text = std::move(intensityText);
  intensityArray.text.clear();
}

// Drops a namespace prefix, so "ms:spectrum" matches as "spectrum". The result points into name
// and lives no longer than it does.
const char* mzmlLocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// Readies the parser for a new pass from position; mzmlRun then does the parsing. The spectrum,
// entries, groups and filter are not touched, so the caller has to set those that the pass uses.
// False means that expat could not create a parser.
bool mzmlBeginPass(MzmlParser& p, MzmlPass pass, ByteSource* source, int64_t position, size_t firstChunk) {
  // ISO-8859-1 takes any byte; the values read here are ASCII, and ids compare
  // the same in every pass.
  if (p.parser == nullptr) {
    p.parser = XML_ParserCreate("ISO-8859-1");
  } else {
    XML_ParserReset(p.parser, "ISO-8859-1");
  }
  if (p.parser == nullptr) return false;
  // Set on every pass, because XML_ParserReset clears the user data and handlers of a parser that
  // is used again.
  XML_SetUserData(p.parser, &p);
  XML_SetElementHandler(p.parser, startElement, endElement);
  // The index pass keeps no text; without a handler expat need not hand it over.
  XML_SetCharacterDataHandler(p.parser, pass == MzmlPass::index ? nullptr : characters);
  p.pass = pass;
  p.feed.begin(source, position, firstChunk, pass != MzmlPass::index);
  p.rootName.clear();
  // Cleared here, so a caller that wants the pause at the first spectrum must ask for it after
  // this call and before mzmlRun.
  p.suspendAtFirstSpectrum = false;
  p.atFirstSpectrum = false;
  p.spectrumDone = false;
  p.listEnded = false;
  p.stopped = false;
  p.nestedAt = -1;
  p.tooDeepAt = -1;
  p.spectrumCount = -1;
  p.kinds.clear();
  p.text = nullptr;
  return true;
}

// Entry for a scanner that finds the tags itself; attrs must be name and value pairs ended by a
// null, as expat gives them. The position is stored first because the handler reads it when
// p.quick is set.
void mzmlStartElement(MzmlParser& p, const char* name, const char** attrs, int64_t tagAt) {
  p.quickTagAt = tagAt;
  startElement(&p, name, attrs);
}

// tagEnd is the position past the tag, and becomes parsedTo when this closes a spectrum.
void mzmlEndElement(MzmlParser& p, const char* name, int64_t tagEnd) {
  p.quickTagEnd = tagEnd;
  endElement(&p, name);
}

void mzmlCharacters(MzmlParser& p, const char* text, size_t length) {
  if (p.text == nullptr) return;
  MzmlArray& a = *p.textArray;
  // Only a pointer is stored, so the caller's bytes must stay in place until the peaks have been
  // decoded. A text over the cap does not qualify and goes to takeTextPiece, which records the
  // problem.
  if (a.inPlace == nullptr && p.text->empty() && length <= p.textCap) {
    // The whole text, as plain markup gives it: left where it lies.
    a.inPlace = text;
    a.inPlaceLength = length;
    return;
  }
  if (a.inPlace != nullptr) {  // more than one piece: copied after all
    const char* first = a.inPlace;
    a.inPlace = nullptr;
    // The first piece is copied before the new one is added below, which keeps the text in order;
    // its length is cleared only after this use.
    takeTextPiece(p, p.text, first, a.inPlaceLength);
    a.inPlaceLength = 0;
    if (p.text == nullptr) return;
  }
  takeTextPiece(p, p.text, text, length);
}


MzmlFed mzmlRun(MzmlParser& p, bool resume) {
  // Clears the flag left by the last stop, so that this run does not begin as already stopped.
  p.stopped = false;
  return p.feed.run(p.parser, resume, p.stopped);
}

// Expat counts the bytes it was given, which differ from file positions when a pass starts inside
// the file or text is read around the parser; the feed converts between the two.
int64_t mzmlPosition(MzmlParser& p) { return p.feed.filePosition(XML_GetCurrentByteIndex(p.parser)); }

void mzmlFreeParser(MzmlParser& p) {
  if (p.parser != nullptr) XML_ParserFree(p.parser);
  // With the pointer null a second call does nothing, and the next mzmlBeginPass creates a new
  // parser instead of resetting a freed one.
  p.parser = nullptr;
}
