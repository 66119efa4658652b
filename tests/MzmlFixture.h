// Small mzML files written by the tests: a few spectra whose peaks, times and
// precursors are known, in the variants the reader must handle (indexed or not,
// 32 or 64 bit, zlib or none, minutes or seconds, parameter groups).
#ifndef PELORIN_TESTS_MZMLFIXTURE_H
#define PELORIN_TESTS_MZMLFIXTURE_H

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// One spectrum as makeMzml writes it. The strings go into the XML unescaped, so an id with a quote
// or < must come already escaped. An empty isolationWindow or selectedIon leaves its element out,
// and the precursor fields are ignored at level 1. mz and intensity need equal lengths, since the
// array length in the file comes from mz alone.
struct FixtureSpectrum {
  std::string id;
  int level = 1;
  double rt = 0;  // in the fixture's time unit
  std::vector<double> mz;
  std::vector<double> intensity;
  // The selectedIon's cvParams, written as they are (m/z, charges, intensity).
  std::string selectedIon;
  std::string activation;  // cvParams of the activation element
  std::string isolationWindow;
  std::string extraScanParams;   // more cvParams of the scan element
  std::string mzCompression;     // overrides the options' compression term for the m/z array
  std::string mzBinary;          // overrides the encoded m/z text
};

struct FixtureOptions {
  bool indexed = true;
  // 32 selects floats and fixtureValues packs doubles for anything else; with groups the width
  // must be 32 or 64, because parameter groups exist for just those two.
  int mzBits = 64;
  int intensityBits = 32;
  bool zlib = false;
  // Changes the declared unit, not the number: an rt of 60.25 is then written as 60.25 minutes.
  bool minutes = false;
  bool groups = false;  // array terms and MS levels through referenceableParamGroupRef
  bool chromatogram = true;
};

// Takes three bytes at a time as one 24-bit number and emits its four 6-bit digits; a rest of one
// or two bytes is filled with zero bits and padded with =. The single byte 77 (M) gives 77 >> 2 =
// 19, T, then (77 & 3) << 4 = 16, Q, so TQ==. Empty input gives empty text.
inline std::string fixtureBase64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Through unsigned char first: a negative char would sign-extend, overwrite the neighbouring
  // bytes in v and push the index past the table.
  auto at = [&bytes](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = at(i) << 16 | (i + 1 < bytes.size() ? at(i + 1) << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Packs the values back to back, 4 or 8 bytes each. Narrowing to 32 bits rounds, so a test that
// reads such an array must expect the value as a float: 500.5 survives, 400.123456789 does not.
inline std::string fixtureValues(const std::vector<double>& values, int bits) {
  std::string bytes;
  for (double v : values) {
    char b[8];
    if (bits == 32) {
      float f = static_cast<float>(v);
      std::memcpy(b, &f, 4);  // little-endian hosts only, as the reader's tests assume
      bytes.append(b, 4);
    } else {
      std::memcpy(b, &v, 8);
      bytes.append(b, 8);
    }
  }
  return bytes;
}

// Gives one complete zlib stream. The buffer starts at compressBound, the size zlib promises to be
// enough; compress then sets length to the bytes really used, and resize cuts the unused tail that
// would otherwise be encoded too. Empty input still gives a short stream, not an empty string.
inline std::string fixtureZlib(const std::string& bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(length, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(bytes.data()),
           static_cast<uLong>(bytes.size()));
  out.resize(length);
  return out;
}

// Builds one binaryDataArray in the order a reader must undo: pack, deflate, then base64.
// compressionOverride changes the declared term but not the bytes. encodedLength counts the
// characters of the final text, override included; three 64-bit values without zlib are 24 bytes
// and so 32 characters.
inline std::string fixtureArray(const std::vector<double>& values, int bits, bool zlib, const char* kind,
                                const FixtureOptions& o, const std::string& compressionOverride,
                                const std::string& binaryOverride) {
  std::string bytes = fixtureValues(values, bits);
  if (zlib) bytes = fixtureZlib(bytes);
  std::string text = binaryOverride.empty() ? fixtureBase64(bytes) : binaryOverride;
  std::string terms;
  const char* kindTerm = std::strcmp(kind, "mz") == 0 ? "MS:1000514" : "MS:1000515";
  // The name built here, such as mz64 or intensity32, must match a group id written by makeMzml.
  // The compression term stays inline either way.
  if (o.groups) {
    terms = std::string("<referenceableParamGroupRef ref=\"") + kind + std::to_string(bits) + "\"/>";
  } else {
    terms = std::string("<cvParam cvRef=\"MS\" accession=\"") + (bits == 32 ? "MS:1000521" : "MS:1000523") +
            "\" name=\"float\" value=\"\"/><cvParam cvRef=\"MS\" accession=\"" + kindTerm + "\" name=\"array\" value=\"\"/>";
  }
  std::string compression = compressionOverride.empty() ? (zlib ? "MS:1000574" : "MS:1000576") : compressionOverride;
  terms += "<cvParam cvRef=\"MS\" accession=\"" + compression + "\" name=\"compression\" value=\"\"/>";
  return "<binaryDataArray encodedLength=\"" + std::to_string(text.size()) + "\">" + terms + "\n<binary>" + text +
         "</binary></binaryDataArray>\n";
}

// Appends to one string from the first byte of the file on, so xml.size() is the byte offset of
// whatever is appended next. The index built from these sizes holds as long as the caller writes
// the text unchanged.
inline std::string makeMzml(const std::vector<FixtureSpectrum>& spectra, const FixtureOptions& o = FixtureOptions()) {
  std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  if (o.indexed) head += "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n";
  head += "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n";
  if (o.groups) {
    head += "<referenceableParamGroupList count=\"5\">\n";
    // Two widths times two kinds, plus level2 below, make the count of 5.
    for (int bits : {32, 64}) {
      head += "<referenceableParamGroup id=\"mz" + std::to_string(bits) + "\"><cvParam cvRef=\"MS\" accession=\"MS:1000514\" name=\"m/z array\" value=\"\"/><cvParam cvRef=\"MS\" accession=\"" +
              (bits == 32 ? "MS:1000521" : "MS:1000523") + "\" name=\"float\" value=\"\"/></referenceableParamGroup>\n";
      head += "<referenceableParamGroup id=\"intensity" + std::to_string(bits) + "\"><cvParam cvRef=\"MS\" accession=\"MS:1000515\" name=\"intensity array\" value=\"\"/><cvParam cvRef=\"MS\" accession=\"" +
              (bits == 32 ? "MS:1000521" : "MS:1000523") + "\" name=\"float\" value=\"\"/></referenceableParamGroup>\n";
    }
    head += "<referenceableParamGroup id=\"level2\"><cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"2\"/></referenceableParamGroup>\n";
    head += "</referenceableParamGroupList>\n";
  }
  head += "<run id=\"r\">\n<spectrumList count=\"" + std::to_string(spectra.size()) + "\">\n";
  std::string xml = head;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < spectra.size(); ++i) {
    const FixtureSpectrum& s = spectra[i];
    // Taken just before the element is appended, so it points at the < of this spectrum.
    offsets.push_back(xml.size());
    xml += "<spectrum index=\"" + std::to_string(i) + "\" id=\"" + s.id + "\" defaultArrayLength=\"" +
           std::to_string(s.mz.size()) + "\">\n";
    // There is a group for level 2 alone; other levels stay inline, so a file with groups can mix
    // both forms.
    if (o.groups && s.level == 2) {
      xml += "<referenceableParamGroupRef ref=\"level2\"/>\n";
    } else {
      xml += "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"" + std::to_string(s.level) + "\"/>\n";
    }
    char rt[64];
    std::snprintf(rt, sizeof rt, "%.10g", s.rt);
    xml += std::string("<scanList count=\"1\"><scan><cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"") +
           rt + "\" unitCvRef=\"UO\" unitAccession=\"" + (o.minutes ? "UO:0000031" : "UO:0000010") + "\" unitName=\"t\"/>" +
           s.extraScanParams + "</scan></scanList>\n";
    if (s.level > 1) {
      xml += "<precursorList count=\"1\"><precursor>";
      if (!s.isolationWindow.empty()) xml += "<isolationWindow>" + s.isolationWindow + "</isolationWindow>";
      if (!s.selectedIon.empty()) xml += "<selectedIonList count=\"1\"><selectedIon>" + s.selectedIon + "</selectedIon></selectedIonList>";
      xml += "<activation>" + s.activation + "</activation></precursor></precursorList>\n";
    }
    xml += "<binaryDataArrayList count=\"2\">\n";
    xml += fixtureArray(s.mz, o.mzBits, o.zlib, "mz", o, s.mzCompression, s.mzBinary);
    xml += fixtureArray(s.intensity, o.intensityBits, o.zlib, "intensity", o, "", "");
    xml += "</binaryDataArrayList>\n</spectrum>\n";
  }
  xml += "</spectrumList>\n";
  if (o.chromatogram) {
    xml += "<chromatogramList count=\"1\"><chromatogram index=\"0\" id=\"TIC\" defaultArrayLength=\"1\"><binaryDataArrayList count=\"0\">"
           "</binaryDataArrayList></chromatogram></chromatogramList>\n";
  }
  xml += "</run>\n</mzML>\n";
  if (o.indexed) {
    size_t listOffset = xml.size();
    xml += "<indexList count=\"1\">\n<index name=\"spectrum\">\n";
    for (size_t i = 0; i < spectra.size(); ++i) {
      xml += "<offset idRef=\"" + spectra[i].id + "\">" + std::to_string(offsets[i]) + "</offset>\n";
    }
    xml += "</index>\n</indexList>\n<indexListOffset>" + std::to_string(listOffset) +
           "</indexListOffset>\n<fileChecksum>0</fileChecksum>\n</indexedmzML>\n";
  }
  return xml;
}

// Three spectra: an MS1 scan, an MS2 scan with charge 2 and CID, an MS2 scan
// with two possible charges, HCD and a filter string.
inline std::vector<FixtureSpectrum> threeSpectra() {
  // Scan numbers 5, 6 and 8 differ from the indexes 0, 1 and 2 and leave a gap, so a reader that
  // mixes up index and scan number gives a wrong answer.
  std::vector<FixtureSpectrum> s(3);
  s[0].id = "controllerType=0 controllerNumber=1 scan=5";
  s[0].level = 1;
  s[0].rt = 60.25;
  // 600.000001 tells 64-bit from 32-bit m/z: as a float it becomes 600.
  s[0].mz = {400.123456789, 500.5, 600.000001};
  s[0].intensity = {1000.5, 20.25, 3e6};
  s[1].id = "controllerType=0 controllerNumber=1 scan=6";
  s[1].level = 2;
  s[1].rt = 61.5;
  s[1].mz = {150.25, 250.75};
  s[1].intensity = {10, 20};
  s[1].selectedIon =
      "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"500.0\"/>"
      "<cvParam cvRef=\"MS\" accession=\"MS:1000041\" name=\"charge state\" value=\"2\"/>"
      "<cvParam cvRef=\"MS\" accession=\"MS:1000042\" name=\"peak intensity\" value=\"12345.5\"/>";
  s[1].activation = "<cvParam cvRef=\"MS\" accession=\"MS:1000133\" name=\"collision-induced dissociation\" value=\"\"/>";
  s[2].id = "controllerType=0 controllerNumber=1 scan=8";
  s[2].level = 2;
  s[2].rt = 62.75;
  s[2].mz = {300.5};
  s[2].intensity = {7.5};
  s[2].selectedIon =
      "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"600.25\"/>"
      "<cvParam cvRef=\"MS\" accession=\"MS:1000633\" name=\"possible charge state\" value=\"2\"/>"
      "<cvParam cvRef=\"MS\" accession=\"MS:1000633\" name=\"possible charge state\" value=\"3\"/>";
  s[2].activation = "<cvParam cvRef=\"MS\" accession=\"MS:1000422\" name=\"beam-type collision-induced dissociation\" value=\"\"/>";
  s[2].extraScanParams = "<cvParam cvRef=\"MS\" accession=\"MS:1000512\" name=\"filter string\" value=\"FTMS + p NSI d Full ms2 600.25@hcd30.00\"/>";
  return s;
}

#endif
