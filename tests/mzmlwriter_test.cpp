// Indexed mzML output: the checksum and base64 it is built on, what a written
// file holds, its index and checksum, appending by batches, threads, zlib, and a
// file without spectra, centroid or profile as read.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "MSReader.h"
#include "Mass.h"
#include "MzmlFixture.h"
#include "TestFiles.h"
#include "io/Base64Encode.h"
#include "io/Sha1.h"

namespace {

// A chunk of 0 stands for one single update. The step becomes bytes.size() + 1, not bytes.size(),
// so that it is above zero for empty text too; then the loop makes no update at all and the digest
// is that of no input.
std::string sha1(const std::string& bytes, size_t chunk = 0) {
  Sha1 sha;
  if (chunk == 0) chunk = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += chunk) sha.update(bytes.data() + at, std::min(chunk, bytes.size() - at));
  return sha.hexDigest();
}

// to_chars without a precision gives the shortest text that reads back to the same double, so 32
// chars are ample. It writes no terminating zero, hence the string built from the two pointers.
std::string shortest(double v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Scans of every kind the writer meets: MS1, MS/MS without a state, with one
// and with two, each activation, with and without a window, and no peaks.
MSObject modelScans() {
  // The scans depend on i and a fixed seed alone, so the tests can count terms and compute
  // expected values from the same formulas. Changing a modulus here changes the numbers expected
  // in WritesAnIndexedFileThatReadsBackAsWritten.
  MSObject obj;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> mz(100, 2000);
  std::uniform_real_distribution<float> intensity(0, 1e6f);
  const MSActivation activations[] = {CID, ETD, HCD, UnknownActivation, ECD, PQD};
  for (int i = 0; i < 12; i++) {
    Spectrum s;
    s.setScanNumber(100 + i);
    s.setScanNumber(100 + i, true);
    // Scans 0, 4 and 8 are MS1. The other nine are MS/MS, and their values of i % 6 reach all six
    // entries of the activation table.
    s.setMsLevel(i % 4 == 0 ? 1 : 2);
    // Quarters of a second are exact in binary floating point, so the time can be compared for
    // equality after reading back.
    s.setRTime(60.25f + static_cast<float>(i));
    if (s.getMsLevel() == 2) {
      s.setMZ(400.123456789 + i);
      s.setActivationMethod(activations[i % 6]);
      if (i % 3 == 0) s.setIsolationWidth(2.0);
      // i % 3 states per MS/MS scan: i = 3 gets none, i = 1 gets charge 2, and i = 2 gets charge 2
      // at M+H 802.5 and charge 3 at 802.75.
      for (int z = 0; z < i % 3; z++) s.addZState(2 + z, 800.5 + i + 0.25 * z);
    }
    // Peak counts run from 1 at i = 0 to 78 at i = 11, with i = 5 left empty to cover arrays of
    // length zero.
    const int peaks = i == 5 ? 0 : 1 + i * 7;
    for (int k = 0; k < peaks; k++) s.add(mz(rng), intensity(rng));
    // The m/z values are drawn in random order; sorting fixes the order in which the peaks are
    // later compared one by one.
    s.sortMZ();
    obj.add(s);
  }
  return obj;
}

// Writes the scans as a run does: a header first, then batches, then the end.
std::string writeMzml(MSObject& scans, const std::string& name, bool zlib, int threads, size_t batch = 5) {
  const std::string path = tempPath(name);
  MSReader writer;
  writer.setRTimeInSeconds(true);
  writer.setMzmlZlib(zlib);
  writer.setThreads(threads);
  MSObject part;
  part.addToHeader(std::string("FileGenerator\tPelorin v1.25 & <test>\n"));
  part.addToHeader(std::string("Comment\tLatin-1 caf\xe9, UTF-8 caf\xc3\xa9, bell \a\n"));
  // The part holds header lines but no scan yet, so the file is started before the number of
  // spectra is known.
  writer.writeFile(path.c_str(), mzML, part);
  EXPECT_TRUE(writer.lastWriteOK());
  for (size_t i = 0; i < static_cast<size_t>(scans.size()); i++) {
    part.add(scans.at(static_cast<unsigned int>(i)));
    // The second condition writes the last, shorter batch: twelve scans in batches of 5 go out as
    // 5, 5 and 2. With no scans the loop does not run and no append is made.
    if (part.size() == static_cast<int>(batch) || i + 1 == static_cast<size_t>(scans.size())) {
      writer.appendFile(path.c_str(), mzML, part);
      EXPECT_TRUE(writer.lastWriteOK());
      part.clear();
    }
  }
  // Finishing here, rather than leaving it to the writer's end, lets the next line check the
  // result of the closing step as well.
  writer.finishOutput();
  EXPECT_TRUE(writer.lastWriteOK());
  return path;
}

// The search resumes one character after each hit, so overlapping matches would count separately.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The shell's command -v exits with 0 when it finds the name on the PATH; its output is thrown
// away.
bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// The chunk sizes sit around the 64-byte block of SHA-1: 63 leaves a block one byte short, 65
// carries one byte over, and 0 hands over the whole text at once. useInstructions is a switch
// outside the Sha1 object, so it is set before the digests it should affect.
TEST(Sha1, KnownDigestsInAnyChunksWithAndWithoutInstructions) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (bool instructions : {true, false}) {
    Sha1::useInstructions(instructions);
    for (const auto& c : cases)
      for (size_t chunk : {0, 1, 63, 64, 65, 1000}) EXPECT_EQ(sha1(c.text, chunk), c.digest) << chunk;
  }
  // Both ways agree at every length around the block and padding edges.
  std::string bytes;
  for (int i = 0; i < 300; i++) bytes.push_back(static_cast<char>(i * 37 + 11));
  // Lengths 0 to 300 cross the padding edge several times: 55 bytes still fit one block with the
  // end mark and the 8-byte length, 56 need a second. The plain way also gets pieces of 17 bytes,
  // so buffering of partial blocks is compared with a single update.
  for (size_t n = 0; n <= bytes.size(); n++) {
    Sha1::useInstructions(false);
    const std::string plain = sha1(bytes.substr(0, n), 17);
    Sha1::useInstructions(true);
    EXPECT_EQ(sha1(bytes.substr(0, n)), plain) << n;
  }
}

TEST(Base64Encode, PaddedTextOfEveryTailLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    // The text starts as "x" to prove that appendBase64 adds to what is there instead of replacing
    // it.
    std::string out = "x";
    appendBase64(out, c.first.data(), c.first.size());
    EXPECT_EQ(out, "x" + c.second) << c.first;
    // The length counts the padding: 4 bytes give 8 characters, just as 6 bytes do.
    EXPECT_EQ(base64Length(c.first.size()), c.second.size());
  }
  // The vector steps agree with the table at every length and start, over every byte value.
  std::string bytes;
  // 37 is odd, so the bytes go through all 256 values within 256 steps; 320 bytes hold every value
  // at least once.
  for (int i = 0; i < 320; i++) bytes.push_back(static_cast<char>(i * 37 + 11));
  // The starts shift the source pointer, so the vector code meets differently aligned input; n
  // then runs up to the end of the buffer, giving each tail length after any number of full steps.
  for (size_t start : {0, 1, 5})
    for (size_t n = 0; start + n <= bytes.size(); n++) {
      std::string table, vectors;
      useBase64Vectors(false);
      appendBase64(table, bytes.data() + start, n);
      useBase64Vectors(true);
      appendBase64(vectors, bytes.data() + start, n);
      ASSERT_EQ(vectors, table) << start << " " << n;
    }
}

// The file reads back as written, and its index and checksum are right.
TEST(MzmlWriter, WritesAnIndexedFileThatReadsBackAsWritten) {
  MSObject scans = modelScans();
  for (bool zlib : {false, true}) {
    SCOPED_TRACE(zlib ? "zlib" : "plain");
    const std::string path = writeMzml(scans, zlib ? "z.mzML" : "p.mzML", zlib, 1);
    const std::string text = readText(path);

    // The checksum covers every byte up to its own start tag.
    const size_t sum = text.find("<fileChecksum>") + 14;
    // A missing tag gives npos, and adding 14 wraps around to 13; the same sum on the right side
    // catches that case.
    ASSERT_NE(sum, std::string::npos + 14);
    // sum lies just behind the tag, so the hashed text includes the start tag itself. The digest
    // is 40 hex digits.
    EXPECT_EQ(text.substr(sum, 40), sha1(text.substr(0, sum)));
    EXPECT_EQ(text.compare(sum + 40, std::string::npos, "</fileChecksum>\n</indexedmzML>\n"), 0);
    // The index points at every spectrum by its id; the list offset at the index.
    const size_t listAt = std::stoul(text.substr(text.find("<indexListOffset>") + 17));
    // The space in the pattern tells the list's start tag from <indexListOffset>, which begins
    // with the same letters.
    EXPECT_EQ(text.compare(listAt, 11, "<indexList "), 0);
    for (int i = 0; i < scans.size(); i++) {
      const std::string id = "scan=" + std::to_string(100 + i);
      const size_t entry = text.find("<offset idRef=\"" + id + "\">");
      ASSERT_NE(entry, std::string::npos) << id;
      const size_t at = std::stoul(text.substr(text.find('>', entry) + 1));
      // The index attribute counts from 0 while the id carries the scan number: the entry for
      // scan=103 has to lead to the spectrum with index 3.
      const std::string start = "<spectrum index=\"" + std::to_string(i) + "\" id=\"" + id + "\"";
      EXPECT_EQ(text.compare(at, start.size(), start), 0) << text.substr(at, 60);
    }
    EXPECT_NE(text.find("<spectrumList count=\"12\" "), std::string::npos);
    // 24 is twelve spectra times two arrays, m/z and intensity; the scan without peaks still has
    // both.
    EXPECT_EQ(count(text, "accession=\"MS:1000574\""), zlib ? 24u : 0u);  // zlib, per array
    EXPECT_EQ(count(text, "accession=\"MS:1000576\""), zlib ? 0u : 24u);  // none
    // A selected ion per charge state, at the m/z of its M+H.
    EXPECT_EQ(count(text, "name=\"charge state\""), 9u);
    // This is the second state of scan 102: M+H 802.75 at charge 3 has two more protons to add,
    // and the sum is divided by 3. The text must be the shortest form, so a fixed number of
    // decimals would fail.
    EXPECT_NE(text.find("value=\"" + shortest((802.75 + 2 * kProtonMass) / 3) + "\""), std::string::npos);
    // A header line is split at its tab into name and value, and the markup characters in the
    // value are escaped.
    EXPECT_NE(text.find("<userParam name=\"FileGenerator\" value=\"Pelorin v1.25 &amp; &lt;test&gt;\"/>"),
              std::string::npos);
    // The lone byte E9 is not valid UTF-8 and comes out as a character reference, the valid pair
    // C3 A9 stays as it is, and the bell, which XML 1.0 does not allow, is dropped.
    EXPECT_NE(text.find("<userParam name=\"Comment\" value=\"Latin-1 caf&#233;, UTF-8 caf\xc3\xa9, bell \"/>"),
              std::string::npos);
    // One term for each activation, in the order of the table in modelScans.
    for (const char* term : {"MS:1000133", "MS:1000598", "MS:1000422", "MS:1000044", "MS:1000250", "MS:1000599"})
      EXPECT_NE(text.find(term), std::string::npos) << term;

    MSReader reader;
    std::vector<MSSpectrumType> levels = {MS1, MS2};
    reader.setFilter(levels);
    Spectrum s;
    int i = 0;
    // The first call names the file and the later ones pass null to go on in it. Scan number 0
    // marks the end, which is clear here because the numbers start at 100.
    for (reader.readFile(path.c_str(), s); s.getScanNumber() > 0; reader.readFile(nullptr, s), i++) {
      Spectrum& w = scans.at(static_cast<unsigned int>(i));
      SCOPED_TRACE(w.getScanNumber());
      EXPECT_EQ(s.getScanNumber(), w.getScanNumber());
      EXPECT_EQ(s.getMsLevel(), w.getMsLevel());
      EXPECT_EQ(s.getRTime(), w.getRTime());
      // With charge states the m/z read back comes from the first state, not from setMZ: scan 101
      // was set to 401.123456789 but has M+H 801.5 at charge 2, about 401.2536. The comparison is
      // exact, so the order of the arithmetic matters.
      EXPECT_EQ(s.getMZ(), w.sizeZ() > 0 ? (w.atZ(0).mPlusH + kProtonMass * (w.atZ(0).charge - 1)) / w.atZ(0).charge
                                         : w.getMZ());
      EXPECT_EQ(s.getIsolationWidth(), w.getIsolationWidth());
      EXPECT_EQ(s.getActivationMethod(), w.getActivationMethod());
      // An assertion, because the loop below indexes both spectra by the same k.
      ASSERT_EQ(s.size(), w.size());
      for (int k = 0; k < s.size(); k++) {
        EXPECT_EQ(s.at(k).mz, w.at(k).mz);
        EXPECT_EQ(s.at(k).intensity, w.at(k).intensity);
      }
    }
    // Without this check a reader that stopped early would pass, since the loop compares just the
    // scans it got.
    EXPECT_EQ(i, scans.size());
  }
}

TEST(MzmlWriter, SameBytesForAnyThreadsAndBatches) {
  MSObject scans = modelScans();
  const std::string one = readText(writeMzml(scans, "one.mzML", true, 1, 5));
  EXPECT_EQ(readText(writeMzml(scans, "three.mzML", true, 3, 5)), one);
  // A batch of 100 exceeds the twelve scans, so everything goes out in one append; neither that
  // nor the thread count may show in the bytes.
  EXPECT_EQ(readText(writeMzml(scans, "whole.mzML", true, 4, 100)), one);
}

// An index holds one entry at least: a file without spectra is plain mzML.
TEST(MzmlWriter, FileWithoutSpectraIsPlainMzml) {
  MSObject none;
  const std::string path = writeMzml(none, "empty.mzML", false, 1);
  const std::string text = readText(path);
  EXPECT_EQ(text.find("indexedmzML"), std::string::npos);
  EXPECT_NE(text.find("<spectrumList count=\"0\" "), std::string::npos);
  // The three closing tags with their newlines are 16 + 7 + 8 = 31 characters, so nothing may
  // follow </mzML>, neither an index nor a checksum.
  EXPECT_EQ(text.substr(text.size() - 31), "</spectrumList>\n</run>\n</mzML>\n");
  MSReader reader;
  Spectrum s;
  EXPECT_FALSE(reader.readFile(path.c_str(), s));
  EXPECT_EQ(reader.checkFileFormat(path.c_str()), mzML);
  const std::string schema = std::string(PELORIN_REAL_DATA) + "/../../formats/mzML_1_10.xsd";
  if (haveTool("xmllint") && !readText(schema).empty()) {
    const std::string command = "xmllint --noout --schema " + schema + " " + path + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

TEST(MzmlWriter, AppendsOnlyToTheFileItStarted) {
  MSObject scans = modelScans();
  const std::string path = tempPath("other.mzML");
  writeText(path, "<mzML/>");
  MSReader writer;
  testing::internal::CaptureStdout();
  // This writer has not started any file, so it must refuse the append and leave the existing
  // bytes alone, even though the path exists.
  writer.appendFile(path.c_str(), mzML, scans);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot append file: unknown or unsupported file type.\n");
  EXPECT_FALSE(writer.lastWriteOK());
  EXPECT_EQ(readText(path), "<mzML/>");
  // A file written whole and left unfinished is finished by the writer's end.
  const std::string whole = tempPath("whole.mzML");
  {
    // The inner scope ends the writer before the file is read; no finishOutput is called on
    // purpose.
    MSReader w;
    w.writeFile(whole.c_str(), mzML, scans);
  }
  EXPECT_NE(readText(whole).find("</indexedmzML>\n"), std::string::npos);
  // A writer that cannot create its file says so.
  MSReader bad;
  testing::internal::CaptureStdout();
  bad.writeFile("/nonexistent-folder/x.mzML", mzML, scans);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! Cannot write file /nonexistent-folder/x.mzML.\n");
  EXPECT_FALSE(bad.lastWriteOK());
  // A disk that fills up: the write fails at its flush, and says so once.
  testing::internal::CaptureStdout();
  // On Linux /dev/full opens normally and fails when data reach it. Comparing the whole output
  // across both calls shows that finishOutput does not repeat the message.
  bad.writeFile("/dev/full", mzML, scans);
  bad.finishOutput();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! Cannot write file /dev/full.\n");
  EXPECT_FALSE(bad.lastWriteOK());
}

namespace {

// A null centroided leaves the attribute out, which differs from "0": the scan then says nothing
// about its peaks.
std::string mzxmlScan(int number, const char* centroided) {
  return "<scan num=\"" + std::to_string(number) + "\" msLevel=\"2\" peaksCount=\"1\"" +
         (centroided != nullptr ? std::string(" centroided=\"") + centroided + "\"" : std::string()) +
         " retentionTime=\"PT60S\">\n<precursorMz precursorCharge=\"2\">500.0</precursorMz>\n"
         "<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">QskAAELIAAA=</peaks>\n</scan>\n";
}

// A null spectrumType drops the whole acqSpecification element, so the spectrum carries no word on
// its kind.
std::string mzdataSpectrum(int number, const char* spectrumType) {
  return "<spectrum id=\"" + std::to_string(number) + "\"><spectrumDesc><spectrumSettings>" +
         (spectrumType != nullptr ? std::string("<acqSpecification spectrumType=\"") + spectrumType +
                                        "\" methodOfCombination=\"sum\" count=\"1\"><acquisition acqNumber=\"1\"/>"
                                        "</acqSpecification>"
                                  : std::string()) +
         "<spectrumInstrument msLevel=\"1\"/></spectrumSettings></spectrumDesc>"
         "<mzArrayBinary><data precision=\"64\" endian=\"little\" length=\"1\">AAAAAAAgWUA=</data></mzArrayBinary>"
         "<intenArrayBinary><data precision=\"32\" endian=\"little\" length=\"1\">AADIQg==</data></intenArrayBinary>"
         "</spectrum>\n";
}

// mzML spectra whose own terms (or a group's) say centroid, profile or nothing.
std::string mzmlWithSpectrumTerms(const std::vector<std::string>& terms) {
  std::vector<FixtureSpectrum> spectra(terms.size());
  for (size_t i = 0; i < terms.size(); i++) {
    spectra[i].id = "scan=" + std::to_string(i + 1);
    spectra[i].mz = {100.0};
    spectra[i].intensity = {10.0};
  }
  // The fixture's index is right for the text as made here. The insertions below shift the
  // spectra, so the offsets have to be rewritten once they are all in.
  std::string xml = makeMzml(spectra);
  const std::string root = "version=\"1.1.0\">\n";
  xml.insert(xml.find(root) + root.size(),
             "<referenceableParamGroupList count=\"1\"><referenceableParamGroup id=\"asProfile\">"
             "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" value=\"\"/>"
             "</referenceableParamGroup></referenceableParamGroupList>\n");
  for (size_t i = 0; i < terms.size(); i++) {
    // The pattern ends behind the spectrum's start tag, so the term becomes its first child. It
    // contains defaultArrayLength="1" and relies on the single peak given to every spectrum above.
    const std::string start = "id=\"scan=" + std::to_string(i + 1) + "\" defaultArrayLength=\"1\">\n";
    xml.insert(xml.find(start) + start.size(), terms[i]);
  }
  // The index points where the spectra and the index now are.
  for (size_t at = xml.find("<offset idRef=\""); at != std::string::npos; at = xml.find("<offset idRef=\"", at + 1)) {
    const size_t idAt = at + 15;
    const std::string id = xml.substr(idAt, xml.find('"', idAt) - idAt);
    const size_t number = xml.find('>', idAt) + 1;
    // The quote before id closes the attribute ahead of it, so the search hits the spectrum's tag
    // and not an idRef; rfind then steps back to the tag's start. A new number may differ in
    // length, but that moves only text behind it, and the spectra come before the index.
    xml.replace(number, xml.find('<', number) - number, std::to_string(xml.rfind("<spectrum ", xml.find("\" id=\"" + id + "\""))));
  }
  // Looked up after the loop, because rewriting the entries can move this element.
  const size_t listOffset = xml.find("<indexListOffset>") + 17;
  xml.replace(listOffset, xml.find('<', listOffset) - listOffset, std::to_string(xml.find("<indexList ")));
  return xml;
}

// Gives one flag per spectrum in file order and, when scans is not null, also adds the spectra to
// it for writing.
std::vector<bool> centroidsOf(const std::string& path, MSObject* scans, int threads = 1) {
  MSReader reader;
  reader.setThreads(threads);
  std::vector<MSSpectrumType> levels = {MS1, MS2};
  reader.setFilter(levels);
  Spectrum s;
  std::vector<bool> centroids;
  // Reading ends on a failed read or on scan number 0, whichever comes first.
  for (bool more = reader.readFile(path.c_str(), s); more && s.getScanNumber() > 0; more = reader.readFile(nullptr, s)) {
    Spectrum copy(s);
    centroids.push_back(copy.isCentroid());
    if (scans != nullptr) scans->add(copy);
  }
  return centroids;
}

}  // namespace

// Each input's own word on its peaks (or none: centroids) reaches the written
// term, and the written file reads back the same; read ahead on threads too.
TEST(MzmlWriter, CentroidOrProfileAsRead) {
  const std::string centroid = "<cvParam cvRef=\"MS\" accession=\"MS:1000127\" name=\"centroid spectrum\" value=\"\"/>\n";
  const std::string profile = "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" value=\"\"/>\n";
  // Each list holds the expected flags in file order. In mzXML "1" and "true" mean centroid, "0"
  // and "false" profile; a missing word counts as centroid, and in mzML a term reached through a
  // parameter group counts like the spectrum's own.
  const struct {
    const char* name;
    std::string content;
    std::vector<bool> centroids;
  } cases[] = {
      {"in.mzXML",
       "<?xml version=\"1.0\"?>\n<mzXML><msRun>\n" + mzxmlScan(1, "1") + mzxmlScan(2, "0") + mzxmlScan(3, nullptr) +
           mzxmlScan(4, "true") + mzxmlScan(5, "false") + "</msRun></mzXML>\n",
       {true, false, true, true, false}},
      {"in.mzML",
       mzmlWithSpectrumTerms({centroid, profile, "", "<referenceableParamGroupRef ref=\"asProfile\"/>\n"}),
       {true, false, true, false}},
      {"in.mzData",
       "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\"><spectrumList count=\"3\">\n" +
           mzdataSpectrum(1, "discrete") + mzdataSpectrum(2, "continuous") + mzdataSpectrum(3, nullptr) +
           "</spectrumList></mzData>\n",
       {true, false, true}},
      {"in.ms2", "S\t1\t1\t500.0\nZ\t2\t999.0\n100.0 10.0\n", {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MSObject scans;
    const std::string in = writeTemp(c.name, c.content);
    ASSERT_EQ(centroidsOf(in, &scans), c.centroids);
    // Null instead of &scans, or the scans would be collected twice and the written file would
    // hold doubles.
    EXPECT_EQ(centroidsOf(in, nullptr, 4), c.centroids);
    const std::string out = tempPath(std::string(c.name) + ".out.mzML");
    {
      MSReader writer;
      writer.writeFile(out.c_str(), mzML, scans);
      writer.finishOutput();
      ASSERT_TRUE(writer.lastWriteOK());
    }
    const std::string text = readText(out);
    const size_t profiles = static_cast<size_t>(std::count(c.centroids.begin(), c.centroids.end(), false));
    // For in.mzXML, scans 2 and 5 are profiles, so 2 profile terms and 5 - 2 = 3 centroid terms
    // are expected; together the two counts show that no spectrum is left without a term.
    EXPECT_EQ(count(text, "accession=\"MS:1000128\" name=\"profile spectrum\""), profiles);
    EXPECT_EQ(count(text, "accession=\"MS:1000127\" name=\"centroid spectrum\""), c.centroids.size() - profiles);
    EXPECT_EQ(centroidsOf(out, nullptr), c.centroids);
    EXPECT_EQ(centroidsOf(out, nullptr, 4), c.centroids);
  }
}
