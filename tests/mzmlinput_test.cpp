/*
 * Checks an mzML reader by building small runs as text, varying or damaging them, writing them to
 * temporary files and comparing what is read with what went in. A typical test edits the fixture
 * spectra or the XML, reads the file through readAll and compares the Scan copies, with stderrOf
 * around the read where the printed messages matter. The fixture's scans are numbered 5, 6 and 8,
 * so 7 serves as a scan that does not exist. Reading by number and reading on with 0 share one
 * position in the input, so the order of calls within a test is part of what it checks. Tests on
 * real runs are built when PELORIN_REAL_DATA is defined, and pass over files that cannot be read.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/MzmlInput.h"
#include "MSReader.h"
#include "Mass.h"
#include "MzmlFixture.h"
#include "TestFiles.h"

namespace {

const std::vector<MSSpectrumType> kAllLevels{MS1, MS2, MS3};
// What the inputs say is printed at once, as by an MSReader.
ReaderMessages said;


// Everything a read delivers that the tests compare.
struct Scan {
  int number;
  int level;
  // In seconds, whichever unit the file uses.
  float rt;
  // The precursor's m/z, or 0 where the scan has none, as in an MS1 scan or after a precursor was
  // refused.
  double mz;
  // Pairs of charge and M+H in the order delivered. A charge may occur twice, with a different
  // mass each time.
  std::vector<std::pair<int, double>> charges;
  MSActivation activation;
  std::vector<Peak_T> peaks;
};

// Copies the values out, peaks included, because the caller hands the same Spectrum to the next
// read.
Scan scanOf(Spectrum& s) {
  Scan scan{s.getScanNumber(), s.getMsLevel(), s.getRTime(), s.getMZ(), {}, s.getActivationMethod(), *s.getPeaks()};
  for (int i = 0; i < s.sizeZ(); ++i) scan.charges.emplace_back(s.atZ(i).charge, s.atZ(i).mPlusH);
  // A Spectrum holds two scan numbers, the first and last of a range. A scan read from a file is a
  // single one, so both must agree.
  EXPECT_EQ(s.getScanNumber(true), s.getScanNumber(false));
  return scan;
}

// Reads on from the input's present position until a read fails. Scan number 0 asks for the next
// scan that passes the filter.
std::vector<Scan> readAll(MzmlInput& input) {
  std::vector<Scan> scans;
  Spectrum s;
  while (input.readScan(s, 0)) scans.push_back(scanOf(s));
  // A failed read must leave scan number 0 in the Spectrum, since some loops test that number and
  // not the return value, as the one in PosFileRoundTripKeepsEveryChargeState does.
  EXPECT_EQ(s.getScanNumber(), 0);
  return scans;
}

std::vector<int> scanNumbers(const std::vector<Scan>& scans) {
  std::vector<int> numbers;
  for (const Scan& s : scans) numbers.push_back(s.number);
  return numbers;
}

// Opens the file with a fresh input and reads it through. The check on openFile is an EXPECT
// because gtest's ASSERT macros need a function that returns void; after a failed open the reading
// is still tried.
std::vector<Scan> readAll(const std::string& path, const std::vector<MSSpectrumType>& filter = kAllLevels) {
  MzmlInput input(filter, said);
  EXPECT_TRUE(input.openFile(path.c_str())) << input.error();
  return readAll(input);
}

// Runs f with standard error going to a file, and returns what was written there.
template <typename F>
std::string stderrOf(F f) {
  std::string path = tempPath("stderr.txt");
  // Text buffered before the switch has to go to the real standard error, or it would turn up in
  // the captured file.
  std::fflush(stderr);
  // The duplicate keeps the real standard error reachable while descriptor 2 points to the file.
  int saved = dup(2);
  FILE* sink = std::fopen(path.c_str(), "w");
  // The switch is made on the descriptor, so output through the stream and direct writes to
  // descriptor 2 are both caught.
  dup2(fileno(sink), 2);
  // An ASSERT that fails inside a lambda given as f leaves the lambda alone, so the lines below
  // still put standard error back.
  f();
  // What f left in the buffer must reach the file before descriptor 2 is restored.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(sink);
  return readText(path);
}

}  // namespace

// The scan number comes from an item in the spectrum's id, or else is the spectrum's position plus
// 1.
TEST(MzmlScanNumber, RuleTable) {
  struct Case {
    const char* id;
    int64_t index;
    int scan;
  };
  // In "index=3 spectrum=9" the index item wins and gives 3 + 1 = 4. An item must match as a whole
  // word with a number that fits an int: "scan=99999999999" at position 0 falls back to 0 + 1 = 1,
  // and "myscan=5" at position 1 gives 2. An empty id at position -1 gives 0, which is no scan
  // number.
  const Case cases[] = {
      {"controllerType=0 controllerNumber=1 scan=17", 0, 17},
      {"function=2 process=0 scan=7", 4, 7},
      {"scan=12", 99, 12},
      {"index=0", 5, 1},  // such ids count from 0
      {"index=41", 0, 42},
      {"spectrum=1011", 0, 1011},
      {"spectrum=3 scan=9", 0, 9},  // scan= comes first wherever it stands
      {"index=3 spectrum=9", 0, 4},
      {"sample=1 period=1 cycle=22 experiment=1", 3, 4},
      {"scanId=5", 0, 1},  // not a scan item
      {"myscan=5", 1, 2},
      {"scan=0", 2, 3},  // no scan number 0: it would end a reading
      {"scan=12x", 0, 1},
      {"scan=", 6, 7},
      {"scan=99999999999", 0, 1},
      {"", -1, 0},
      {"", 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(mzmlScanNumber(c.id, c.index), c.scan) << '"' << c.id << "\" " << c.index;
}

TEST(MzmlInput, VariantsGiveTheSameScans) {
  struct Case {
    bool indexed;
    int mzBits;
    int intensityBits;
    bool zlib;
    bool minutes;
    bool groups;
    bool gzip;
  };
  // Eight rows instead of all 128 combinations; each of the seven settings takes both of its
  // values at least once, and gzip is tried with and without a file index.
  const Case cases[] = {
      {true, 64, 32, false, false, false, false}, {false, 64, 32, false, false, false, false},
      {true, 32, 32, true, false, false, false},  {false, 64, 64, true, true, false, false},
      {true, 32, 64, false, true, true, false},   {false, 32, 32, true, false, true, false},
      {true, 64, 32, true, false, false, true},   {false, 64, 32, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "indexed " << c.indexed << " bits " << c.mzBits << "/" << c.intensityBits
                                    << " zlib " << c.zlib << " minutes " << c.minutes << " groups " << c.groups
                                    << " gzip " << c.gzip);
    FixtureOptions o;
    o.indexed = c.indexed;
    o.mzBits = c.mzBits;
    o.intensityBits = c.intensityBits;
    o.zlib = c.zlib;
    o.minutes = c.minutes;
    o.groups = c.groups;
    std::vector<FixtureSpectrum> spectra = threeSpectra();
    if (c.minutes) {
      // The fixture writes the number as it stands, so the times are divided here to name the same
      // moments in minutes. The reader has to multiply by 60 to get back to the expected seconds.
      for (FixtureSpectrum& s : spectra) s.rt /= 60;
    }
    std::string xml = makeMzml(spectra, o);
    std::string path = writeTemp(c.gzip ? "run.mzML.gz" : "run.mzML", c.gzip ? gzipText(xml) : xml);
    std::vector<Scan> scans = readAll(path);
    ASSERT_EQ(scans.size(), 3u);
    // Taken afresh because the times in spectra may have been divided by 60 above.
    const std::vector<FixtureSpectrum> expected = threeSpectra();
    const int numbers[] = {5, 6, 8};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(scans[i].number, numbers[i]);
      EXPECT_EQ(scans[i].level, expected[i].level);
      // Times pass through text, perhaps a division by 60, and a float, so they are compared with
      // a tolerance, while the peaks below must match exactly.
      EXPECT_NEAR(scans[i].rt, expected[i].rt, 1e-4);
      ASSERT_EQ(scans[i].peaks.size(), expected[i].mz.size());
      for (size_t k = 0; k < scans[i].peaks.size(); ++k) {
        // An m/z stored in 32 bits comes back as the float widened to double, so the expected
        // value is rounded in the same way before the exact comparison.
        double mz = c.mzBits == 32 ? static_cast<float>(expected[i].mz[k]) : expected[i].mz[k];
        EXPECT_EQ(scans[i].peaks[k].mz, mz);
        // Peaks hold their intensity as a float, so a 64-bit intensity in the file is narrowed
        // too.
        EXPECT_EQ(scans[i].peaks[k].intensity, static_cast<float>(expected[i].intensity[k]));
      }
    }
    EXPECT_EQ(scans[0].mz, 0);
    EXPECT_TRUE(scans[0].charges.empty());
    EXPECT_EQ(scans[1].mz, 500.0);
    ASSERT_EQ(scans[1].charges.size(), 1u);
    EXPECT_EQ(scans[1].charges[0].first, 2);
    // M+H is z times m/z less z - 1 protons: 2 * 500 - 1.00727649 = 998.99272351.
    EXPECT_NEAR(scans[1].charges[0].second, 998.99272351, 1e-8);
    EXPECT_EQ(scans[1].activation, CID);
    ASSERT_EQ(scans[2].charges.size(), 2u);
    EXPECT_EQ(scans[2].charges[0].first, 2);
    EXPECT_EQ(scans[2].charges[1].first, 3);
    // The same rule for charge 3 takes off two protons: 1800.75 - 2.01455298 = 1798.73544702. Both
    // charges of this scan share the one m/z 600.25.
    EXPECT_NEAR(scans[2].charges[1].second, 3 * 600.25 - 2 * 1.00727649, 1e-8);
    EXPECT_EQ(scans[2].activation, HCD);
  }
}

TEST(MzmlInput, FilterStringAndPrecursorIntensity) {
  std::string path = writeTemp("run.mzML", makeMzml(threeSpectra()));
  MzmlInput input(kAllLevels, said);
  ASSERT_TRUE(input.openFile(path.c_str()));
  Spectrum s;
  ASSERT_TRUE(input.readScan(s, 6));
  // Asked straight after scan 6 is read, since lastSpectrum() speaks of the latest read and the
  // next line moves on to scan 8.
  EXPECT_EQ(input.lastSpectrum().precursorIntensity, 12345.5);
  ASSERT_TRUE(input.readScan(s, 8));
  // One byte larger than the size passed to getRawFilter, which leaves room for a terminating
  // null.
  char filter[257];
  ASSERT_TRUE(s.getRawFilter(filter, 256));
  EXPECT_STREQ(filter, "FTMS + p NSI d Full ms2 600.25@hcd30.00");
}

TEST(MzmlInput, PrecursorTerms) {
  const char* mzTerm = "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"400.5\"/>";
  // Takes the accession as well, because a stated charge and a possible charge are different terms
  // with the same form of value.
  auto charge = [](const char* accession, const char* z) {
    return std::string("<cvParam cvRef=\"MS\" accession=\"") + accession + "\" name=\"c\" value=\"" + z + "\"/>";
  };
  auto term = [](const char* accession) {
    return std::string("<cvParam cvRef=\"MS\" accession=\"") + accession + "\" name=\"d\" value=\"\"/>";
  };
  struct Case {
    std::string selectedIon;
    std::string isolation;
    std::string activation;
    double mz;
    std::vector<int> charges;
    MSActivation method;
  };
  // A stated charge of 0 counts as no charge. Possible charges are added to the stated one without
  // repeating it, so 2 with possible 2 and 4 gives {2, 4}. Where several activation terms stand
  // together the more telling one decides: electron transfer wins over its supplemental activation
  // in either order, and the beam-type term turns CID into HCD. A term without a matching method
  // gives UnknownActivation.
  const Case cases[] = {
      {mzTerm + charge("MS:1000041", "3"), "", term("MS:1000598"), 400.5, {3}, ETD},
      {mzTerm + charge("MS:1000041", "0"), "", term("MS:1000250"), 400.5, {}, ECD},
      {mzTerm + charge("MS:1000041", "2") + charge("MS:1000633", "2") + charge("MS:1000633", "4"), "",
       term("MS:1002481"), 400.5, {2, 4}, HCD},
      // EThcD and ETciD are electron transfer first.
      {mzTerm, "", term("MS:1000598") + term("MS:1002678"), 400.5, {}, ETD},
      {mzTerm, "", term("MS:1002679") + term("MS:1000598"), 400.5, {}, ETD},
      {mzTerm, "", term("MS:1000599"), 400.5, {}, PQD},
      {mzTerm, "", term("MS:1000133") + term("MS:1000422"), 400.5, {}, HCD},
      {mzTerm, "", term("MS:1000435"), 400.5, {}, UnknownActivation},
      {mzTerm, "", "", 400.5, {}, UnknownActivation},
      // Without a selected ion m/z the isolation window's target stands in.
      {charge("MS:1000041", "2"),
       "<cvParam cvRef=\"MS\" accession=\"MS:1000827\" name=\"isolation window target m/z\" value=\"445.25\"/>",
       term("MS:1000133"), 445.25, {2}, CID},
  };
  // The cases share one file as one spectrum each, so position i in the scans read answers to case
  // i.
  std::vector<FixtureSpectrum> spectra;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    FixtureSpectrum s;
    s.id = "scan=" + std::to_string(i + 1);
    s.level = 2;
    s.selectedIon = cases[i].selectedIon;
    s.isolationWindow = cases[i].isolation;
    s.activation = cases[i].activation;
    spectra.push_back(s);
  }
  std::vector<Scan> scans = readAll(writeTemp("run.mzML", makeMzml(spectra)));
  // A lost scan would shift the later ones against their cases, so the test stops here if the
  // counts differ.
  ASSERT_EQ(scans.size(), spectra.size());
  for (size_t i = 0; i < scans.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(scans[i].mz, cases[i].mz);
    EXPECT_EQ(scans[i].activation, cases[i].method);
    ASSERT_EQ(scans[i].charges.size(), cases[i].charges.size());
    for (size_t k = 0; k < scans[i].charges.size(); ++k) EXPECT_EQ(scans[i].charges[k].first, cases[i].charges[k]);
  }
}

// A time beyond the float range the scans keep is read as 0, not infinity.
TEST(MzmlInput, RetentionTimeBeyondFloatRangeReadsAsZero) {
  std::vector<FixtureSpectrum> spectra = threeSpectra();
  // The largest float is about 3.4e38. 1e300 lies far beyond it, 3e38 still fits and must be kept,
  // and -1e39 is too large on the negative side.
  spectra[0].rt = 1e300;
  spectra[1].rt = 3e38;
  spectra[2].rt = -1e39;
  std::vector<Scan> scans = readAll(writeTemp("time.mzML", makeMzml(spectra)));
  ASSERT_EQ(scans.size(), 3u);
  EXPECT_EQ(scans[0].rt, 0);
  EXPECT_EQ(scans[1].rt, 3e38f);
  EXPECT_EQ(scans[2].rt, 0);
}

TEST(MzmlInput, ByNumberThenOnInFileOrder) {
  // The same calls must give the same scans whether the positions come from the file's own index
  // or from a pass over the file.
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed);
    FixtureOptions o;
    o.indexed = indexed;
    std::string path = writeTemp("run.mzML", makeMzml(threeSpectra(), o));
    MzmlInput input(kAllLevels, said);
    ASSERT_TRUE(input.openFile(path.c_str()));
    Spectrum s;
    EXPECT_FALSE(input.readScan(s, 7));  // no such scan
    // A number that is not found clears the Spectrum's scan number, and the input stays usable for
    // the reads below.
    EXPECT_EQ(s.getScanNumber(), 0);
    ASSERT_TRUE(input.readScan(s, 6));
    EXPECT_EQ(s.getScanNumber(), 6);
    // Asked after a read by number, which is what makes the input settle where its positions come
    // from.
    EXPECT_EQ(input.indexSource(), indexed ? MzmlInput::IndexSource::fileIndex : MzmlInput::IndexSource::pass);
    // Reading on starts behind the scan last read by number, so after 6 comes 8.
    ASSERT_TRUE(input.readScan(s, 0));
    EXPECT_EQ(s.getScanNumber(), 8);
    EXPECT_FALSE(input.readScan(s, 0));
    // Having reached the end does not keep an earlier scan from being read by number.
    ASSERT_TRUE(input.readScan(s, 5));  // back again
    EXPECT_EQ(s.size(), 3);
    EXPECT_EQ(input.lastScan(), 8);
  }
}

TEST(MzmlInput, FilterSkipsOtherLevelsAndChromatograms) {
  std::vector<MSSpectrumType> ms2{MS2};
  // The fixture's scan 5 is MS1 and has to be passed over without ending the reading.
  std::vector<Scan> scans = readAll(writeTemp("run.mzML", makeMzml(threeSpectra())), ms2);
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].number, 6);
  EXPECT_EQ(scans[1].number, 8);
  // A fresh input, since the one inside readAll has been read to its end and is gone.
  MzmlInput input(ms2, said);
  ASSERT_TRUE(input.openFile(writeTemp("again.mzML", makeMzml(threeSpectra())).c_str()));
  Spectrum s;
  // The filter holds for reads by number too: scan 5 exists but is refused, and the Spectrum is
  // cleared as for an unknown number.
  EXPECT_FALSE(input.readScan(s, 5));  // an MS1 scan asked by number
  EXPECT_EQ(s.getScanNumber(), 0);
  // The refused request does not spoil reading on, which gives the first MS2 scan.
  EXPECT_TRUE(input.readScan(s, 0));
  EXPECT_EQ(s.getScanNumber(), 6);
}

TEST(MzmlInput, StaleFileIndexGivesWayToAPass) {
  // Offsets written for other line ends: every entry points a few bytes early.
  std::string xml = makeMzml(threeSpectra());
  std::string crlf;
  for (char c : xml) {
    // Each line end grows by one byte while the offsets in the index stay as written, so an entry
    // with 40 line ends before it now points 40 bytes short.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  MzmlInput input(kAllLevels, said);
  ASSERT_TRUE(input.openFile(writeTemp("crlf.mzML", crlf).c_str()));
  Spectrum s;
  std::string err = stderrOf([&] { ASSERT_TRUE(input.readScan(s, 8)); });
  EXPECT_EQ(s.getScanNumber(), 8);
  EXPECT_EQ(s.size(), 1);
  EXPECT_EQ(input.indexSource(), MzmlInput::IndexSource::pass);
  // Falling back from the index to a pass loses nothing, so it must happen without a message.
  EXPECT_EQ(err, "");
}

TEST(MzmlInput, NumpressIsRefusedPerScanWithAdvice) {
  std::vector<FixtureSpectrum> spectra = threeSpectra();
  // The accession names a compression the reader does not decode, and the text below stands in for
  // such data.
  spectra[1].mzCompression = "MS:1002312";
  spectra[1].mzBinary = "QTIAAAAAAABtAQAAAAAA";  // never decoded
  std::string path = writeTemp("np.mzML", makeMzml(spectra));
  std::vector<Scan> scans;
  std::string err = stderrOf([&] { scans = readAll(path); });
  // The scan is skipped inside the read, which goes on to the next one, so readAll does not stop
  // at scan 6.
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].number, 5);
  EXPECT_EQ(scans[1].number, 8);
  // The message has to name the scan and file, the compression, and a command that converts this
  // very file.
  EXPECT_NE(err.find("scan 6 of " + path), std::string::npos) << err;
  EXPECT_NE(err.find("MS-Numpress linear prediction (MS:1002312)"), std::string::npos) << err;
  EXPECT_NE(err.find("msconvert " + path + " --mzML"), std::string::npos) << err;
}

TEST(MzmlInput, DamagedFiles) {
  std::string good = makeMzml(threeSpectra());
  struct Case {
    const char* what;
    std::string content;
    std::vector<int> scans;
    // An empty text is found in any output, so the cases that give "" check the scans alone.
    const char* message;  // part of what goes to standard error
  };
  std::vector<FixtureSpectrum> badBase64 = threeSpectra();
  badBase64[1].mzBinary = "AAAA*AAA";
  std::vector<FixtureSpectrum> badValue = threeSpectra();
  badValue[0].extraScanParams = "<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"t\" value=\"1.5\" unitAccession=\"UO:0000017\"/>";
  std::vector<FixtureSpectrum> twice = threeSpectra();
  // The second spectrum with number 6 is dropped and the first is kept, so a number stays unique
  // within a reading.
  twice[2].id = twice[1].id;
  std::vector<FixtureSpectrum> notFinite = threeSpectra();
  notFinite[2].mzBinary = "AAAAAAAA+H8=";  // one 64-bit NaN
  size_t second = good.find("<spectrum index=\"1\"");
  size_t third = good.find("<spectrum index=\"2\"");
  std::string broken = good;
  // The text searched for is 19 characters long, so offset 20 is still inside the start tag, where
  // a "<" is not allowed. One character replaces another, which keeps the file's index correct.
  broken.replace(second + 20, 1, "<");  // not well-formed inside scan 6, which ends where it should
  std::string lost = good;
  // Again one character for one, so the index still points to this place, where no spectrum starts
  // any more.
  lost.replace(second + 3, 1, "o");  // <spoctrum: where the next spectrum should start
  FixtureOptions noIndex;
  noIndex.indexed = false;
  std::string plain = makeMzml(threeSpectra(), noIndex);
  std::string lostPlain = plain;
  // Without an index there is no entry to go on with, and the next spectrum has to be found by its
  // start tag.
  lostPlain.replace(plain.find("<spectrum index=\"1\"") + 3, 1, "o");
  std::string commented = plain;
  commented.insert(plain.find("<spectrum index=\"1\""), "<!-- between spectra -->\n");
  std::string unclosedComment = plain;
  // With the comment left open, the rest of the file belongs to it, so the spectra after it must
  // not be delivered.
  unclosedComment.insert(plain.find("<spectrum index=\"1\""), "<!-- never closed\n");
  // Cutting the file short also removes the index at its end, so these cases read what is there in
  // file order. readAll expects the open to succeed, so the damage has to show while reading and
  // not at openFile.
  const Case cases[] = {
      {"a comment between spectra", commented, {5, 6, 8}, ""},
      {"a comment between spectra that never ends", unclosedComment, {5}, "no spectrum after it is read"},
      {"cut off in scan 8", good.substr(0, third + 200), {5, 6}, "no spectrum after it is read"},
      {"cut off before any spectrum", good.substr(0, second - 300), {}, ""},
      {"broken base64", makeMzml(badBase64), {5, 8}, "scan 6 of"},
      {"unknown time unit", makeMzml(badValue), {6, 8}, "unknown unit UO:0000017"},
      {"a scan number twice", makeMzml(twice), {5, 6}, "scan 6 of"},
      {"a peak that is not a number", makeMzml(notFinite), {5, 6}, "not a pair of finite numbers"},
      {"not well-formed inside a spectrum", broken, {5, 8}, "not well-formed"},
      {"lost between spectra, indexed", lost, {5, 8}, "reading goes on with the next spectrum"},
      {"lost between spectra, no index", lostPlain, {5, 8}, "reading goes on with the spectrum at byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = writeTemp("damaged.mzML", c.content);
    std::vector<Scan> scans;
    std::string err = stderrOf([&] { scans = readAll(path); });
    EXPECT_EQ(scanNumbers(scans), c.scans);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(MzmlInput, RefusesWhatIsNotMzml) {
  // Nothing at all, XML with another root element, text that is no XML, and a gzip header cut
  // short. The last needs its length given, because a plain C string would end at its zero byte.
  const std::string cases[] = {"", "<?xml version=\"1.0\"?>\n<mzXML><msRun/></mzXML>\n", "plain text\n",
                               std::string("\x1f\x8b\x08\x00", 4)};
  for (const std::string& content : cases) {
    MzmlInput input(kAllLevels, said);
    EXPECT_FALSE(input.openFile(writeTemp("x.mzML", content).c_str())) << content;
    // A refusal has to come with a reason for the caller to print.
    EXPECT_FALSE(input.error().empty());
  }
  MzmlInput input(kAllLevels, said);
  EXPECT_FALSE(input.openFile(tempPath("missing.mzML").c_str()));
}

TEST(MzmlInput, ThroughMSReader) {
  std::string xml = makeMzml(threeSpectra());
  // Upper case in the ending, a gzipped file and an ending that says nothing must all be taken for
  // mzML.
  const std::string names[] = {"run.mzML", "run.MZML", "run.mzml.gz", "run.dat"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The length is tested first because size() - 3 is unsigned and would wrap round for a shorter
    // name.
    bool gz = name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
    std::string path = writeTemp(name, gz ? gzipText(xml) : xml);
    MSReader reader;
    EXPECT_EQ(reader.checkFileFormat(path.c_str()), mzML);
    reader.setFilter(MS2);
    Spectrum s;
    std::vector<int> numbers;
    std::vector<int> percents;
    // The path is given once to open the file; nullptr then goes on in the same file.
    for (bool more = reader.readFile(path.c_str(), s); more; more = reader.readFile(nullptr, s)) {
      numbers.push_back(s.getScanNumber());
      percents.push_back(reader.getPercent());
    }
    EXPECT_EQ(s.getScanNumber(), 0);
    EXPECT_EQ(numbers, (std::vector<int>{6, 8}));
    EXPECT_EQ(reader.getPercent(), 100);
    // Progress may stand still between two scans but must not go back.
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_LE(percents[i - 1], percents[i]);
    // A read by number still works after the end was reached, as with the input used directly.
    EXPECT_TRUE(reader.readFile(nullptr, s, 6));
    EXPECT_EQ(reader.getLastScan(), 8);
  }
}

#ifdef PELORIN_REAL_DATA
namespace {
std::string real(const char* name) { return std::string(PELORIN_REAL_DATA) + "/" + name; }
// True if the file exists and may be read, so a machine without the data passes over it.
bool haveReal(const char* name) { return access(real(name).c_str(), R_OK) == 0; }
}  // namespace

TEST(MzmlInputReal, CountsOfTheKnownFiles) {
  struct Case {
    const char* file;
    size_t ms1;
    size_t ms2;
    int first;
    int last;
    size_t charged;
  };
  // The first and last numbers are those in file order, not the smallest and largest: the tiny
  // file starts with scan 19 and ends with scan 4.
  const Case cases[] = {
      {"BSA1.mzML", 564, 1120, 1011, 3561, 1120},
      {"Ecoli_MS2_small.mzML", 0, 139, 11461, 11614, 139},
      {"small_zlib.pwiz.1.1.mzML", 14, 34, 1, 48, 0},
      {"tiny.pwiz.1.1.mzML", 3, 1, 19, 4, 1},
  };
  for (const Case& c : cases) {
    if (!haveReal(c.file)) continue;
    SCOPED_TRACE(c.file);
    std::vector<Scan> scans = readAll(real(c.file));
    size_t ms1 = 0, ms2 = 0, charged = 0;
    // Whatever is not level 1 is counted under ms2, so a level 3 scan would show there as well.
    for (const Scan& s : scans) {
      (s.level == 1 ? ms1 : ms2)++;
      if (!s.charges.empty()) ++charged;
    }
    EXPECT_EQ(ms1, c.ms1);
    EXPECT_EQ(ms2, c.ms2);
    EXPECT_EQ(charged, c.charged);
    // front() and back() below need at least one scan.
    ASSERT_FALSE(scans.empty());
    EXPECT_EQ(scans.front().number, c.first);
    EXPECT_EQ(scans.back().number, c.last);
  }
}

// The same run as msconvert's mzXML: the same scans in the same order, with the
// m/z values it narrowed to 32 bits and retention times it rounded to 0.01 s.
TEST(MzmlInputReal, SameScansAsTheMzxmlOfTheRun) {
  if (!haveReal("BSA1.mzML") || !haveReal("BSA1.msconvert.idx32.mzXML")) GTEST_SKIP() << "no BSA1 files";
  // One level at a time, so that both readers also have to apply the filter alike.
  for (MSSpectrumType level : {MS1, MS2}) {
    MSReader mzml;
    MSReader mzxml;
    mzml.setFilter(level);
    mzxml.setFilter(level);
    Spectrum a;
    Spectrum b;
    bool moreA = mzml.readFile(real("BSA1.mzML").c_str(), a);
    bool moreB = mzxml.readFile(real("BSA1.msconvert.idx32.mzXML").c_str(), b);
    int count = 0;
    // Both readers advance together and the loop stops when either ends, so both flags must be
    // false afterwards or one file had more scans.
    for (; moreA && moreB; moreA = mzml.readFile(nullptr, a), moreB = mzxml.readFile(nullptr, b), ++count) {
      ASSERT_EQ(a.getScanNumber(), b.getScanNumber());
      ASSERT_EQ(a.getMsLevel(), b.getMsLevel());
      // Rounding to 0.01 s shifts a time by up to 0.005 s; the rest allows for float error.
      EXPECT_NEAR(a.getRTime(), b.getRTime(), 0.006);
      EXPECT_NEAR(a.getMZ(), b.getMZ(), 1e-4);
      EXPECT_EQ(a.getActivationMethod(), b.getActivationMethod());
      ASSERT_EQ(a.sizeZ(), b.sizeZ());
      for (int z = 0; z < a.sizeZ(); ++z) EXPECT_EQ(a.atZ(z).charge, b.atZ(z).charge);
      ASSERT_EQ(a.size(), b.size());
      for (int k = 0; k < a.size(); ++k) {
        // One side has been narrowed to 32 bits already, so both are compared as floats, and then
        // exactly.
        EXPECT_EQ(static_cast<float>(a[k].mz), static_cast<float>(b[k].mz));
        EXPECT_EQ(a[k].intensity, b[k].intensity);
      }
    }
    EXPECT_FALSE(moreA);
    EXPECT_FALSE(moreB);
    EXPECT_EQ(count, level == MS1 ? 564 : 1120);
  }
}
#endif

// Damage of each kind costs the damaged spectrum at most: the spectra after it
// are read, and the message names the file and the place.
TEST(MzmlInput, DamageCostsOnlyTheDamagedSpectrum) {
  FixtureOptions noIndex;
  noIndex.indexed = false;
  const std::string plain = makeMzml(threeSpectra(), noIndex);
  const size_t second = plain.find("<spectrum index=\"1\"");
  const size_t third = plain.find("<spectrum index=\"2\"");
  // Works on a copy, so each case carries one kind of damage. A length of 0 makes it an insertion
  // and an empty text makes it a deletion.
  auto edited = [&plain](size_t at, size_t length, const std::string& with) {
    std::string text = plain;
    return text.replace(at, length, with);
  };
  const std::string defaultLength = "defaultArrayLength=\"2\"";
  // Searched from scan 6 onwards, so that an earlier spectrum is not the one changed.
  const size_t secondLength = plain.find(defaultLength, second);
  std::vector<FixtureSpectrum> shortIntensity = threeSpectra();
  shortIntensity[1].mzBinary = fixtureBase64(fixtureValues({150.25, 250.75, 350.5}, 64));  // 3 values for 2 peaks
  std::vector<FixtureSpectrum> oneShort = threeSpectra();
  oneShort[1].mzBinary = fixtureBase64(fixtureValues({150.25}, 64));
  std::vector<FixtureSpectrum> deletion = threeSpectra();
  // Two 64-bit values are 16 bytes or 24 characters. With four characters gone the text is still
  // valid base64, but its 20 characters give 13 bytes: one whole value and 5 bytes over. Only the
  // count of values can show the loss.
  deletion[1].mzBinary = fixtureBase64(fixtureValues({150.25, 250.75}, 64)).erase(5, 4);
  // The byte positions expected are those in the edited text. The stray start tag with its line
  // end is 33 characters long, so scan 6 moves to second + 33; the stray end tag has 11, so scan 8
  // moves to third + 11. In the last case the text from scan 6's arrays up to scan 8 is cut out,
  // end tag included, so scan 8's start tag has to end scan 6.
  const struct {
    const char* what;
    std::string content;
    std::vector<int> scans;
    // May hold %s in place of the path, which is known once the file has been written.
    std::string message;
  } cases[] = {
      {"announces 1 of its 2 peaks", edited(secondLength, defaultLength.size(), "defaultArrayLength=\"1\""), {5, 8},
       "scan 6 of %s: its m/z array holds more than the 1 values that the spectrum announces"},
      {"announces 1000 over 2 peaks", edited(secondLength, defaultLength.size(), "defaultArrayLength=\"1000\""),
       {5, 8}, "scan 6 of %s: its m/z array holds 2 of the 1000 values"},
      {"an m/z array of 3 values for 2 peaks", makeMzml(shortIntensity, noIndex), {5, 8},
       "scan 6 of %s: its m/z array holds more than the 2 values"},
      {"an m/z array of 1 value for 2 peaks", makeMzml(oneShort, noIndex), {5, 8},
       "scan 6 of %s: its m/z array holds 1 of the 2 values"},
      {"four base64 characters lost", makeMzml(deletion, noIndex), {5, 8}, "scan 6 of %s: its m/z array holds 1 of"},
      {"a stray unclosed spectrum before scan 6", edited(second, 0, "<spectrum index=\"9\" id=\"scan=9\">\n"),
       {5, 6, 8}, "scan 9 of %s: it is not closed before the spectrum at byte " + std::to_string(second + 33)},
      {"a stray end tag inside scan 6", edited(plain.find("<binaryDataArrayList", second), 0, "</spectrum>"),
       {5, 8}, "reading goes on with the spectrum at byte " + std::to_string(third + 11)},
      {"scan 6 cut short by scan 8", edited(plain.find("<binaryDataArrayList", second), third - plain.find("<binaryDataArrayList", second), ""),
       {5, 8}, "scan 6 of %s: it is not closed before the spectrum at byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = writeTemp("damaged.mzML", c.content);
    std::vector<Scan> scans;
    std::string err = stderrOf([&] { scans = readAll(path); });
    EXPECT_EQ(scanNumbers(scans), c.scans);
    std::string message = c.message;
    if (size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, path);
    EXPECT_NE(err.find(message), std::string::npos) << err;
    // The scans kept are kept whole.
    for (const Scan& s : scans) EXPECT_EQ(s.peaks.size(), s.number == 5 ? 3u : s.number == 6 ? 2u : 1u);
  }
}

// Many stray unclosed spectra: each parse ends at the next spectrum, so every
// real one is read (a parse that ran on to the end of the file made this
// quadratic in the file's length).
TEST(MzmlInput, StrayUnclosedSpectraBeforeEveryOneStillReadEach) {
  std::vector<FixtureSpectrum> many;
  for (int i = 0; i < 300; ++i) {
    FixtureSpectrum s = threeSpectra()[0];
    // The real spectra get the even numbers 2 to 600 and the strays below the odd ones, so a stray
    // that was delivered would show by its number.
    s.id = "scan=" + std::to_string(2 * i + 2);
    many.push_back(s);
  }
  FixtureOptions noIndex;
  noIndex.indexed = false;
  std::string xml = makeMzml(many, noIndex);
  for (int i = 299; i >= 0; --i) {
    // The strays carry index 0 too. When i reaches 0, the real spectrum 0 still stands before
    // those inserted so far, so the search finds the right place.
    size_t at = xml.find("<spectrum index=\"" + std::to_string(i) + "\"");
    xml.insert(at, "<spectrum index=\"0\" id=\"scan=" + std::to_string(2 * i + 1) + "\">");
  }
  std::string path = writeTemp("strays.mzML", xml);
  std::vector<Scan> scans;
  std::string err = stderrOf([&] { scans = readAll(path); });
  ASSERT_EQ(scans.size(), 300u);
  EXPECT_EQ(scans.back().number, 600);
  // 599 = 2 * 299 + 1 is the last stray, so the messages too must go on to the end of the file.
  EXPECT_NE(err.find("scan 599 of " + path + ": it is not closed before the spectrum at byte"), std::string::npos);
}

TEST(MzmlInput, PrecursorOutOfRangeIsSaidAndTheScanKeptWithoutIt) {
  // A negative value, one far too large, and one just above the limit.
  // NumbersReadAsStrtodReadsThem has a text that rounds to 10000000, which is still accepted.
  for (const char* value : {"-500", "1e300", "10000001"}) {
    SCOPED_TRACE(value);
    std::vector<FixtureSpectrum> spectra = threeSpectra();
    size_t at = spectra[1].selectedIon.find("500.0");
    spectra[1].selectedIon.replace(at, 5, value);
    std::string path = writeTemp("precursor.mzML", makeMzml(spectra));
    std::vector<Scan> scans;
    std::string err = stderrOf([&] { scans = readAll(path); });
    ASSERT_EQ(scans.size(), 3u);
    EXPECT_EQ(scans[1].number, 6);
    EXPECT_EQ(scans[1].mz, 0);
    // M+H is reckoned from the m/z, so the charge goes with it, while the scan keeps its peaks.
    EXPECT_TRUE(scans[1].charges.empty());
    EXPECT_EQ(scans[1].peaks.size(), 2u);
    EXPECT_NE(err.find("Scan 6 of " + path + ": its precursor m/z"), std::string::npos) << err;
    // The refusal must not carry over to the next scan's precursor.
    EXPECT_EQ(scans[2].mz, 600.25);
  }
}

TEST(MzmlInput, NegativePeakMzIsDeliveredAndSaid) {
  std::vector<FixtureSpectrum> spectra = threeSpectra();
  spectra[2].mz = {-2.0};
  std::string path = writeTemp("negative.mzML", makeMzml(spectra));
  std::vector<Scan> scans;
  std::string err = stderrOf([&] { scans = readAll(path); });
  ASSERT_EQ(scans.size(), 3u);
  EXPECT_EQ(scans[2].peaks[0].mz, -2.0);
  // The whole output is compared, so this must be the one message, and it counts the peaks instead
  // of naming each.
  EXPECT_EQ(err, "ERROR: Scan 8 of " + path + ": 1 peak(s) with a negative m/z\n");
}

// Memory stays bounded by what the file announces: nesting beyond any mzML,
// and a peak text longer than its announced peaks can need, are refused.
TEST(MzmlInput, DeepNestingAndOverlongPeakTextsAreRefused) {
  std::string good = makeMzml(threeSpectra());
  std::string deep = good;
  std::string open, close;
  for (int i = 0; i < 5000; ++i) open += "<a>";
  for (int i = 0; i < 5000; ++i) close += "</a>";
  // The tags are closed again in full, so the XML stays well-formed and its depth is the one
  // reason to refuse it.
  deep.insert(deep.find("<run"), open + close);
  std::string path = writeTemp("deep.mzML", deep);
  std::vector<Scan> scans;
  std::string err = stderrOf([&] { scans = readAll(path); });
  EXPECT_TRUE(scans.empty());
  EXPECT_NE(err.find(path + ": its elements nest deeper than 1000 at byte "), std::string::npos) << err;

  for (bool zlib : {false, true}) {
    SCOPED_TRACE(zlib);
    FixtureOptions o;
    o.zlib = zlib;
    std::vector<FixtureSpectrum> spectra = threeSpectra();
    // Decoded this is 150000 bytes, where two 64-bit values need 16. The text's length alone has
    // to settle it, packed or not.
    spectra[1].mzBinary = std::string(200000, 'A');
    std::string longText = writeTemp("long.mzML", makeMzml(spectra, o));
    err = stderrOf([&] { scans = readAll(longText); });
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[1].number, 8);
    EXPECT_NE(err.find("scan 6 of " + longText + ": a peak array's text is longer than the 2 announced values can need"),
              std::string::npos)
        << err;
  }
}

// An index that lacks a spectrum's entry (its list counts more spectra than it
// lists) is not used: the file is indexed by reading it, and that spectrum is
// read by number.
TEST(MzmlInput, IndexLackingAnEntryGivesWayToAPass) {
  std::string xml = makeMzml(threeSpectra());
  size_t entry = xml.find("<offset idRef=\"controllerType=0 controllerNumber=1 scan=6\">");
  // Takes out the whole line, its line end included, so the index stays well-formed and lacks
  // nothing but this entry.
  xml.erase(entry, xml.find('\n', entry) + 1 - entry);
  // The trailing space keeps the search from stopping at <indexListOffset>.
  size_t listOffset = xml.find("<indexList ");
  // 17 is the length of "<indexListOffset>", so tag is where the number starts.
  size_t tag = xml.find("<indexListOffset>") + 17;
  // The offset is set to where the list stands now, so the index can still be found and the
  // lacking entry is what must turn it down.
  xml.replace(tag, xml.find('<', tag) - tag, std::to_string(listOffset));
  std::string path = writeTemp("lacking.mzML", xml);
  MzmlInput input(kAllLevels, said);
  ASSERT_TRUE(input.openFile(path.c_str()));
  Spectrum s;
  // Scan 6 is the one without an entry, so finding it by number shows that the positions came from
  // elsewhere.
  ASSERT_TRUE(input.readScan(s, 6));
  EXPECT_EQ(s.getScanNumber(), 6);
  EXPECT_EQ(input.indexSource(), MzmlInput::IndexSource::pass);
}

// Without a file index, a pass indexes the file; where its XML breaks, the
// spectra after the break are indexed by their start tags and read by number.
TEST(MzmlInput, SpectraAfterBrokenXmlAreReadByNumber) {
  FixtureOptions noIndex;
  noIndex.indexed = false;
  std::string xml = makeMzml(threeSpectra(), noIndex);
  // Thirty characters on is still inside the start tag of scan 6, where a "<" breaks the XML.
  xml.insert(xml.find("<spectrum index=\"1\"") + 30, "<");
  std::string path = writeTemp("broken.mzML", xml);
  MzmlInput input(kAllLevels, said);
  ASSERT_TRUE(input.openFile(path.c_str()));
  Spectrum s;
  std::string err = stderrOf([&] {
    ASSERT_TRUE(input.readScan(s, 8));
  });
  EXPECT_EQ(s.getScanNumber(), 8);
  EXPECT_EQ(s.size(), 1);
  EXPECT_NE(err.find(path + ": not well-formed"), std::string::npos) << err;
  EXPECT_NE(err.find("the spectra after it are indexed by their start tags"), std::string::npos) << err;
  // The last scan lies after the break, so it is known through the index built from start tags.
  EXPECT_EQ(input.lastScan(), 8);
}

// The same over several blocks of the file: every spectrum after the break,
// wherever a block ends, is found by its start tag.
TEST(MzmlInput, SpectraAfterBrokenXmlAreIndexedAcrossBlocks) {
  std::vector<FixtureSpectrum> many;
  for (int i = 1; i <= 4000; ++i) {
    FixtureSpectrum s = threeSpectra()[0];
    s.id = "scan=" + std::to_string(i);
    many.push_back(s);
  }
  FixtureOptions noIndex;
  noIndex.indexed = false;
  std::string xml = makeMzml(many, noIndex);
  // The file has to be larger than 2 MiB for start tags to fall in several blocks, so the test
  // checks its own condition first.
  ASSERT_GT(xml.size(), size_t{2} << 20);
  xml.insert(xml.find("<spectrum index=\"1\"") + 30, "<");
  std::string path = writeTemp("broken-long.mzML", xml);
  MzmlInput input(kAllLevels, said);
  ASSERT_TRUE(input.openFile(path.c_str()));
  // Asking for the last scan is enough to set off the indexing, so the message about the break is
  // caught here.
  std::string err = stderrOf([&] { EXPECT_EQ(input.lastScan(), 4000); });
  EXPECT_NE(err.find("indexed by their start tags"), std::string::npos) << err;
  Spectrum s;
  // The break is in scan 2. Scan 3 is the first after it, 4000 is the last, and the others lie in
  // between.
  for (int n : {3, 1500, 2999, 4000}) {
    ASSERT_TRUE(input.readScan(s, n)) << n;
    EXPECT_EQ(s.getScanNumber(), n);
  }
}

// Each selected ion after the first that gives an m/z and a charge is one more
// charge state, its M+H from its own m/z; the first ion's terms read as before.
TEST(MzmlInput, EverySelectedIonIsAChargeState) {
  // Ends the selectedIon element that the fixture has open and starts another, which the fixture
  // then closes, so further ions can be put in through a single string.
  auto ion = [](const std::string& terms) { return "</selectedIon><selectedIon>" + terms; };
  auto mz = [](const char* value) {
    return std::string("<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"") + value +
           "\"/>";
  };
  auto charge = [](const char* accession, const char* z) {
    return std::string("<cvParam cvRef=\"MS\" accession=\"") + accession + "\" name=\"c\" value=\"" + z + "\"/>";
  };
  const double p = kProtonMass;
  struct Case {
    std::string selectedIon;
    std::vector<std::pair<int, double>> states;
  };
  // The expected M+H follows z * m/z - (z - 1) * p with the ion's own m/z: charge 3 at 400.5 gives
  // 1201.5 - 2p. In the second case the first ion's possible charge 3 uses 500.25 and gives
  // 1500.75 - 2p, while the further ion yields a state for its first possible charge, 4, and none
  // for 5.
  const Case cases[] = {
      {mz("500.25") + charge("MS:1000041", "2") + ion(mz("400.5") + charge("MS:1000041", "3")),
       {{2, 1000.5 - p}, {3, 1201.5 - 2 * p}}},
      // The first ion's possible charges stay on its m/z; a further ion's possible charge counts without a state.
      {mz("500.25") + charge("MS:1000041", "2") + charge("MS:1000633", "3") +
           ion(mz("333.5") + charge("MS:1000633", "4") + charge("MS:1000633", "5")),
       {{2, 1000.5 - p}, {3, 1500.75 - 2 * p}, {4, 1334 - 3 * p}}},
      // Two states of one charge, as a run gives for two precursors of a scan.
      {mz("500.25") + charge("MS:1000041", "2") + ion(mz("600.25") + charge("MS:1000041", "2")),
       {{2, 1000.5 - p}, {2, 1200.5 - p}}},
      // Without a charge, with charge 0, or without an m/z a further ion gives none.
      {mz("500.25") + charge("MS:1000041", "2") + ion(mz("400.5")) + ion(mz("400.5") + charge("MS:1000041", "0")) +
           ion(charge("MS:1000041", "3")) + ion(mz("-5") + charge("MS:1000041", "3")),
       {{2, 1000.5 - p}}},
      // A first ion without a charge: only the further ones give states.
      {mz("500.25") + ion(mz("250.5") + charge("MS:1000041", "4")), {{4, 1002 - 3 * p}}},
  };
  std::vector<FixtureSpectrum> spectra;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    FixtureSpectrum s;
    s.id = "scan=" + std::to_string(i + 1);
    s.level = 2;
    s.selectedIon = cases[i].selectedIon;
    spectra.push_back(s);
  }
  std::vector<Scan> scans = readAll(writeTemp("ions.mzML", makeMzml(spectra)));
  ASSERT_EQ(scans.size(), spectra.size());
  for (size_t i = 0; i < scans.size(); ++i) {
    SCOPED_TRACE(i);
    // Further ions add states but do not replace the scan's own m/z, which stays that of the
    // first.
    EXPECT_EQ(scans[i].mz, 500.25);
    ASSERT_EQ(scans[i].charges.size(), cases[i].states.size());
    for (size_t k = 0; k < scans[i].charges.size(); ++k) {
      EXPECT_EQ(scans[i].charges[k].first, cases[i].states[k].first);
      EXPECT_NEAR(scans[i].charges[k].second, cases[i].states[k].second, 1e-9);
    }
  }
}

// A Pos file of a run written as mzML (one selected ion per state) reads back
// to the states its ms2 form holds.
TEST(MzmlInput, PosFileRoundTripKeepsEveryChargeState) {
  MSObject run;
  const double p = kProtonMass;
  // No state, one, several of different charge, and two of the same charge, which must not be
  // merged into one.
  const std::vector<std::vector<std::pair<int, double>>> states = {
      {}, {{2, 1200.61234}}, {{2, 1200.61234}, {3, 1800.4321}, {4, 2400.05}}, {{1, 650.3}, {1, 655.3}}};
  for (size_t i = 0; i < states.size(); ++i) {
    Spectrum s;
    s.setScanNumber(static_cast<int>(10 + i));
    // The second call sets the other scan number, so the scan covers a single number.
    s.setScanNumber(static_cast<int>(10 + i), true);
    s.setMsLevel(2);
    s.setRTime(1.5f + static_cast<float>(i));
    // A Pos scan's precursor m/z is that of its first state.
    s.setMZ(states[i].empty() ? 512.25 : (states[i][0].second + (states[i][0].first - 1) * p) / states[i][0].first);
    for (const auto& z : states[i]) s.addZState(z.first, z.second);
    s.add(300.5, 10.0f);
    s.add(400.25, 20.0f);
    run.add(s);
  }
  const std::string ms2 = tempPath("pos.ms2");
  const std::string mzml = tempPath("pos.mzML");
  const std::string back = tempPath("back.ms2");
  {
    MSReader writer;
    writer.writeFile(ms2.c_str(), MS2, run);
    writer.setRTimeInSeconds(false);
    writer.writeFile(mzml.c_str(), mzML, run);
    // The output has to be complete before the reader below opens the mzML file.
    writer.finishOutput();
  }
  MSReader reader;
  reader.setFilter(MS2);
  MSObject readBack;
  Spectrum s;
  // Ends on scan number 0, which a failed read leaves in the Spectrum.
  for (reader.readFile(mzml.c_str(), s); s.getScanNumber() > 0; reader.readFile(nullptr, s)) readBack.add(s);
  ASSERT_EQ(readBack.size(), run.size());
  MSReader writer;
  // Writing the scans read back in the same ms2 form lets them be compared as text, with the
  // rounding of that form on both sides.
  writer.writeFile(back.c_str(), MS2, readBack);
  // Scan by scan, the S and Z lines (the header lines name the files).
  auto scanLines = [](const std::string& text) {
    std::string lines;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      // The length takes in the line end. For a last line without one, substr stops at the end of
      // the text.
      if (text[at] == 'S' || text[at] == 'Z') lines += text.substr(at, end - at + 1);
      at = end + 1;
    }
    return lines;
  };
  EXPECT_EQ(scanLines(readText(back)), scanLines(readText(ms2)));
  // Two empty texts would be equal as well, so this makes sure that the states were written at
  // all.
  EXPECT_NE(scanLines(readText(ms2)).find("Z\t4\t2400.05"), std::string::npos);
}

// Numbers read quickly where they are plain digits come out as strtod reads them.
TEST(MzmlInput, NumbersReadAsStrtodReadsThem) {
  // More digits than a double can hold, values that sit close to a rounding step, a point with no
  // digits on one side, leading zeros, an exponent and a trailing blank. 9999999.9999999999 is
  // nearer to 10000000 than to the double below it.
  const char* texts[] = {"400.5",   "0.1",    "999.99999999999999999", "1234.5678901234567890123", "9999999.9999999999",
                         "5.",      "0000123.25", ".5",                  "1e3",                      "12.5 ",
                         "445.2500000000000000000000000000000000000001", "0.30000000000000001665"};
  std::vector<FixtureSpectrum> spectra;
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    FixtureSpectrum s;
    s.id = "scan=" + std::to_string(i + 1);
    s.level = 2;
    s.selectedIon = std::string("<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"") +
                    texts[i] + "\"/>";
    spectra.push_back(s);
  }
  std::vector<Scan> scans = readAll(writeTemp("numbers.mzML", makeMzml(spectra)));
  ASSERT_EQ(scans.size(), spectra.size());
  // Compared exactly, because a short cut that is off in the last bit is what this test is meant
  // to find.
  for (size_t i = 0; i < scans.size(); ++i) EXPECT_EQ(scans[i].mz, std::strtod(texts[i], nullptr)) << texts[i];
}
