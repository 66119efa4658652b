/*
 * Writes scans as indexed mzML in three steps that share one MzmlOutput. startMzml writes a head
 * with blank or zero-filled places, appendMzml adds spectrum elements in batches, and finishMzml
 * adds the index, fills those places in and hashes the result. The calls must come in that order.
 * Between them the file is closed, and only the MzmlOutput carries the byte count, the spectrum
 * offsets and the positions of the reserved places. Offsets are counted from the lengths of the
 * texts written, never asked of the file, so anything else added to the file in between would make
 * the index wrong.
 */
#include "write/MzmlWriter.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "MSReader.h"
#include "Mass.h"
#include "io/Base64Encode.h"
#include "io/FileHandle.h"
#include "io/ParallelWork.h"
#include "io/Sha1.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the mzML writer copies numbers as little-endian bytes"
#endif

namespace {

// Room kept in the head for what is known only at the end.
constexpr size_t kCountWidth = 28;     // count="N" and blanks
// Each term is 73 characters and a line break, so both take 148 of the 176 and leave 28 blanks. A
// longer term or a third one needs a larger width, since finishMzml writes over this place and
// must not reach the text behind it.
constexpr size_t kContentWidth = 176;  // up to two spectrum-type terms and blanks
// Spectra encoded before any of them is written. This bounds how many finished texts are held in
// memory, whatever the size of the batch.
constexpr int kWindowScans = 256;
constexpr size_t kOutputBuffer = 1 << 20;

const char* const kMs1Term = "<cvParam cvRef=\"MS\" accession=\"MS:1000579\" name=\"MS1 spectrum\" value=\"\"/>";
const char* const kMsnTerm = "<cvParam cvRef=\"MS\" accession=\"MS:1000580\" name=\"MSn spectrum\" value=\"\"/>";

// Without a precision, to_chars gives the shortest text that reads back as the same double, and it
// ignores the locale, so the decimal sign is a point everywhere.
void appendDouble(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Kept apart from appendDouble because the shortest text depends on the type: 0.1f gives 0.1 here,
// but widened to double it would give 0.10000000149011612.
void appendFloat(std::string& out, float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// An int64_t needs at most 20 characters with its sign, so the buffer cannot run out.
void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The length of the well-formed UTF-8 sequence at p (of a character XML allows), or 0.
size_t utf8Length(const unsigned char* p) {
  // Checks the bytes in order and stops at the first that is no continuation byte. The terminating
  // zero is none, so a sequence cut off at the end of the text is refused without reading past it.
  const auto follows = [p](int n) {
    for (int i = 1; i <= n; i++)
      if ((p[i] & 0xC0) != 0x80) return false;
    return true;
  };
  // C0 and C1 could only start overlong forms of ASCII characters, so two-byte sequences begin at
  // C2.
  if (p[0] >= 0xC2 && p[0] <= 0xDF) return follows(1) ? 2 : 0;
  if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    if (!follows(2)) return 0;
    const unsigned code = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    // Refuses overlong forms (below 0x800), surrogates, and the two codes XML excludes. E2 82 AC
    // passes: 0x2000 | 0x80 | 0x2C is 0x20AC, so the length is 3.
    return code >= 0x800 && (code < 0xD800 || code > 0xDFFF) && code != 0xFFFE && code != 0xFFFF ? 3 : 0;
  }
  if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    if (!follows(3)) return 0;
    const unsigned code = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
    // A lead byte of F0 can still give an overlong form and F4 a code past the end of Unicode, so
    // the range is checked on the decoded value.
    return code >= 0x10000 && code <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

// Text for an attribute value. The file says UTF-8: a byte that starts no
// well-formed sequence (a Latin-1 header line, say) is taken as Latin-1.
void appendEscaped(std::string& out, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0';) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      const size_t n = utf8Length(p);
      if (n > 0) {
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      } else {
        // Latin-1 values equal the first 256 Unicode code points, so the byte value can serve as
        // the character reference: a lone E9 becomes &#233;.
        out.append("&#");
        appendInt(out, c);
        out.push_back(';');
        p++;
      }
      continue;
    }
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      // Tabs and line breaks go out as references because an XML parser turns the raw characters
      // into blanks when it reads an attribute value.
      case '\t': out.append("&#9;"); break;
      case '\n': out.append("&#10;"); break;
      case '\r': out.append("&#13;"); break;
      default:
        // Other control characters cannot appear in XML 1.0 at all.
        if (c >= 0x20) out.push_back(static_cast<char>(c));
    }
    p++;
  }
}

// A cvParam of the MS vocabulary; value may be empty, unit is "MS:1000040" (m/z),
// "UO:..." or null.
void appendTerm(std::string& out, const char* accession, const char* name, const char* value,
                const char* unitAccession = nullptr, const char* unitName = nullptr) {
  // The arguments are written without escaping, so they must hold no markup characters. Callers
  // pass fixed terms and formatted numbers; free text such as header lines goes through
  // appendEscaped instead.
  out.append("<cvParam cvRef=\"MS\" accession=\"");
  out.append(accession);
  out.append("\" name=\"");
  out.append(name);
  out.append("\" value=\"");
  out.append(value);
  out.push_back('"');
  if (unitAccession != nullptr) {
    out.append(" unitCvRef=\"");
    // The two letters before the colon name the vocabulary: UO:0000031 gives UO. They must match a
    // cv id in the list that headText writes.
    out.append(unitAccession, 2);
    out.append("\" unitAccession=\"");
    out.append(unitAccession);
    out.append("\" unitName=\"");
    out.append(unitName);
    out.push_back('"');
  }
  out.append("/>\n");
}

std::string numberText(double v) {
  std::string s;
  appendDouble(s, v);
  return s;
}

struct SourceFormatTerm {
  MSFileFormat format;
  const char* accession;
  const char* name;
};
// The binary forms of ms1 and ms2 (bms, cms) have no term of their own: they
// carry the same scans, so they are named by their text forms.
const SourceFormatTerm kSourceFormats[] = {
    {mzML, "MS:1000584", "mzML format"},     {mzXML, "MS:1000566", "ISB mzXML format"},
    {mzData, "MS:1000564", "PSI mzData format"}, {ms2, "MS:1001466", "MS2 format"},
    {bms2, "MS:1001466", "MS2 format"},      {cms2, "MS:1001466", "MS2 format"},
    {ms1, "MS:1002597", "MS1 format"},       {bms1, "MS:1002597", "MS1 format"},
    {cms1, "MS:1002597", "MS1 format"},      {mgf, "MS:1001062", "Mascot MGF format"},
};

// Null for a format that is not in the table, which makes headText leave out the source file
// altogether.
const SourceFormatTerm* sourceFormatTerm(MSFileFormat format) {
  for (const SourceFormatTerm& t : kSourceFormats)
    if (t.format == format) return &t;
  return nullptr;
}

}  // namespace

std::string sha1OfFile(const char* fileName) {
  FileHandle f(fileName, "rb");
  if (!f.isOpen()) return "";
  Sha1 sha;
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  size_t got;
  while ((got = std::fread(buffer.get(), 1, 1 << 20, f.get())) > 0) sha.update(buffer.get(), got);
  // A read error ends the loop just as the end of the file does, so it is told apart here.
  // Otherwise the digest of a part would pass for that of the whole file.
  if (std::ferror(f.get())) return "";
  return sha.hexDigest();
}

namespace {

// A SHA-1 in hex has 40 characters; a given text of another length is ignored and the source file
// is hashed instead. That reads the whole source, which must still be reachable under its name
// when the output is finished. The result is empty when it cannot be read.
std::string sourceChecksum(const MzmlSettings& mzml) {
  return mzml.sourceChecksum.size() == 40 ? mzml.sourceChecksum : sha1OfFile(mzml.sourceName.c_str());
}

// For a method without a term here, name is left as the caller set it and null is returned, so the
// caller's general term stands.
const char* activationTerm(MSActivation a, const char** name) {
  switch (a) {
    case CID: *name = "collision-induced dissociation"; return "MS:1000133";
    case ECD: *name = "electron capture dissociation"; return "MS:1000250";
    case ETD: *name = "electron transfer dissociation"; return "MS:1000598";
    case PQD: *name = "pulsed q dissociation"; return "MS:1000599";
    case HCD: *name = "beam-type collision-induced dissociation"; return "MS:1000422";
    default: return nullptr;
  }
}

// With neither type seen the MSn term is written, so the file content always names at least one
// spectrum type.
std::string fileContentTerms(bool ms1, bool msn) {
  std::string s;
  if (ms1) s.append(kMs1Term).push_back('\n');
  if (msn || !ms1) s.append(kMsnTerm).push_back('\n');
  return s;
}

// The positions handed back are offsets into the returned text. They are file offsets too, because
// the head is written at byte 0. Each pointer may be null when nothing is to be filled in later,
// and sourceSumAt is left untouched when the head has no source.
std::string headText(const MSHeader& header, const MzmlSettings& mzml, bool indexed, const std::string& content,
                     const std::string& count, const std::string& sourceSum, int64_t* countAt, int64_t* contentAt,
                     int64_t* sourceSumAt) {
  std::string h = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  const char* ns =
      " xmlns=\"http://psi.hupo.org/ms/mzml\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      " xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/";
  if (indexed) {
    h.append("<indexedmzML").append(ns).append("mzML1.1.2_idx.xsd\">\n");
    h.append("<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n");
  } else {
    h.append("<mzML").append(ns).append("mzML1.1.0.xsd\" version=\"1.1.0\">\n");
  }
  h.append(
      "<cvList count=\"2\">\n"
      "<cv id=\"MS\" fullName=\"Proteomics Standards Initiative Mass Spectrometry Ontology\" version=\"4.1.28\" "
      "URI=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo\"/>\n"
      "<cv id=\"UO\" fullName=\"Unit Ontology\" version=\"09:04:2014\" "
      "URI=\"https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/unit.obo\"/>\n"
      "</cvList>\n"
      "<fileDescription>\n<fileContent>\n");
  if (contentAt != nullptr) *contentAt = static_cast<int64_t>(h.size());
  h.append(content);
  // The blanks stand between elements, where XML ignores them. The min keeps the unsigned
  // subtraction from wrapping around should the content be longer than its place.
  h.append(kContentWidth - std::min(kContentWidth, content.size()), ' ');
  // The header lines of the scan file, name and value split at the first tab.
  for (const auto& line : header.lines) {
    if (line[0] == '\0') continue;
    // strnlen stops at the size of the array, so a line that fills it without a terminator is
    // still read within bounds.
    std::string text(line, strnlen(line, sizeof line));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t tab = text.find('\t');
    // Without a tab the whole line becomes the name and the value stays empty. Later tabs remain
    // in the value, where appendEscaped turns them into &#9;.
    std::string name = text.substr(0, tab);
    std::string value = tab == std::string::npos ? "" : text.substr(tab + 1);
    if (name.empty()) continue;
    h.append("<userParam name=\"");
    appendEscaped(h, name.c_str());
    h.append("\" value=\"");
    appendEscaped(h, value.c_str());
    h.append("\"/>\n");
  }
  h.append("</fileContent>\n");
  // A source is named with its format: without one known, it is left out.
  const SourceFormatTerm* format = sourceFormatTerm(mzml.sourceFormat);
  const bool haveSource = !mzml.sourceName.empty() && format != nullptr;
  if (haveSource) {
    // The location is the folder as an absolute file URI, as readers resolve it.
    std::string name = mzml.sourceName, folder = ".";
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
      // A file directly under the root has its slash at position 0, where the substring would give
      // an empty folder.
      folder = slash == 0 ? "/" : name.substr(0, slash);
      name = name.substr(slash + 1);
    }
    std::string location = "file://";
    if (char* absolute = realpath(folder.c_str(), nullptr)) {
      location += absolute;
      std::free(absolute);
    } else {
      location += folder;
    }
    h.append("<sourceFileList count=\"1\">\n<sourceFile id=\"source\" name=\"");
    appendEscaped(h, name.c_str());
    h.append("\" location=\"");
    appendEscaped(h, location.c_str());
    h.append("\">\n");
    appendTerm(h, "MS:1000776", "scan number only nativeID format", "");
    appendTerm(h, format->accession, format->name, "");
    // The source's checksum is filled in when the file is finished.
    h.append("<cvParam cvRef=\"MS\" accession=\"MS:1000569\" name=\"SHA-1\" value=\"");
    if (sourceSumAt != nullptr) *sourceSumAt = static_cast<int64_t>(h.size());
    // Forty zeros hold the place at exactly the width of a hex SHA-1, so the real one can be
    // written over them without moving any later byte.
    h.append(sourceSum.empty() ? std::string(40, '0') : sourceSum);
    h.append("\"/>\n");
    h.append("</sourceFile>\n</sourceFileList>\n");
  }
  h.append(
      "</fileDescription>\n"
      "<softwareList count=\"1\">\n<software id=\"Velomar\" version=\"1.26\">\n");
  appendTerm(h, "MS:1000799", "custom unreleased software tool", "Velomar");
  h.append(
      "</software>\n</softwareList>\n"
      "<instrumentConfigurationList count=\"1\">\n<instrumentConfiguration id=\"IC\">\n");
  appendTerm(h, "MS:1000031", "instrument model", "");
  h.append(
      "</instrumentConfiguration>\n</instrumentConfigurationList>\n"
      "<dataProcessingList count=\"1\">\n<dataProcessing id=\"Velomar_conversion\">\n"
      "<processingMethod order=\"0\" softwareRef=\"Velomar\">\n");
  appendTerm(h, "MS:1000544", "Conversion to mzML", "");
  h.append(
      "</processingMethod>\n</dataProcessing>\n</dataProcessingList>\n"
      "<run id=\"run\" defaultInstrumentConfigurationRef=\"IC\"");
  // Refers to the id of the sourceFile element above, so it may appear only when that element was
  // written.
  if (haveSource) h.append(" defaultSourceFileRef=\"source\"");
  h.append(">\n<spectrumList ");
  if (countAt != nullptr) *countAt = static_cast<int64_t>(h.size());
  h.append(count);
  // These blanks fall between two attributes of the start tag, where any number is allowed. A
  // count of 12345 takes 13 characters and leaves 15 blanks.
  h.append(kCountWidth - std::min(kCountWidth, count.size()), ' ');
  h.append(" defaultDataProcessingRef=\"Velomar_conversion\">\n");
  return h;
}

std::string countText(size_t n) {
  std::string s = "count=\"";
  appendInt(s, static_cast<int64_t>(n));
  s.push_back('"');
  return s;
}

// True only says that stdio took the bytes. They may still be in its buffer, so callers also need
// the result of the close or flush.
bool writeAll(FILE* f, const std::string& s) { return std::fwrite(s.data(), 1, s.size(), f) == s.size(); }

// The array's bytes deflated into scratch; false when zlib refuses.
bool deflateArray(const void* bytes, size_t length, std::vector<unsigned char>& scratch, size_t* size) {
  // compressBound gives the worst case, so the output always fits. compress then lowers room to
  // the bytes really used; scratch keeps its larger size, and only the first *size bytes of it
  // count.
  uLongf room = compressBound(static_cast<uLong>(length));
  scratch.resize(room);
  if (compress(scratch.data(), &room, static_cast<const Bytef*>(bytes), static_cast<uLong>(length)) != Z_OK)
    return false;
  *size = room;
  return true;
}

// One array, its bytes deflated when asked (stored plain, and so marked, when
// zlib refuses). The stored bytes are settled first, so that encodedLength is
// written before the text it counts.
void appendBinaryArray(std::string& out, const void* bytes, size_t length, bool zlib, bool mzArray,
                       std::vector<unsigned char>& scratch) {
  size_t stored = length;
  // When deflating fails, bytes and stored still describe the plain array, as deflateArray sets
  // the size only on success. From here on zlib means that the data is really deflated, and the
  // compression term below follows it.
  if (zlib && deflateArray(bytes, length, scratch, &stored))
    bytes = scratch.data();
  else
    zlib = false;
  out.append("<binaryDataArray encodedLength=\"");
  // Counts Base64 characters, not bytes: three peaks stored plain have 24 bytes of m/z and so 32
  // characters.
  appendInt(out, static_cast<int64_t>(base64Length(stored)));
  out.append("\">\n");
  if (mzArray)
    appendTerm(out, "MS:1000523", "64-bit float", "");
  else
    appendTerm(out, "MS:1000521", "32-bit float", "");
  if (zlib)
    appendTerm(out, "MS:1000574", "zlib compression", "");
  else
    appendTerm(out, "MS:1000576", "no compression", "");
  if (mzArray)
    appendTerm(out, "MS:1000514", "m/z array", "", "MS:1000040", "m/z");
  else
    appendTerm(out, "MS:1000515", "intensity array", "", "MS:1000131", "number of detector counts");
  out.append("<binary>");
  appendBase64(out, bytes, stored);
  out.append("</binary>\n</binaryDataArray>\n");
}

}  // namespace

int mzmlLevelOf(Spectrum& spec) {
  // A spectrum whose file type names no level and whose own level is not positive counts as level
  // 2. The encoder and the flags in appendMzml both ask here, so the head's content terms agree
  // with the spectra.
  switch (spec.getFileType()) {
    case MS1: return 1;
    case MS2: return 2;
    case MS3: return 3;
    default: return spec.getMsLevel() > 0 ? spec.getMsLevel() : 2;
  }
}

// May run on several threads at once as long as each call has its own spec and out: its working
// buffers belong to the thread. The index is the zero-based position in the list and must follow
// the order in which the elements are written.
void encodeMzmlSpectrum(Spectrum& spec, int64_t index, const WriteSettings& settings, const MzmlSettings& mzml,
                        std::string& out) {
  out.clear();
  const std::vector<Peak_T>& peaks = *spec.getPeaks();
  const int level = mzmlLevelOf(spec);
  out.append("<spectrum index=\"");
  appendInt(out, index);
  out.append("\" id=\"scan=");
  // finishMzml builds the same scan=N text for the index entry; the two must stay alike for a
  // reader to match them.
  appendInt(out, spec.getScanNumber());
  out.append("\" defaultArrayLength=\"");
  appendInt(out, static_cast<int64_t>(peaks.size()));
  out.append("\">\n");
  if (level == 1)
    appendTerm(out, "MS:1000579", "MS1 spectrum", "");
  else
    appendTerm(out, "MS:1000580", "MSn spectrum", "");
  std::string levelText;
  appendInt(levelText, level);
  appendTerm(out, "MS:1000511", "ms level", levelText.c_str());
  if (spec.isCentroid())
    appendTerm(out, "MS:1000127", "centroid spectrum", "");
  else
    appendTerm(out, "MS:1000128", "profile spectrum", "");

  out.append("<scanList count=\"1\">\n");
  appendTerm(out, "MS:1000795", "no combination", "");
  out.append("<scan>\n");
  std::string time;
  appendFloat(time, spec.getRTime());
  // The setting only chooses the unit's name. The number is written as the scan holds it, without
  // conversion.
  if (settings.rTimeInSeconds)
    appendTerm(out, "MS:1000016", "scan start time", time.c_str(), "UO:0000010", "second");
  else
    appendTerm(out, "MS:1000016", "scan start time", time.c_str(), "UO:0000031", "minute");
  out.append("</scan>\n</scanList>\n");

  if (level > 1) {
    const double mz = spec.getMZ();
    out.append("<precursorList count=\"1\">\n<precursor>\n");
    if (mz > 0) {
      out.append("<isolationWindow>\n");
      appendTerm(out, "MS:1000827", "isolation window target m/z", numberText(mz).c_str(), "MS:1000040", "m/z");
      const double width = spec.getIsolationWidth();
      if (width > 0) {
        // The width is the full window, taken as centred on the target: a width of 2 at m/z 500
        // gives two offsets of 1, so 499 to 501.
        const std::string half = numberText(width / 2);
        appendTerm(out, "MS:1000828", "isolation window lower offset", half.c_str(), "MS:1000040", "m/z");
        appendTerm(out, "MS:1000829", "isolation window upper offset", half.c_str(), "MS:1000040", "m/z");
      }
      out.append("</isolationWindow>\n");
    }
    // One selected ion per charge state, at the m/z its M+H gives; without
    // states, the precursor's own m/z.
    const int states = spec.sizeZ();
    out.append("<selectedIonList count=\"");
    // Has to equal the number of selectedIon elements below, which is one even when there are no
    // charge states.
    appendInt(out, std::max(states, 1));
    out.append("\">\n");
    if (states == 0) {
      out.append("<selectedIon>\n");
      appendTerm(out, "MS:1000744", "selected ion m/z", numberText(mz).c_str(), "MS:1000040", "m/z");
      out.append("</selectedIon>\n");
    }
    for (int i = 0; i < states; i++) {
      const ZState& z = spec.atZ(i);
      out.append("<selectedIon>\n");
      if (z.charge > 0) {
        // Going from M+H to charge z adds z - 1 protons and divides by z. With M+H 1000 and charge
        // 2 that is (1000 + 1.00728) / 2, about 500.5036; charge 1 gives M+H back.
        const double ionMz = (z.mPlusH + (z.charge - 1) * kProtonMass) / z.charge;
        appendTerm(out, "MS:1000744", "selected ion m/z", numberText(ionMz).c_str(), "MS:1000040", "m/z");
        std::string charge;
        appendInt(charge, z.charge);
        appendTerm(out, "MS:1000041", "charge state", charge.c_str());
      } else {
        // A state with charge 0 or less cannot be divided by, so the precursor's own m/z is
        // written, without a charge term.
        appendTerm(out, "MS:1000744", "selected ion m/z", numberText(mz).c_str(), "MS:1000040", "m/z");
      }
      out.append("</selectedIon>\n");
    }
    out.append("</selectedIonList>\n<activation>\n");
    // A precursor's activation names a method; the general term when the file told none.
    const char* name = "dissociation method";
    const char* accession = activationTerm(spec.getActivationMethod(), &name);
    appendTerm(out, accession != nullptr ? accession : "MS:1000044", name, "");
    out.append("</activation>\n</precursor>\n</precursorList>\n");
  }

  // One set per thread, as spectra are encoded in parallel. They keep their memory from call to
  // call, which spares an allocation for each spectrum.
  thread_local std::vector<double> mzs;
  thread_local std::vector<float> intensities;
  thread_local std::vector<unsigned char> scratch;
  mzs.resize(peaks.size());
  intensities.resize(peaks.size());
  for (size_t i = 0; i < peaks.size(); i++) {
    mzs[i] = peaks[i].mz;
    intensities[i] = peaks[i].intensity;
  }
  // Each peak takes 12 bytes, 8 for the m/z and 4 for the intensity. The rest is room for the tags
  // around the arrays.
  out.reserve(out.size() + base64Length(peaks.size() * 12) + 1024);
  out.append("<binaryDataArrayList count=\"2\">\n");
  appendBinaryArray(out, mzs.data(), mzs.size() * sizeof(double), mzml.zlib, true, scratch);
  appendBinaryArray(out, intensities.data(), intensities.size() * sizeof(float), mzml.zlib, false, scratch);
  out.append("</binaryDataArrayList>\n</spectrum>\n");
}

bool startMzml(const char* fileName, const MSHeader& header, const MzmlSettings& mzml, MzmlOutput& out) {
  // Clears what an earlier file left behind. This happens before the arguments are copied, so
  // fileName, header and mzml must not point into out.
  out = MzmlOutput();
  out.fileName = fileName;
  out.header = header;
  out.settings = mzml;
  const std::string head =
      headText(header, mzml, true, fileContentTerms(false, true), countText(0), "", &out.countAt,
               &out.contentAt, &out.sourceSumAt);
  FileHandle f(fileName, "wb");
  if (!f.isOpen()) return false;
  const bool ok = writeAll(f.get(), head);
  out.size = static_cast<int64_t>(head.size());
  // close stands first so that it runs after a failed write too, and so that bytes which fail to
  // reach the disk only then are noticed.
  return f.close() && ok;
}

// scanAt is called twice for a scan, once to encode it and once to index it, and must give the
// same scan both times. With a pool it is also called from several threads at once.
bool appendMzml(MzmlOutput& out, int count, const std::function<Spectrum&(int)>& scanAt,
                const WriteSettings& settings) {
  const MzmlSettings& mzml = out.settings;
  if (count <= 0) return true;
  // Large blocks: a batch of spectra is written in a few system calls. The
  // buffer outlives the stream.
  std::unique_ptr<char[]> buffer(new char[kOutputBuffer]);
  FileHandle f(out.fileName.c_str(), "ab");
  if (!f.isOpen()) return false;
  // Has to come before any other operation on the stream, or the C library need not accept the
  // buffer.
  std::setvbuf(f.get(), buffer.get(), _IOFBF, kOutputBuffer);
  // The strings are reused by every window, so their memory is too. A batch of 600 scans runs as
  // windows of 256, 256 and 88.
  std::vector<std::string> texts(static_cast<size_t>(std::min(count, kWindowScans)));
  bool ok = true;
  for (int start = 0; start < count && ok; start += kWindowScans) {
    const int n = std::min(kWindowScans, count - start);
    // The index does not grow while a window is being encoded, so first + k is the position the
    // spectrum gets below. Numbering goes on across batches: after 600 spectra, k = 3 gets 603.
    const int64_t first = static_cast<int64_t>(out.index.size());
    const auto encode = [&](size_t k) {
      encodeMzmlSpectrum(scanAt(start + static_cast<int>(k)), first + static_cast<int64_t>(k), settings, mzml,
                         texts[k]);
    };
    if (settings.threads > 1 && settings.pool != nullptr)
      settings.pool->forEach(static_cast<size_t>(n), encode);
    else
      for (int k = 0; k < n; k++) encode(static_cast<size_t>(k));
    // Writing is sequential and in scan order, whichever thread finished first, because both the
    // offsets and the index attributes depend on that order.
    for (int k = 0; k < n && ok; k++) {
      Spectrum& spec = scanAt(start + k);
      const std::string& text = texts[static_cast<size_t>(k)];
      // Taken before size grows, and the text begins with its start tag, so size is exactly the
      // offset of that tag.
      out.index.push_back(MzmlOutput::Entry{spec.getScanNumber(), out.size});
      (mzmlLevelOf(spec) == 1 ? out.ms1 : out.msn) = true;
      ok = writeAll(f.get(), text);
      out.size += static_cast<int64_t>(text.size());
    }
  }
  return f.close() && ok;
}

bool finishMzml(MzmlOutput& out) {
  const MSHeader& header = out.header;
  const MzmlSettings& mzml = out.settings;
  const char* const kEnd = "</spectrumList>\n</run>\n</mzML>\n";
  // The head on disk opens the indexedmzML wrapper, which cannot be taken back by filling in
  // places. The file is therefore written anew from the kept header and settings, with the source
  // checksum put in directly.
  if (out.index.empty()) {
    std::string whole = headText(header, mzml, false, fileContentTerms(false, true), countText(0),
                                 sourceChecksum(mzml), nullptr, nullptr, nullptr);
    whole.append(kEnd);
    FileHandle f(out.fileName.c_str(), "wb");
    if (!f.isOpen()) return false;
    const bool ok = writeAll(f.get(), whole);
    return f.close() && ok;
  }
  // Opened for update: wb would empty the file, and ab would send every write to the end
  // regardless of the seeks below.
  FileHandle f(out.fileName.c_str(), "r+b");
  if (!f.isOpen()) return false;
  FILE* file = f.get();
  std::string tail = kEnd;
  // The index list starts right after the closing tags, which are 31 bytes long: with 10000 bytes
  // written so far it is at 10031.
  const int64_t indexAt = out.size + static_cast<int64_t>(tail.size());
  tail.append("<indexList count=\"1\">\n<index name=\"spectrum\">\n");
  for (const MzmlOutput::Entry& e : out.index) {
    tail.append("<offset idRef=\"scan=");
    appendInt(tail, e.scanNumber);
    tail.append("\">");
    appendInt(tail, e.offset);
    tail.append("</offset>\n");
  }
  tail.append("</index>\n</indexList>\n<indexListOffset>");
  appendInt(tail, indexAt);
  tail.append("</indexListOffset>\n<fileChecksum>");
  std::string content = fileContentTerms(out.ms1, out.msn);
  // Padded to the width the head reserved, so that the write covers the old text completely and
  // changes nothing behind it.
  content.append(kContentWidth - std::min(kContentWidth, content.size()), ' ');
  std::string count = countText(out.index.size());
  count.append(kCountWidth - std::min(kCountWidth, count.size()), ' ');
  // The position is still -1 when the head names no source, and then nothing is hashed. A result
  // that is not 40 characters long leaves the place in the head as it was.
  const std::string sourceSum = out.sourceSumAt >= 0 ? sourceChecksum(mzml) : "";
  // Every place must be filled in before the hashing below, since the checksum covers those bytes
  // as well. The chain stops at the first failure. The flush and the seek to the start at its end
  // are also what C requires between writing and reading on one stream.
  bool ok = std::fseek(file, static_cast<long>(out.size), SEEK_SET) == 0 && writeAll(file, tail) &&
            (sourceSum.size() != 40 || (std::fseek(file, static_cast<long>(out.sourceSumAt), SEEK_SET) == 0 &&
                                        writeAll(file, sourceSum))) &&
            std::fseek(file, static_cast<long>(out.contentAt), SEEK_SET) == 0 && writeAll(file, content) &&
            std::fseek(file, static_cast<long>(out.countAt), SEEK_SET) == 0 && writeAll(file, count) &&
            std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
  // The checksum covers every byte up to and including the checksum's start tag.
  const int64_t hashed = out.size + static_cast<int64_t>(tail.size());
  Sha1 sha;
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  for (int64_t done = 0; ok && done < hashed;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(1 << 20, hashed - done));
    const size_t got = std::fread(buffer.get(), 1, want, file);
    // Fewer bytes than were written means a read error or a shortened file. The loop then ends,
    // and no checksum is written.
    if (got != want) ok = false;
    sha.update(buffer.get(), got);
    done += static_cast<int64_t>(got);
  }
  const std::string end = sha.hexDigest() + "</fileChecksum>\n</indexedmzML>\n";
  // The seek puts the digest directly behind the fileChecksum start tag, and C also requires one
  // before writing again after a read.
  ok = ok && std::fseek(file, static_cast<long>(hashed), SEEK_SET) == 0 && writeAll(file, end);
  out.size = hashed + static_cast<int64_t>(end.size());
  return f.close() && ok;
}
