/*
 * Turns a tab-separated table into persistent features, one row at a time. The header line is
 * split once and a Layout records which field holds each wanted column; a RowReader then reads
 * each row that is not blank through that Layout. A row passes from the line reader through
 * splitFields and RowReader::read into one reused FoundFeature, from which toPersistentFeature
 * makes the stored record. A check that fails in RowReader reports itself to the shared
 * FeatureProblems and gives false, so its callers only pass the false on.
 */
#include "features/FeatureTableReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "features/DvInput.h"
#include "features/FeatureInput.h"
#include "io/InflatedStream.h"
#include "match/Matcher.h"

namespace {

// Several header spellings can stand for one of these. The values index the arrays of Layout, so
// kColumnCount has to stay last.
enum Column {
  kMonoMz,
  kMass,
  kCharge,
  kRtStart,
  kRtEnd,
  kRtApex,
  kIntensityApex,
  kIntensitySum,
  kIntensity,
  kMostAbundantMz,
  kNumScans,
  kColumnCount
};

struct ColumnName {
  const char* name;
  Column column;
};

// Where two names of a file give the same column, the one earlier here wins.
constexpr ColumnName kColumnNames[] = {
    {"mz", kMonoMz},
    {"mass", kMass},
    {"massCalib", kMass},
    {"charge", kCharge},
    {"rtStart", kRtStart},
    {"rtEnd", kRtEnd},
    {"rtApex", kRtApex},
    {"intensityApex", kIntensityApex},
    {"intensitySum", kIntensitySum},
    {"intensity", kIntensity},
    {"mostAbundantMz", kMostAbundantMz},
    {"nScans", kNumScans},
};
// Also serves as the rank of a column not found yet, being worse than any index into kColumnNames.
constexpr int kNameCount = static_cast<int>(sizeof kColumnNames / sizeof kColumnNames[0]);

// Folds only the letters A to Z, whatever the locale. The lengths are compared first, so a[i]
// exists for each i below n.
bool sameName(std::string_view a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The byte-order mark goes first because it stands ahead of any quote. A carriage return can be
// left on the last name when lines end in CR LF.
std::string_view trimmedName(std::string_view s) {
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);  // a byte-order mark before the first name
  while (!s.empty() && (s.front() == ' ' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '"' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Position in kColumnNames, or -1 for a column this program does not read.
int nameIndex(std::string_view field) {
  const std::string_view name = trimmedName(field);
  for (int i = 0; i < kNameCount; ++i)
    if (sameName(name, kColumnNames[i].name)) return i;
  return -1;
}

// Empty fields are kept, because a field's position says which column it belongs to: two tabs in a
// row give an empty field between them, and an empty line gives one empty field. The views point
// into the characters of line and are good only as long as those are.
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  for (;;) {
    const size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return;
    line.remove_prefix(tab + 1);
  }
}

// Which field of a row holds each column, and its name as the header spells it.
struct Layout {
  // Position of the column's field in a row, or -1 when the header does not have it.
  int field[kColumnCount];
  // Index in kColumnNames of the name that won the column; lower is better.
  int nameRank[kColumnCount];
  std::string header[kColumnCount];

  explicit Layout(const std::vector<std::string_view>& names) {
    for (int c = 0; c < kColumnCount; ++c) field[c] = -1, nameRank[c] = kNameCount;
    for (size_t f = 0; f < names.size(); ++f) {
      const int i = nameIndex(names[f]);
      if (i < 0) continue;
      const Column c = kColumnNames[i].column;
      // A better name takes the column over wherever it stands: with massCalib (index 2) in field
      // 0 and mass (index 1) in field 1, kMass ends at field 1. Equal indexes are passed over as
      // well, so of two fields with the same name the first is kept.
      if (i >= nameRank[c]) continue;
      field[c] = static_cast<int>(f);
      nameRank[c] = i;
      header[c] = std::string(trimmedName(names[f]));
    }
  }
  bool has(Column c) const { return field[c] >= 0; }

  // The needed columns that are missing, as the message lists them.
  std::string missing() const {
    std::string list;
    auto need = [&](bool present, const char* what) {
      if (present) return;
      if (!list.empty()) list += "; ";
      list += what;
    };
    need(has(kMonoMz) || has(kMass), "mz (or mass, massCalib)");
    need(has(kCharge), "charge");
    need(has(kRtStart), "rtStart");
    need(has(kRtEnd), "rtEnd");
    need(has(kIntensityApex) || has(kIntensitySum) || has(kIntensity), "intensityApex, intensitySum or intensity");
    return list;
  }
};

// Reads the numbers of one row; false after reporting the first one that
// cannot be used.
class RowReader {
 public:
  RowReader(const Layout& layout, FeatureProblems& problems, double timeScale)
      : layout(layout), problems(problems), timeScale(timeScale) {}

  // The charge is read first because both mass formulas need it. As out is reused from row to row,
  // optional values get their default before their column is looked at. After false, out may mix
  // values of two rows and must not be used.
  bool read(const std::vector<std::string_view>& fields, size_t lineNumber, FoundFeature& out) {
    row = &fields;
    line = lineNumber;
    double mz = 0;
    if (!whole(kCharge, 1, out.charge)) return false;
    // whole() checks a lower limit only, so the upper one is checked here.
    if (out.charge > kMostCharge) {
      problems.skip(where(), "column " + layout.header[kCharge], "above " + std::to_string(kMostCharge) +
                                                                     " (\"" + text(kCharge) + "\")",
                    "row");
      return false;
    }
    if (layout.has(kMonoMz)) {
      if (!real(kMonoMz, mz)) return false;
      // Each charge accounts for one proton: mz 501 at charge 2 gives 2 * (501 - kProtonMass). The
      // product can overflow even when mz is finite, hence the test after it.
      out.monoMass = (mz - kProtonMass) * out.charge;
      if (!std::isfinite(out.monoMass)) {
        problems.skip(where(), "column " + layout.header[kMonoMz],
                      "a mass beyond double precision at charge " + text(kCharge) + " (\"" + text(kMonoMz) + "\")",
                      "row");
        return false;
      }
    } else {
      if (!real(kMass, out.monoMass)) return false;
      // The same formula turned round, since basePeak below needs an m/z. With an mz column
      // present, a mass column is not read at all.
      mz = out.monoMass / out.charge + kProtonMass;
    }
    // The times stay in the table's unit here; timeScale only enters the range check, and the
    // conversion is left to toPersistentFeature.
    if (!single(kRtStart, out.firstRTime, timeScale) || !single(kRtEnd, out.lastRTime, timeScale)) return false;
    if (out.lastRTime < out.firstRTime) {
      problems.skip(where(), "column " + layout.header[kRtEnd],
                    "before " + layout.header[kRtStart] + " (" + text(kRtEnd) + " < " + text(kRtStart) + ")", "row");
      return false;
    }
    out.bestRTime = (out.firstRTime + out.lastRTime) / 2;
    if (layout.has(kRtApex) && !single(kRtApex, out.bestRTime, timeScale)) return false;

    double apex = 0, sum = 0, plain = 0;
    if (layout.has(kIntensityApex) && !single(kIntensityApex, apex, 1)) return false;
    if (layout.has(kIntensitySum) && !single(kIntensitySum, sum, 1)) return false;
    if (layout.has(kIntensity) && !single(kIntensity, plain, 1)) return false;
    // A missing intensity borrows from those present. The best intensity prefers apex, then plain,
    // then sum; the summed one prefers sum, then plain, then apex. A table with only an
    // intensitySum of 900 gives 900 for both. Layout::missing() has already made sure that one of
    // the three columns exists.
    const double either = layout.has(kIntensity) ? plain : layout.has(kIntensitySum) ? sum : apex;
    out.bestIntensity = layout.has(kIntensityApex) ? apex : either;
    out.summedIntensity = layout.has(kIntensitySum) ? sum : layout.has(kIntensity) ? plain : apex;

    out.basePeak = mz;
    if (layout.has(kMostAbundantMz) && !real(kMostAbundantMz, out.basePeak)) return false;
    out.numScans = 0;
    if (layout.has(kNumScans) && !whole(kNumScans, 0, out.numScans)) return false;
    return true;
  }

 private:
  // A field that has been read, without the blanks around it.
  std::string text(Column c) const {
    std::string_view t = (*row)[static_cast<size_t>(layout.field[c])];
    while (!t.empty() && (t.front() == ' ' || t.front() == '\r')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.remove_suffix(1);
    return std::string(t);
  }
  // A row may have fewer fields than the header, which is reported here; fields beyond the
  // header's are not looked at. Ask only for columns the layout has.
  bool field(Column c, std::string_view& text) {
    const size_t f = static_cast<size_t>(layout.field[c]);
    if (f < row->size()) {
      text = (*row)[f];
      return true;
    }
    problems.skip(where(), "column " + layout.header[c], "missing (the row has " + std::to_string(row->size()) +
                                                           " fields)",
                  "row");
    return false;
  }
  bool real(Column c, double& out) {
    std::string_view text;
    if (!field(c, text)) return false;
    if (readRealField(text, out, why)) return true;
    problems.skip(where(), "column " + layout.header[c], why, "row");
    return false;
  }
  // A value the store keeps in single precision (times after scaling): one
  // beyond it would become infinite there, so it is refused as NaN is.
  bool single(Column c, double& out, double scale) {
    // The test is on the scaled value, but out keeps the unscaled one: a time that fits as minutes
    // may no longer fit once multiplied by 60.
    if (!real(c, out)) return false;
    if (std::fabs(out * scale) <= std::numeric_limits<float>::max()) return true;
    problems.skip(where(), "column " + layout.header[c], "beyond single precision (\"" + text(c) + "\")", "row");
    return false;
  }
  bool whole(Column c, int least, int& out) {
    std::string_view text;
    if (!field(c, text)) return false;
    if (readWholeField(text, least, out, why)) return true;
    problems.skip(where(), "column " + layout.header[c], why, "row");
    return false;
  }

  const Layout& layout;
  FeatureProblems& problems;
  double timeScale;
  std::string where() const { return "line " + std::to_string(line); }

  // Borrowed from the caller for one read(); text() and field() look into it.
  const std::vector<std::string_view>* row = nullptr;
  size_t line = 0;
  std::string why;
};

bool blankLine(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}

// Estimates the rows from the file's size and one row's length, for reserving only: 1,000,000
// bytes with rows of 99 characters give 1,000,000 / 100 + 1 = 10,001. Short rows count as 32
// bytes, so that a tiny first row cannot ask for a huge reservation. 0 means the size is not
// known.
size_t expectedRows(FILE* file, size_t rowLength) {
  constexpr size_t kShortestRow = 32;
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || st.st_size <= 0) return 0;
  return static_cast<size_t>(st.st_size) / std::max(rowLength + 1, kShortestRow) + 1;
}

}  // namespace

bool looksLikeFeatureTable(std::string_view firstLine) {
  std::vector<std::string_view> fields;
  splitFields(firstLine, fields);
  // Counts fields, not distinct columns, so mass beside massCalib is already enough.
  int known = 0;
  for (std::string_view f : fields)
    if (nameIndex(f) >= 0) ++known;
  return known >= 2;
}

std::vector<realPep> readFeatureTable(const char* fileName, double timeScale) {
  std::vector<realPep> features;
  FeatureProblems problems(fileName);
  FILE* file = openMaybeInflated(fileName, "rb");
  if (file == nullptr) {
    problems.say("cannot be opened.");
    problems.finish(0);
    return features;
  }
  LineReader lines(file);
  std::vector<std::string_view> fields;
  std::string_view line;
  // An empty file goes on as an empty header, so it is reported through the missing columns
  // instead of needing a message of its own.
  if (!lines.next(line)) line = std::string_view();
  splitFields(line, fields);
  const Layout layout(fields);
  const std::string missing = layout.missing();
  if (!missing.empty()) {
    problems.say("line 1: no column " + missing + "; the table gives no feature.");
  } else {
    RowReader rows(layout, problems, timeScale);
    FoundFeature found;
    size_t lineNumber = 1;
    while (lines.next(line)) {
      // Blank lines are counted too, so that the messages give the line's true place in the file.
      ++lineNumber;
      if (blankLine(line)) continue;
      // Rows of one table are of much the same length: room for as many as
      // the first row suggests saves regrowing a list of large records.
      if (features.capacity() == 0) features.reserve(expectedRows(file, line.size()));
      splitFields(line, fields);
      if (rows.read(fields, lineNumber, found)) features.push_back(toPersistentFeature(found, timeScale));
    }
    // Features read before the failure are kept and returned.
    if (lines.failed()) problems.say("reading failed after line " + std::to_string(lineNumber) + ".");
  }
  std::fclose(file);
  problems.finish(features.size());
  return features;
}
