/*
 * Builds the table as text in one string and hands it to the stream in blocks, so memory use
 * doesn't grow with the number of rows. For each scan the charge list is joined once, then the
 * scan's columns are repeated in front of each of its features. Scan columns end without a tab and
 * feature columns begin with one, so the two halves join into a full row.
 */
#include "record/AssignmentsTable.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// std::to_chars with a precision writes exactly the bytes of "%.*f", several
// times faster than fprintf, which matters for a table of a million rows.
void appendFixed(std::string& out, double v, int decimals) {
  // Sign, point and the few decimals asked for here fit in the rest, so the conversion's error
  // code isn't looked at.
  char buf[400];  // the largest double needs 309 digits before the point
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

template <typename Integer>
void appendInteger(std::string& out, Integer v) {
  // A 64-bit integer takes at most 20 characters, sign included.
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

const char* const kHeader =
    "run\tscan\tnative_id\trt_sec\tprecursor_mz\tinstrument_charges\tset\tcharge\tmono_mz\tfeature_id\t"
    "isotope_steps\tshift_ppm\tfeature_error_ppm\tfeature_start_sec\tfeature_end_sec\tfeature_intensity\n";

// Ids are compared as unsigned char because bytes of UTF-8 text above 127 can be negative as plain
// char and would be blanked too.
void appendScanColumns(std::string& out, const RunRecord& record, const RecordedScan& s, const std::string& nativeId,
                       const std::string& charges) {
  out += record.getRunName();
  out += '\t';
  appendInteger(out, s.scanNumber);
  out += '\t';
  // A tab or line break in an id (&#9; in the XML) would break the table's rows.
  for (char c : nativeId) out += static_cast<unsigned char>(c) < ' ' ? ' ' : c;
  out += '\t';
  appendFixed(out, record.inSeconds(s.rTime), 4);
  out += '\t';
  appendFixed(out, s.precursorMZ, 4);
  out += '\t';
  out += charges;
  out += s.pos ? "\tPos" : "\tNeg";
}

void appendFeatureColumns(std::string& out, const RunRecord& record, double instrumentMZ, const AssignedFeature& f) {
  out += '\t';
  appendInteger(out, f.charge);
  out += '\t';
  // A value that is not finite leaves the field empty; its tab is already written, so later
  // columns stay in place.
  if (std::isfinite(f.monoMZ)) appendFixed(out, f.monoMZ, 4);
  out += '\t';
  if (f.featureId >= 0) appendInteger(out, f.featureId);
  out += '\t';
  const PrecursorShift shift = precursorShift(instrumentMZ, f);
  if (shift.known) {
    appendInteger(out, shift.isotopeSteps);
    out += '\t';
    appendFixed(out, shift.ppm, 2);
  } else {
    // Stands for the tab between isotope_steps and shift_ppm, both empty here.
    out += '\t';
  }
  out += '\t';
  const FeatureError error = featureError(instrumentMZ, f);
  if (error.known) appendFixed(out, error.ppm, 2);
  out += '\t';
  appendFixed(out, record.inSeconds(f.firstRTime), 4);
  out += '\t';
  appendFixed(out, record.inSeconds(f.lastRTime), 4);
  out += '\t';
  appendFixed(out, static_cast<double>(f.intensity), 1);
  out += '\n';
}

}  // namespace

bool writeAssignmentsTable(FILE* out, const RunRecord& record) {
  std::string text = kHeader;
  constexpr size_t kFlushAt = 1 << 16;
  bool ok = true;
  std::string charges, nativeId;
  for (size_t i = 0; i < record.size(); i++) {
    charges.clear();
    for (size_t k = 0; k < record.chargeCount(i); k++) {
      if (k > 0) charges += ',';
      appendInteger(charges, record.charge(i, k));
    }
    const RecordedScan& scan = record.scan(i);
    nativeId = record.nativeId(i);
    const size_t features = record.featureCount(i);
    if (features == 0) {
      appendScanColumns(text, record, scan, nativeId, charges);
      // Nine tabs for the nine feature columns; a column added to appendFeatureColumns needs one
      // here and a name in kHeader.
      text += "\t\t\t\t\t\t\t\t\t\n";
    }
    for (size_t k = 0; k < features; k++) {
      appendScanColumns(text, record, scan, nativeId, charges);
      appendFeatureColumns(text, record, scan.precursorMZ, record.feature(i, k));
    }
    if (text.size() >= kFlushAt) {
      // The write comes before ok in the condition, so later blocks are still tried after a
      // failure, while ok stays false.
      ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && ok;
      text.clear();
    }
  }
  ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && ok;
  return ok && !std::ferror(out);
}
