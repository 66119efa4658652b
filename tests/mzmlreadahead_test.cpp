// mzML read on several threads (spectra decoded ahead) gives what one thread
// gives: every field of every scan, every message in its place (a gzip
// file's damage message among them), the progress and the state after every
// read, for plain and gzip files, whole or damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "MSReader.h"
#include "MzmlFixture.h"
#include "ReadTranscript.h"
#include "TestFiles.h"

namespace {

const std::string kRealData = std::string(PELORIN_REAL_DATA) + "/";

// `count` spectra: every fourth MS1, the others MS/MS with a selected ion, one
// or two charges and an activation; up to mostPeaks peaks each.
std::vector<FixtureSpectrum> manySpectra(int count, unsigned seed, unsigned mostPeaks = 40) {
  std::mt19937 rng(seed);
  std::vector<FixtureSpectrum> spectra;
  for (int n = 1; n <= count; ++n) {
    FixtureSpectrum s;
    s.id = "controllerType=0 controllerNumber=1 scan=" + std::to_string(n);
    s.level = n % 4 == 1 ? 1 : 2;
    s.rt = n * 1.5;
    const unsigned peaks = rng() % mostPeaks;
    double mz = 100;
    for (unsigned i = 0; i < peaks; ++i) {
      mz += (rng() % 100000) / 1000.0;
      s.mz.push_back(mz);
      s.intensity.push_back((rng() % 100000) / 10.0);
    }
    if (s.level == 2) {
      s.selectedIon = "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"" +
                      std::to_string(400 + n * 0.25) + "\"/><cvParam cvRef=\"MS\" accession=\"MS:1000041\" "
                      "name=\"charge state\" value=\"" + std::to_string(2 + n % 3) + "\"/>";
      if (n % 5 == 0)
        s.selectedIon += "</selectedIon><selectedIon><cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"m\" "
                         "value=\"333.5\"/><cvParam cvRef=\"MS\" accession=\"MS:1000041\" name=\"c\" value=\"3\"/>";
      s.activation = std::string("<cvParam cvRef=\"MS\" accession=\"") + (n % 2 ? "MS:1000133" : "MS:1000422") +
                     "\" name=\"a\" value=\"\"/>";
    }
    spectra.push_back(s);
  }
  return spectra;
}




std::string transcript(const std::string& path, int threads, bool ms2Only, const std::vector<Jump>& jumps = {}) {
  return readTranscript(path, threads, ms2Only, jumps, true);
}

void expectSameOnThreads(const std::string& path, bool ms2Only, const std::vector<Jump>& jumps = {}) {
  const std::string one = transcript(path, 1, ms2Only, jumps);
  for (int threads : {2, 3, 8}) {
    EXPECT_EQ(transcript(path, threads, ms2Only, jumps), one) << path << " on " << threads << " threads";
  }
}


// The text of spectrum n, from its start tag to its end tag.
std::string spectrumText(const std::string& text, int n) {
  const size_t at = text.find("<spectrum index=\"" + std::to_string(n - 1) + "\"");
  return text.substr(at, text.find("</spectrum>", at) + 11 - at);
}

const std::vector<Jump> kJumps = {{3, 40}, {9, 10}, {12, 0}, {20, 150}, {25, 2}, {40, -1}};

}  // namespace

// Damage in the middle of a file of many spectra: the spectra around it come
// from the threads, the damaged one from the reader itself, its message in its
// place; the same for the gzip form, also cut or failing its check.
TEST(MzmlReadAhead, DamagedFilesGiveTheSameReadsOnEveryThreadCount) {
  std::vector<FixtureSpectrum> spectra = manySpectra(300, 17);
  spectra[60].mz.push_back(-5);  // a negative peak m/z, said
  spectra[60].intensity.push_back(1);
  FixtureOptions zlib;
  zlib.zlib = true;
  const std::string good = makeMzml(spectra);
  const std::string packed = makeMzml(spectra, zlib);
  const std::string s150 = spectrumText(good, 150);
  const std::string z150 = spectrumText(packed, 150);
  auto inBinary = [](const std::string& spectrum, const std::string& what) {
    return edited(spectrum, "<binary>", "<binary>" + what);
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"none", good},
      {"zlib peaks", packed},
      {"broken base64", edited(good, s150, inBinary(s150, "!"))},
      {"broken zlib", edited(packed, z150, edited(z150, "<binary>eJ", "<binary>eK"))},
      {"a peak count the arrays do not hold",
       edited(good, spectrumText(good, 77),
              edited(spectrumText(good, 77), "defaultArrayLength=\"", "defaultArrayLength=\"9"))},
      {"a precursor m/z that is no number",
       edited(good, spectrumText(good, 202), edited(spectrumText(good, 202), "value=\"450", "value=\"x450"))},
      {"a precursor m/z out of range",
       edited(good, spectrumText(good, 206), edited(spectrumText(good, 206), "value=\"451", "value=\"9e9"))},
      {"markup in the peaks", edited(good, s150, inBinary(s150, "<!-- -->"))},
      {"a comment between spectra", edited(good, "<spectrum index=\"99\"", "<!-- x --><spectrum index=\"99\"")},
      {"a stray end tag", edited(good, spectrumText(good, 100),
                                 edited(spectrumText(good, 100), "<scanList", "</spectrum><scanList"))},
      {"a spectrum not closed",
       edited(good, spectrumText(good, 120), edited(spectrumText(good, 120), "</spectrum>", ""))},
      {"garbage", edited(good, s150, std::string("\x01\x02 garbage <<<& \xff") + s150.substr(40))},
      {"an index entry on no spectrum", edited(good, ">" + std::to_string(good.find(spectrumText(good, 30))) + "<",
                                               ">7<")},
      {"a bad index offset", edited(good, "<indexListOffset>", "<indexListOffset>1")},
      {"a cut file", good.substr(0, good.find(spectrumText(good, 250)) + 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeTemp("many.mzML", c.text);
    for (bool ms2Only : {false, true}) {
      expectSameOnThreads(path, ms2Only);
      expectSameOnThreads(path, ms2Only, kJumps);
    }
    const std::string gz = writeTemp("many.mzML.gz", gzipText(c.text));
    expectSameOnThreads(gz, true);
  }
  // The gzip data themselves damaged: cut, and failing their check.
  std::string gz = gzipText(good);
  expectSameOnThreads(writeTemp("cut.mzML.gz", gz.substr(0, gz.size() * 2 / 3)), false);
  gz[gz.size() - 6] ^= 0x55;  // the CRC
  expectSameOnThreads(writeTemp("crc.mzML.gz", gz), false, kJumps);
}

// Several megabytes: blocks end inside spectra and follow one another, in a
// plain file and in its gzip form (inflated once, read where the reader reads).
TEST(MzmlReadAhead, LargeFilesGiveTheSameReads) {
  const std::string text = makeMzml(manySpectra(1500, 9, 600));
  ASSERT_GT(text.size(), size_t{4} << 20);
  expectSameOnThreads(writeTemp("large.mzML", text), true);
  const std::string gz = gzipText(text);
  expectSameOnThreads(writeTemp("large.mzML.gz", gz), false);
  expectSameOnThreads(writeTemp("largecut.mzML.gz", gz.substr(0, gz.size() / 2)), true);
}

TEST(MzmlReadAhead, RealFilesGiveTheSameReads) {
  struct stat info;
  if (stat(kRealData.c_str(), &info) != 0) GTEST_SKIP() << "no real data";
  for (const char* name : {"BSA1.mzML", "Ecoli_MS2_small.mzML", "small_zlib.pwiz.1.1.mzML"}) {
    SCOPED_TRACE(name);
    const std::string path = kRealData + name;
    if (stat(path.c_str(), &info) != 0) continue;
    expectSameOnThreads(path, true);
    expectSameOnThreads(path, false, kJumps);
  }
}
