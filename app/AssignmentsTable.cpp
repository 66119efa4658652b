/*
 * Prints a run's record as tab-separated text. Each scan's columns go out first, then either one
 * feature's columns or seven empty ones complete the line. The charge list is built once per scan
 * and repeated on each of its rows.
 */
#include "AssignmentsTable.h"

#include <cmath>
#include <string>

namespace {

void putScanColumns(FILE* out, const RunRecord& record, size_t i, const std::string& charges) {
  const RecordedScan& s = record.scan(i);
  std::fprintf(out, "%d\t%.4f\t%.4f\t%s\t%s", s.scanNumber, static_cast<double>(s.rTime), s.precursorMZ,
               charges.c_str(), s.pos ? "Pos" : "Neg");
}

// Starts with the tab that putScanColumns leaves out. A monoisotopic m/z that is not finite, or a
// shift that is not known, leaves its cells empty but keeps their tabs, so the row still has
// twelve columns.
void putFeatureColumns(FILE* out, double instrumentMZ, const AssignedFeature& f) {
  std::fprintf(out, "\t%d\t", f.charge);
  if (std::isfinite(f.monoMZ)) std::fprintf(out, "%.4f", f.monoMZ);
  const PrecursorShift shift = precursorShift(instrumentMZ, f);
  if (shift.known) std::fprintf(out, "\t%.2f\t%lld", shift.ppm, shift.isotopeSteps);
  else std::fputs("\t\t", out);
  std::fprintf(out, "\t%.4f\t%.4f\t%.1f\n", static_cast<double>(f.firstRTime), static_cast<double>(f.lastRTime),
               static_cast<double>(f.intensity));
}

}  // namespace

bool writeAssignmentsTable(FILE* out, const RunRecord& record) {
  const char* unit = givesSeconds(record.getDataFormat()) ? "sec" : "min";
  std::fprintf(out,
               "scan\trt_%s\tprecursor_mz\tinstrument_charges\tset\tcharge\tmono_mz\tshift_ppm\tshift_isotopes\t"
               "feature_first_rt_%s\tfeature_last_rt_%s\tfeature_intensity\n",
               unit, unit, unit);
  std::string charges;
  for (size_t i = 0; i < record.size(); i++) {
    charges.clear();
    for (size_t k = 0; k < record.chargeCount(i); k++) {
      if (k > 0) charges += ',';
      charges += std::to_string(record.charge(i, k));
    }
    const size_t features = record.featureCount(i);
    if (features == 0) {
      putScanColumns(out, record, i, charges);
      std::fputs("\t\t\t\t\t\t\t\n", out);
    }
    for (size_t k = 0; k < features; k++) {
      putScanColumns(out, record, i, charges);
      putFeatureColumns(out, record.scan(i).precursorMZ, record.feature(i, k));
    }
  }
  // The error flag stays set once a write has failed, so one test covers the prints above; text
  // still buffered can fail later, at the flush or close.
  return !std::ferror(out);
}
