// The store of the persistent-peptide subsystem: the persistence settings, the
// scans of a DV file and the persistent peptide features found in them.
#ifndef PELORIN_PERSISTPEP_H
#define PELORIN_PERSISTPEP_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "features/ShortText.h"

// Texts are cut to 255 characters: a DV file of a long run holds millions of
// peptides, and a fixed 256-byte buffer each would cost gigabytes.
constexpr size_t kMaxTokenLength = ShortText::kMaxLength;

// One peptide isotope distribution of a DV scan (a P line). A long run holds
// millions of them, so the record is kept to 40 bytes: no padding, a charge
// in 16 bits (the reader keeps only charges 1 to 100) and the token in place.
struct sPep {
  double monoMass = 0;
  double basePeak = 0;
  double correlation = 0;
  float intensity = 0;
  int16_t charge = 0;
  ShortText modifications;
};
static_assert(sizeof(void*) != 8 || sizeof(sPep) == 40, "sPep gained padding");

// One MS1 scan of a DV file (an S line with its P lines).
struct sScan {
  std::vector<sPep> peptides;
  std::string fileName;
  int scanNumber = 0;
  float rTime = 0;
};

// One point of an elution profile.
struct MA {
  int scanNumber = 0;
  float intensity = 0;
};

// A database match; this program only carries the (empty) lists.
struct DBMatch {
  std::string name;
  double score = 0;
};

// One persistent peptide feature. Fields are ordered by size, which leaves
// no padding inside.
struct realPep {
  std::string fileName;
  std::string modifications;
  std::string annotation = "NULL";
  std::vector<DBMatch> dbMatches;
  std::vector<DBMatch> dbMatches2;
  std::vector<MA> profile;
  double monoMass = 0;
  double basePeak = 0;
  double bestCorrelation = 0;
  double firstMonoMass = 0;
  double lastMonoMass = 0;
  double avgMonoMass = 0;
  int firstScan = 0;
  int lastScan = 0;
  int numScans = 0;
  int charge = 0;
  int bestScan = 0;
  int spareInt = 0;
  float bestIntensity = 0;
  float summedIntensity = 0;
  float bestRTime = 0;
  float firstRTime = 0;
  float lastRTime = 0;
  float firstIntensity = 0;
  float lastIntensity = 0;
  bool marked = false;
};

class cPersistPep {
 public:
  cPersistPep() = default;
  cPersistPep(const cPersistPep&) = default;
  cPersistPep& operator=(const cPersistPep&) = default;
  ~cPersistPep() = default;

  void setPPM(double d) { ppm = d; }
  void setCONTAM(double d) { contam = d; }
  void setMAXMASS(double d) { maxMass = d; }
  void setMINMASS(double d) { minMass = d; }
  void setPERSIST(int i) { persist = static_cast<double>(i); }
  void setGAP(int i) { gap = static_cast<double>(i); }

  double getPPM() const { return ppm; }
  double getCONTAM() const { return contam; }
  double getMAXMASS() const { return maxMass; }
  double getMINMASS() const { return minMass; }
  double getPERSIST() const { return persist; }
  double getGAP() const { return gap; }

  // Threads for reading the DV file, the search and the sorts (1 by default,
  // at most kMostThreads: beyond that the pieces of work get too small): the
  // results and messages are the same for any number. Blocks of the DV file
  // are read on threads in rounds of one block per thread (at most
  // kMostDvBlocks), so a round holds that many times blockBytes of the file.
  void setThreads(int n, size_t blockBytes = kDvBlockBytes) {
    threads = n < 1 ? 1 : n > kMostThreads ? kMostThreads : n;
    dvBlockBytes = blockBytes > 0 ? blockBytes : 1;
  }
  int getThreads() const { return threads; }
  static constexpr int kMostThreads = 64;
  static constexpr int kMostDvBlocks = 16;
  static constexpr size_t kDvBlockBytes = 1 << 20;

  // Replaces the scans with the contents of a DV file. A file that cannot be
  // opened prints "Problem reading file." and leaves no scans. Lines are not
  // checked: fields a line lacks are 0 or empty, text left over on a line is
  // read as further lines, and P lines before the first S line are dropped.
  void readDV(const char* fileName);
  // Turns the scans into persistent features in peps (the dropped ones in
  // rejects), removes the peptides used from the scans and prints three count
  // lines. A non-empty name also writes the features as a table; a table that
  // cannot be opened prints "Cannot write to <name>" and nothing is searched.
  void findPeps(const char* tableFileName);
  // Takes features that a feature finder has already joined over their scans
  // in place of a search: they replace peps and rejects, then the contaminant
  // and mass filters apply with the three count lines of findPeps
  // ("Persistent PIDs" counting the features taken). The scans stay as they are.
  void takeFeatures(std::vector<realPep> features);
  // Replaces the scans with scans read elsewhere, as readDV reads them.
  void takeScans(std::vector<sScan> read) { scans = std::move(read); }
  // Multiplies the scans' retention times: a DV file in the other time unit.
  void scaleScanTimes(double factor) {
    for (sScan& s : scans) s.rTime = static_cast<float>(static_cast<double>(s.rTime) * factor);
  }

  int size() const { return static_cast<int>(peps.size()); }
  // Throws std::out_of_range for an index not below size().
  realPep& at(unsigned int i);
  void add(const realPep& p) { peps.push_back(p); }
  // Empties scans and peps; rejects and the settings stay.
  void clear();
  void sortBasePeak();
  void sortMonoMass();
  static int compareBP(const void* p1, const void* p2);
  static int compareMM(const void* p1, const void* p2);

  const std::vector<sScan>& getScans() const { return scans; }
  const std::vector<realPep>& getRejects() const { return rejects; }

 private:
  // The contaminant and mass filters over peps, with their three count lines.
  void filterFeatures(int featureCount);

  std::vector<sScan> scans;
  std::vector<realPep> peps;
  std::vector<realPep> rejects;
  double ppm = 5.0;
  double contam = 30.0;
  double maxMass = 8000.0;
  double minMass = 600.0;
  double persist = 3.0;
  double gap = 2.0;
  int threads = 1;
  size_t dvBlockBytes = kDvBlockBytes;
};

// Gives the pages that freed memory leaves whole back to the system. The DV
// phase frees large lists amid the heap, where free alone keeps them resident.
void givePagesBack();

#endif
